// The upload of a library song: its folder's files one by one, WAV tracks as FLAC.
#include "app/cloud/upload.h"

#include <system_error>

#include "app/cloud/bodies.h"
#include "app/cloud/flac.h"
#include "app/cloud/session.h"
#include "app/cloud/work_folder.h"
#include "app/cloud/zip_read.h"
#include "platform/utf8.h"

namespace tavrilen::app::cloud {

namespace fs = std::filesystem;

namespace {

// Uploads a song folder from the library to the cloud. cloud_upload checks the session and the
// name, notes whether the song is already in the cloud, and passes the work to
// upload_folder_multipart, cleaning up if that fails. The folder is listed once, then each file is
// prepared and sent before the next is touched. Progress counts the sizes of the source files
// throughout, even when a smaller FLAC is what goes out.
constexpr std::string_view kConvertedTrack = "faixa.flac";

// A file whose size can't be read adds nothing to the progress figures and doesn't stop the upload
// here.
std::uint64_t size_or_zero(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool is_white_space(char32_t c)
{
    // These are the code points with the Unicode White_Space property. The zero-width space U+200B
    // is not one of them and is kept.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim_white_space(std::string_view text)
{
    // begin at the text's size means nothing visible found yet. For "  a b " the loop ends with
    // begin 2 and end 5, giving "a b"; text of white space alone leaves begin above end and gives
    // an empty string.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (!is_white_space(platform::next_code_point(text, pos))) {
            if (begin == text.size()) begin = at;
            end = pos;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

Result<std::vector<fs::path>> list_song_files(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Error{ec.message()};
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // Hidden files and names that are not valid UTF-8 are passed over without an error.
        if (name.empty() || name.front() == '.' || !platform::is_valid_utf8(name)) continue;
        // A separate error code, so that a failed type query skips this one entry and doesn't end
        // the walk. is_regular_file follows links, hence the second test.
        std::error_code kind_ec;
        // The entry itself, not what a link points at: links are not sent.
        if (!it->is_regular_file(kind_ec) || kind_ec || it->is_symlink(kind_ec) || kind_ec) continue;
        files.push_back(it->path());
    }
    return files;
}

Result<PreparedFile> prepare_track_for_upload(const fs::path& path, std::string_view name, const fs::path& work_folder)
{
    if (is_wav_name(name)) {
        // Each conversion uses this same path, so a prepared track must be sent before the next
        // one is prepared.
        const fs::path converted = work_folder / kConvertedTrack;
        auto outcome = wav_to_flac(path, converted);
        if (!outcome) return std::move(outcome).error();
        // When the conversion reports false, the original file is sent under its own name.
        if (*outcome) {
            // Drops the four characters of the ending, so "voz.wav" becomes "voz.flac".
            return PreparedFile{converted, std::string(name.substr(0, name.size() - 4)) + ".flac"};
        }
    }
    return PreparedFile{path, std::string(name)};
}

Result<void> upload_folder_multipart(const CloudApp& app, const CloudAuth& auth, const std::string& song,
                                     const fs::path& root)
{
    auto files = list_song_files(root / song);
    if (!files) return Error{std::string(kNoSongFolder) + files.error().message()};
    std::uint64_t total = 0;
    // Summed before anything is sent, so the total stays the same in all events of this upload.
    for (const fs::path& f : *files) total += size_or_zero(f);
    auto work = WorkFolder::make("tavrilen-flac");
    if (!work) return std::move(work).error();

    std::uint64_t finished = 0;
    for (const fs::path& f : *files) {
        const std::string name = f.filename().string();
        const std::uint64_t source_size = size_or_zero(f);
        // Checked before the conversion, which can take long; upload_song_file checks again once
        // it is done.
        if (cancel_requested(app)) return Error{std::string(kUploadCancelled)};
        emit_cloud_progress(app, CloudProgress{song, kConverting, finished, total});
        auto prepared = prepare_track_for_upload(f, name, work->path());
        if (!prepared) return std::move(prepared).error();
        if (auto sent = upload_song_file(app, auth, song, *prepared, {finished, total, source_size}); !sent) return sent;
        // With files of 100 and 300 bytes, the second starts at 100 of 400.
        finished += source_size;
    }
    return ok();
}

Result<void> cloud_upload(const CloudApp& app, const std::string& name, const std::string& root)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    // The name is a folder directly in the library; ":" is as good as any other character there.
    if (!is_song_folder_name(name)) return Error{std::string(kNotPlainName) + platform::to_utf8_lossy(name)};
    // Asked before sending, because files left by a failed attempt could make the song look as if
    // it had been there already.
    const bool existed = cloud_has_song(app, *auth, name);
    auto sent = upload_folder_multipart(app, *auth, name, root);
    // The cleanup doesn't replace the upload's error, which is still what the caller gets.
    if (!sent) remove_failed_upload(app, *auth, name, existed);
    return sent;
}

}  // namespace tavrilen::app::cloud
