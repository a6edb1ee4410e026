// Percent-encoding of path pieces and decoding of query values.
//
//   encode_path_segment("Meu Hino/2")  -> "Meu%20Hino%2F2"   (only A-Z a-z 0-9 - . _ ~ stay)
//   encode_path_segment("ú")           -> "%C3%BA"
//   decode_query_value("a+b%41%zz%")   -> "a bA%zz%"          (a lone "%" stays as it is)
//   parse_loopback_query("a=1&b&a=2")  -> {a: "2"}             (no "=": skipped; later wins)
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tavrilen::app::cloud {

/** Every byte outside A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits.  [any] */
[[nodiscard]] std::string encode_path_segment(std::string_view text);

/** "+" as a blank, "%XX" as its byte, anything else copied; invalid UTF-8 becomes U+FFFD.  [any] */
[[nodiscard]] std::string decode_query_value(std::string_view text);

/** Pieces split at "&", names kept raw, values decoded; a repeated name keeps its last value.  [any] */
[[nodiscard]] std::map<std::string, std::string> parse_loopback_query(std::string_view query);

/** The query map of a browser's request to the loopback listener, from the first bytes read:
    the target is the request line's second word, the query what follows its first "?".  [any] */
[[nodiscard]] std::map<std::string, std::string> loopback_request_query(std::string_view first_read);

}  // namespace tavrilen::app::cloud
