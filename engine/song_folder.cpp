/*
 * Lists one level of a folder, keeps the regular files whose names pass the tests and sorts them;
 * the first file system error on the way drops the list and comes back wrapped with the folder's
 * path.
 */
#include "engine/song_folder.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace tavrilen::engine {

namespace {

bool ends_with_audio_extension(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".wav" || tail == ".mp3";
}

}  // namespace

Result<std::vector<std::filesystem::path>> list_song_tracks(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    const auto fail = [&](const std::error_code& e) {
        return Error{e.message()}.wrap(fmt::format("nao consegui ler {}", platform::path_text(folder)));
    };
    if (ec) return fail(ec);
    std::vector<std::filesystem::path> tracks;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec);
        const std::string name = it->path().filename().string();
        if (name.starts_with(".") || name.starts_with("~$") || !ends_with_audio_extension(name)) {
            continue;
        }
        // symlink_status does not follow links, so a link to a track is not a regular file and is
        // left out.
        const auto status = it->symlink_status(ec);
        if (ec) return fail(ec);
        if (std::filesystem::is_regular_file(status)) tracks.push_back(it->path());
    }
    // A failed increment can leave the end iterator, ending the loop before its body checks ec;
    // without this test a listing cut short would pass as complete.
    if (ec) return fail(ec);
    std::sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) {
        return a.filename().string() < b.filename().string();
    });
    return tracks;
}

}  // namespace tavrilen::engine
