/*
 * Finds the first ticket parameter of a login link, and runs that reader over each string in a
 * JSON list of URLs, discarding the result. The prefix is checked first, then the fragment is cut
 * off, then the query is split at & and =. Percent-decoding comes last, so an encoded & or = stays
 * inside its value.
 */
#include "app/shell/deep_link.h"

#include "platform/json/parse.h"

namespace tavrilen::app {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there and be hex, else the % is kept as plain text: "%2F" gives 2 *
        // 16 + 15 = 47, the slash, while "%2" and "%zz" stay as they are.
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
            hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> login_ticket(std::string_view url)
{
    if (!url.starts_with(kLoginLinkPrefix)) return std::nullopt;
    std::string_view query = url.substr(kLoginLinkPrefix.size());
    if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // Without a = sign eq is npos and substr takes the whole pair, so a bare "ticket" counts
        // as present with empty text, not as none.
        if (percent_decode(pair.substr(0, eq)) == "ticket") {
            return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

void on_deep_link_login(std::string_view payload_json)
{
    auto urls = json::parse(payload_json);
    if (!urls || !urls->is_array()) return;
    for (const json::Value& u : *urls) {
        if (!u.is_string()) continue;
        // No sign-in waits for a ticket in this version: the ticket is dropped unread.
        (void)login_ticket(u.get_ref<const std::string&>());
    }
}

}  // namespace tavrilen::app
