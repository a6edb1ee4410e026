// The chart fetch's pure pieces: the check of a pasted chord-site link and the reading of the
// title and chart text the chart page hands back in a navigation to the private host.
//
//   check_chart_link("  https://www.D/artista/musica/ ", "D")  -> "https://www.D/artista/musica/"
//   check_chart_link("https://D@other.host/a/b", "D")          -> the not-the-chord-site text
//   decode_hand_back("T%C3%ADtulo|a%7Cb")                       -> {"Título", "a|b"}
//
// URLs are read by GLib's standards parser (GUri); hosts compare lower-cased.  [any]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace tavrilen::app {

/** The chord site's domain unless a setting names another.  */
inline constexpr std::string_view kChartDomain = "cifraclub.com.br";
/** The host the chart page hands back to; under ".localhost", never contacted.  */
inline constexpr std::string_view kChartPrivateHost = "cifra-retorno.localhost";

/** The link as parsed, or the text that refuses it.  [any] */
[[nodiscard]] Result<std::string> check_chart_link(std::string_view argument, std::string_view domain);

/** "%XX" to bytes (anything else copied), then UTF-8 with U+FFFD for malformed sequences.  [any] */
[[nodiscard]] std::string percent_decode_lossy(std::string_view text);

/** Title and chart text from a fragment: split at the first "|" (none: empty title), each
    decoded.  [any] */
[[nodiscard]] std::pair<std::string, std::string> decode_hand_back(std::string_view fragment);

/** The hand-back carried by a navigation to `uri`: only when its host is exactly
    `private_host` (then the fragment, or "", is decoded); nullopt for every other address.  [any] */
[[nodiscard]] std::optional<std::pair<std::string, std::string>> hand_back_of(std::string_view uri,
                                                                              std::string_view private_host);

}  // namespace tavrilen::app
