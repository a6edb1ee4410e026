// Sign-in tickets from deep links ("tavrilen://login?ticket=..."). The cloud store's sign-in
// does not wait for a ticket in this version, so every ticket is dropped; the links are read
// with a real query parser all the same, and no ticket is ever logged.  [any]
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrilen::app {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kLoginLinkPrefix = "tavrilen://login?";

/** The percent-decoded first "ticket" of a login link, or none.  [any] */
[[nodiscard]] std::optional<std::string> login_ticket(std::string_view url);

/** Handles one "deep-link://new-url" payload (a JSON list of URLs).  [any] */
void on_deep_link_login(std::string_view payload_json);

}  // namespace tavrilen::app
