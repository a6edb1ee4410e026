// The signed-in account: nuvem.json (base address, e-mail, name; never the token) in the shell's
// per-application data folder, and the token in the credential store under the service
// "Tavrilen nuvem" and the base address as user name.
//
// The store decides: a token there means signed in, whatever the file says; the file only
// supplies the e-mail and name. A missing or damaged file reads as an empty session, and the
// base address is always default_cloud_server. nuvem.json is private (0600) and replaced
// atomically.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/cloud_app.h"
#include "app/cloud/request.h"
#include "platform/result.h"
#include "platform/size_setting.h"

namespace tavrilen::app::cloud {

inline constexpr std::string_view kSessionFileName = "nuvem.json";
/** The largest nuvem.json read: 64 KB unless the setting TAVRILEN_CLOUD_JSON_MAX_KB (whole KB)
    says otherwise; a larger one reads as no session.  */
inline constexpr std::uint64_t kDefaultSessionFileLimit = std::uint64_t{64} << 10;
inline constexpr std::string_view kSessionFileLimitVariable = "TAVRILEN_CLOUD_JSON_MAX_KB";
[[nodiscard]] platform::SizeSetting& session_file_limit();
inline constexpr std::string_view kCredentialService = "Tavrilen nuvem";
inline constexpr std::string_view kSignInFirst = "entre na sua conta da nuvem";
inline constexpr std::string_view kKeyringRefused = "não consegui guardar a conta no chaveiro do sistema: ";

struct Session {
    std::string server;
    std::optional<std::string> email;
    std::optional<std::string> name;
    /** Read from a file but never used, and never written.  */
    std::optional<std::string> token;
};

/** The data folder (created) joined with "nuvem.json".  */
[[nodiscard]] Result<std::filesystem::path> session_file_path(const CloudApp& app);
/** Never fails: a missing or unreadable file gives an empty session.  */
[[nodiscard]] Session load_cloud_session(const CloudApp& app);
/** Writes server, email and name, pretty-printed, mode 0600.  */
[[nodiscard]] Result<void> save_cloud_session(const CloudApp& app, const Session& session);
/** The stored token, or none on any failure.  */
[[nodiscard]] std::optional<std::string> read_cloud_token(const CloudApp& app, const Session& session);
/** Stores (or, with none, deletes) the token, then clears session.token and saves the file.  */
[[nodiscard]] Result<void> store_cloud_token(const CloudApp& app, Session& session, std::optional<std::string> token);
/** The account of a signed-in request, or kSignInFirst.  */
[[nodiscard]] Result<CloudAuth> require_session(const CloudApp& app);

/** The text of nuvem.json for a session (keys "server", "email", "name").  [any] */
[[nodiscard]] std::string session_json(const Session& session);
/** Reads nuvem.json's text; none when it is not a valid session record.  [any] */
[[nodiscard]] std::optional<Session> parse_session(std::string_view text);

}  // namespace tavrilen::app::cloud
