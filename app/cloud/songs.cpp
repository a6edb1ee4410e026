// The song list and deletion, and the pair an upload uses to leave nothing behind.
#include "app/cloud/bodies.h"
#include "app/cloud/query.h"
#include "app/cloud/session.h"

namespace tavrilen::app::cloud {

Result<json::Value> cloud_songs(const CloudApp& app)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    return json_answer(app.agent().send(authorized_get(*auth, "/songs")));
}

Result<void> cloud_delete(const CloudApp& app, const std::string& name)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    const Answer answer = app.agent().send(authorized_delete(*auth, "/songs/" + encode_path_segment(name)));
    if (!answer.ok()) return failure_of(answer);
    return ok();
}

// Answers true whenever the list can't be had or read. A caller that passes the result to
// remove_failed_upload as `existed` then deletes nothing, so doubt never costs the user a song.
bool cloud_has_song(const CloudApp& app, const CloudAuth& auth, const std::string& name)
{
    const Answer answer = app.agent().send(authorized_get(auth, "/songs"));
    if (!answer.ok()) return true;
    auto list = read_json(answer);
    return !list || song_listed(*list, name);
}

bool song_listed(const json::Value& list, const std::string& name)
{
    // An answer of the wrong shape counts as listed, for the same reason as in cloud_has_song.
    if (!list.is_array()) return true;
    for (const json::Value& song : list) {
        // One malformed entry is skipped and doesn't hide a match further on.
        if (!song.is_object()) continue;
        const auto it = song.find("name");
        if (it != song.end() && it->is_string() && it->get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// Deletes only a song that was absent before the upload. The result is dropped, as the caller
// already has the upload's own failure to report.
void remove_failed_upload(const CloudApp& app, const CloudAuth& auth, const std::string& name, bool existed)
{
    if (existed) return;
    (void)app.agent().send(authorized_delete(auth, "/songs/" + encode_path_segment(name)));
}

}  // namespace tavrilen::app::cloud
