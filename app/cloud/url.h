// Absolute URLs read by the rules browsers use (the WHATWG URL standard), for the addresses that
// deep links bring in. A subset: no base URL, IPv4 hosts in dotted decimal only, IPv6 hosts kept
// as written in their brackets, international domain names through ICU's IDNA mapping.
//
//   "TAVRILEN://login?ticket=á"  -> "tavrilen://login?ticket=%C3%A1"
//   "https://Example.COM:443/a/../b" -> "https://example.com/b"
//   "no scheme", "http://", "https://a b/" -> invalid
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrilen::app::cloud {

/** The URL as the reader writes it back (its "href"), or none when `input` is not a valid
    absolute URL.  [any] */
[[nodiscard]] std::optional<std::string> normalize_url(std::string_view input);

}  // namespace tavrilen::app::cloud
