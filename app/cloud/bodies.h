// The bodies of the cloud commands of the account, the song list and the section analysis. Each
// runs on a blocking worker, reads the account afresh and answers a JSON value or one user text.  [job]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_app.h"
#include "app/cloud/request.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

inline constexpr std::string_view kNoSessionInAnswer = "a nuvem não devolveu a sessão";

// Account status and sign-out.
[[nodiscard]] Result<json::Value> cloud_status(const CloudApp& app);
[[nodiscard]] Result<void> cloud_logout(const CloudApp& app);

// Sign-in with an e-mail code.
[[nodiscard]] Result<json::Value> cloud_login_start(const CloudApp& app, const std::string& email);
[[nodiscard]] Result<void> cloud_login_verify(const CloudApp& app, const std::string& email, const std::string& code);
/** "PC", or "PC {name}" from COMPUTERNAME, else HOSTNAME (valid UTF-8, not empty).  [any] */
[[nodiscard]] std::string device_name();
/** What a sign-in answer holds.  */
struct SignIn {
    std::string token;
    std::optional<std::string> email;
    std::optional<std::string> name;
};
/** A sign-in answer: an object with a string "token" (kNoSessionInAnswer otherwise) and
    optional string "email" and "name" (other types count as absent).  [any] */
[[nodiscard]] Result<SignIn> read_sign_in_answer(const json::Value& answer);
/** Copies the account answer of GET /me into a status object.  [any] */
void copy_account_answer(json::Value& status, const json::Value& me);
/** True when a song list is not an array or holds an object whose string "name" is `name`.  [any] */
[[nodiscard]] bool song_listed(const json::Value& list, const std::string& name);
/** Stores the token, e-mail and name of a sign-in answer.  */
[[nodiscard]] Result<void> store_sign_in_answer(const CloudApp& app, const json::Value& answer);

// Sign-in with Google through a loopback page.
[[nodiscard]] Result<void> cloud_login_google(const CloudApp& app);
/** Starts the browser program with `url` (http or https only), without waiting for it.  */
[[nodiscard]] Result<void> open_in_browser(const CloudApp& app, std::string_view url);

// Song list and deletion.
[[nodiscard]] Result<json::Value> cloud_songs(const CloudApp& app);
[[nodiscard]] Result<void> cloud_delete(const CloudApp& app, const std::string& name);
/** True when the list names the song, or cannot be read; false only when it surely does not.  */
[[nodiscard]] bool cloud_has_song(const CloudApp& app, const CloudAuth& auth, const std::string& name);
/** Deletes a song that a failed upload created (`existed` false); never fails.  */
void remove_failed_upload(const CloudApp& app, const CloudAuth& auth, const std::string& name, bool existed);

// Section analysis in the cloud.
/** Packs the song's tracks, sends them as a job, waits for it and answers its result as the
    service gave it. The song name must be a plain folder name ("música inválida: {}").  */
[[nodiscard]] Result<json::Value> cloud_sections(const CloudApp& app, const CloudAuth& auth, const std::string& name,
                                                 const std::string& root, const std::vector<std::string>& files);
/** The service's list of the account's jobs, unchanged.  */
[[nodiscard]] Result<json::Value> cloud_jobs(const CloudApp& app);
/** What one answer about a job's state says.  */
struct JobState {
    enum class Kind { running, done, failed } kind = Kind::running;
    /** With failed: the service's "error" text, else the default text.  */
    std::string error;
};
/** Reads a job state answer: "status" "done" or "failed" (with an optional text "error") in an
    object; anything else means the job still runs.  [any] */
[[nodiscard]] JobState read_job_state(const json::Value& answer);
// Uploads (the cancel flag is lowered by the router before these start).
/** Sends the library song `root`/`name` to the cloud song `name`; deletes it again after a
    failure only when it was not there before.  */
[[nodiscard]] Result<void> cloud_upload(const CloudApp& app, const std::string& name, const std::string& root);
/** Sends the kept entries of the zip at `path` as the cloud song `name` (trimmed), or as the name
    the zip suggests when `name` is blank; the same clean-up as cloud_upload.  */
[[nodiscard]] Result<void> upload_zip_multipart(const CloudApp& app, const std::string& path, const std::string& name);
// The pick and check of a multitrack zip; the downloads into the library and as a zip file.
inline constexpr std::string_view kNoLink = "a nuvem não devolveu o link";
inline constexpr std::string_view kSongGone = "essa música não está mais na nuvem";
inline constexpr std::string_view kConnectionDropped = "a conexão caiu: ";
[[nodiscard]] Result<json::Value> cloud_pick_zip(const CloudApp& app);
/** {"max","name","size","tracks"} of check_upload_zip.  */
[[nodiscard]] Result<json::Value> cloud_check_zip(const CloudApp& app, const std::string& path);
/** The address to fetch one song file from: the server's own, followed by the link answer's
    "path" (which must begin with one "/").  */
[[nodiscard]] Result<std::string> request_file_link(const CloudApp& app, const CloudAuth& auth, const std::string& song,
                                                    const std::string& path);
/** "{path}: a nuvem mandou {received} bytes, mais que os {listed} bytes da lista", the refusal
    of a file whose transfer passed the size the song list gave it.  [any] */
[[nodiscard]] std::string past_listed_size_text(std::string_view path, std::uint64_t listed, std::uint64_t received);
/** Fetches the song's files (each stopped once it passes a whole "size" the list gives it) into a
    temporary folder, converts them and puts them in place of the library's song folder.  */
[[nodiscard]] Result<void> cloud_download(const CloudApp& app, const std::string& name, const std::string& root);
/** Null when the user closes the dialog; the chosen path otherwise.  */
[[nodiscard]] Result<json::Value> cloud_download_zip(const CloudApp& app, const std::string& name);

}  // namespace tavrilen::app::cloud
