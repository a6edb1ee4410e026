// remoto.json: the phone remote's two switches and its access codes, kept in the data folder.
//
//   {
//     "on": true,
//     "lyrics": false,
//     "pin": "042137",
//     "token": "9f0c..."
//   }
//
// Reading is strict: a byte-order mark, a key given twice, a value of the wrong JSON type, a
// missing "on" or "pin", or text after the object rejects the whole file, and the caller starts
// from fresh values. "lyrics" defaults to false and "token" to the empty text; other keys are
// skipped. Writing gives exactly the four keys above in that order, two-space indent, no line
// break after "}". The file holds the codes in the clear: every write makes a new file readable by
// its owner only and renames it over the old one, so the file is whole and private at every
// moment, and a failed write leaves the old one as it was; a folder made here is the owner's
// alone.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/size_setting.h"

namespace tavrilen::app {

inline constexpr std::string_view kRemoteFileName = "remoto.json";

/** The record of remoto.json.  */
struct RemoteSaved {
    bool on = false;
    bool lyrics = false;
    std::string pin;
    std::string token;
    friend bool operator==(const RemoteSaved&, const RemoteSaved&) = default;
};

/** The largest remoto.json read: 64 KB unless the setting TAVRILEN_REMOTE_JSON_MAX_KB (whole KB)
    says otherwise.  */
inline constexpr std::uint64_t kDefaultRemoteFileLimit = std::uint64_t{64} << 10;
inline constexpr std::string_view kRemoteFileLimitVariable = "TAVRILEN_REMOTE_JSON_MAX_KB";
[[nodiscard]] platform::SizeSetting& remote_file_limit();

/** The record, or none when the text is not a valid remoto.json.  [any] */
[[nodiscard]] std::optional<RemoteSaved> parse_remote_saved(std::string_view text);

/** The record in the file, or none when it is missing, larger than the limit, not a regular file
    or not a valid remoto.json.  [any] */
[[nodiscard]] std::optional<RemoteSaved> read_remote_saved(const std::filesystem::path& file);

/** The file's exact text.  [any] */
[[nodiscard]] std::string remote_saved_text(const RemoteSaved& saved);

/** Writes the file through a new file of mode 0600 renamed over it (its folder made first, mode
    0700 when made here); false when the folder or the file cannot be written, the old file then
    left untouched.  [any] */
bool write_remote_saved(const std::filesystem::path& file, const RemoteSaved& saved);

/** True for exactly 6 decimal digits.  [any] */
[[nodiscard]] bool is_remote_pin(std::string_view s);
/** True for exactly 32 hexadecimal digits of either case.  [any] */
[[nodiscard]] bool is_remote_token(std::string_view s);

/** A new PIN: 8 random bytes as an unsigned 64-bit number, modulo 1,000,000, 6 digits with
    leading zeros.  [any] */
[[nodiscard]] std::string new_remote_pin();
/** A new token: 16 random bytes as 32 lower-case hexadecimal digits.  [any] */
[[nodiscard]] std::string new_remote_token();

}  // namespace tavrilen::app
