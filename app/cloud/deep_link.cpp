/*
 * Takes a deep-link payload, a JSON array of links, and hands the sign-in tickets found in it to
 * the sender waiting in a TicketSlot. login_tickets checks and normalizes the links before
 * ticket_of searches them, and deliver_login_tickets passes the tickets on in order.
 */
#include "app/cloud/deep_link.h"

#include "app/cloud/query.h"
#include "app/cloud/url.h"
#include "platform/json/parse.h"

namespace tavrilen::app::cloud {

namespace {

std::optional<std::string> ticket_of(std::string_view href)
{
    if (!href.starts_with(kLoginLinkPrefix)) return std::nullopt;
    // Everything after the "?", a "#" fragment included: the ticket's value runs to the end.
    std::string_view query = href.substr(kLoginLinkPrefix.size());
    // The first "ticket" wins: "a=1&ticket=7" skips "a=1" and then decodes "7".
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "ticket") {
            return decode_query_value(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

TicketSlot& ticket_waiter()
{
    static auto* slot = new TicketSlot();  // lives as long as the process
    return *slot;
}

std::vector<std::string> login_tickets(std::string_view payload_json)
{
    auto payload = json::parse(payload_json);
    if (!payload || !payload->is_array()) return {};
    // Collected first, because one bad element voids the whole payload, tickets of earlier links
    // included.
    std::vector<std::string> hrefs;
    for (const json::Value& element : *payload) {
        if (!element.is_string()) return {};
        auto href = normalize_url(element.get_ref<const std::string&>());
        if (!href) return {};
        hrefs.push_back(std::move(*href));
    }
    std::vector<std::string> tickets;
    for (const std::string& href : hrefs) {
        if (auto t = ticket_of(href)) tickets.push_back(std::move(*t));
    }
    return tickets;
}

void deliver_login_tickets(std::string_view payload_json, TicketSlot& slot)
{
    for (std::string& ticket : login_tickets(payload_json)) {
        std::lock_guard lock(slot.mutex);
        // Runs under the slot's mutex. A sender that returns false is dropped, and later tickets
        // are discarded until another is set.
        if (slot.sender && !(*slot.sender)(std::move(ticket))) slot.sender.reset();
    }
}

void on_deep_link_login(std::string_view payload_json) { deliver_login_tickets(payload_json, ticket_waiter()); }

}  // namespace tavrilen::app::cloud
