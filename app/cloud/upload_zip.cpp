// The upload of a chosen zip: its kept entries unpacked one at a time into a work folder and
// sent like the files of a library song.
#include <system_error>

#include "app/cloud/bodies.h"
#include "app/cloud/session.h"
#include "app/cloud/upload.h"
#include "app/cloud/work_folder.h"
#include "app/cloud/zip_read.h"
#include "platform/utf8.h"

namespace tavrilen::app::cloud {

namespace fs = std::filesystem;

namespace {

/** Unpacks and sends each entry in turn; the work folder goes with the call.  */
Result<void> send_zip_entries(const CloudApp& app, const CloudAuth& auth, const std::string& song,
                              const ZipCheck& check, ZipReader& reader, WorkFolder work)
{
    std::uint64_t total = 0;
    for (const ZipCheckEntry& e : check.entries) total += e.size;
    std::uint64_t finished = 0;
    for (const ZipCheckEntry& entry : check.entries) {
        // Only a plain file name may become a path: nothing is written outside the work folder.
        if (!is_plain_file_name(entry.name)) return Error{std::string(kNotPlainName) + platform::to_utf8_lossy(entry.name)};
        const fs::path target = work.path() / entry.name;
        if (auto unpacked = reader.unpack(entry, target); !unpacked) return unpacked;
        std::error_code ec;
        std::uint64_t source_size = fs::file_size(target, ec);
        if (ec) source_size = 0;
        emit_cloud_progress(app, CloudProgress{song, kConverting, finished, total});
        auto prepared = prepare_track_for_upload(target, entry.name, work.path());
        if (!prepared) return std::move(prepared).error();
        if (auto sent = upload_song_file(app, auth, song, *prepared, {finished, total, source_size}); !sent) return sent;
        fs::remove(target, ec);
        finished += source_size;
    }
    return ok();
}

}  // namespace

Result<void> upload_zip_multipart(const CloudApp& app, const std::string& path, const std::string& name)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    auto check = check_upload_zip(path);
    if (!check) return std::move(check).error();
    std::string song = trim_white_space(name);
    if (song.empty()) song = check->name;
    auto reader = ZipReader::open(path);
    if (!reader) return std::move(reader).error();
    auto work = WorkFolder::make("tavrilen-zip");
    if (!work) return std::move(work).error();
    const bool existed = cloud_has_song(app, *auth, song);
    auto sent = send_zip_entries(app, *auth, song, *check, *reader, std::move(*work));
    if (!sent) remove_failed_upload(app, *auth, song, existed);
    return sent;
}

}  // namespace tavrilen::app::cloud
