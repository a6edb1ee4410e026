// Sign-in tickets from deep links ("tavrilen://login?ticket=...").
//
// The shell hands every "deep-link://new-url" payload (a JSON array of opened addresses) to
// on_deep_link_login. A payload that is not an array of valid absolute URLs is ignored whole;
// each address that, written back by the URL reader, begins with "tavrilen://login?" gives the
// decoded value of its first "ticket" piece. The pieces are everything after the "?" split at
// "&", so a "#" fragment stays in the value it follows ("ticket=ab#cd" gives "ab#cd"). A ticket
// goes to the sign-in waiting in the process-wide slot, if any. No sign-in of this version waits
// there, so every ticket is dropped: taking a ticket that nobody asked for would sign the user
// into someone else's account. Tickets are never logged.  [any]
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::app::cloud {

inline constexpr std::string_view kLoginLinkPrefix = "tavrilen://login?";

/** Where tickets go: empty, or the sending end of a waiting sign-in (false once its receiving
    end is gone).  */
struct TicketSlot {
    std::mutex mutex;
    std::optional<std::function<bool(std::string ticket)>> sender;
};

/** The process-wide slot; it starts empty and nothing in this version fills it.  [any] */
[[nodiscard]] TicketSlot& ticket_waiter();

/** The tickets of one payload, in array order; empty when the payload is ignored.  [any] */
[[nodiscard]] std::vector<std::string> login_tickets(std::string_view payload_json);

/** Hands the payload's tickets to `slot`, dropping them when it is empty.  [any] */
void deliver_login_tickets(std::string_view payload_json, TicketSlot& slot);

/** deliver_login_tickets with the process-wide slot.  [any] */
void on_deep_link_login(std::string_view payload_json);

}  // namespace tavrilen::app::cloud
