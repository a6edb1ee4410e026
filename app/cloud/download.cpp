// Downloads: a cloud song into the library (its files through short-lived links, FLAC tracks
// back to WAV, or the song's zip unpacked), and a song's zip saved to a file the user chooses.
//
// Design note
//   Every file streams from the answer to the disk chunk by chunk (reads of up to 256 KiB), each
//   chunk written as it arrives, so memory does not grow with the song, progress follows the
//   bytes on a slow link, and a transfer that breaks off has written every byte it brought
//   first. The song folder is touched only once every file is fetched and converted: the old
//   folder is removed and the temporary ".baixando - {name}" folder renamed in its place. A
//   failure before that removes the temporary folder again, so the library holds the old
//   version and nothing else; only a failed swap keeps the complete new version there, since the
//   old one is gone by then. A zip download goes to "{target}.zip.baixando" and replaces the
//   target with one rename; a download that fails removes that file again. Names from outside
//   (the song's name, each file's path) are checked before they touch the disk, and a zip entry
//   is unpacked only under a name the check kept, so nothing is ever written outside the songs
//   folder's temporary folder. A file's transfer is bounded by the size the song list gives it:
//   the chunk that would pass it is not written and ends the download.  [job]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "app/cloud/bodies.h"
#include "app/cloud/flac.h"
#include "app/cloud/query.h"
#include "app/cloud/session.h"
#include "app/cloud/transfer.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {

namespace fs = std::filesystem;

namespace {

constexpr auto kLeastEventGap = std::chrono::milliseconds(250);
constexpr std::string_view kOriginalZip = "_original.zip";
constexpr std::string_view kDownloading = "baixando";
constexpr std::string_view kConverting = "convertendo";

using Clock = std::chrono::steady_clock;

/** A relative path of plain names joined by "/": no empty, "." or ".." piece, no "\", ":" or NUL.  */
bool is_plain_relative_path(std::string_view path)
{
    for (std::size_t at = 0;;) {
        const std::size_t slash = path.find('/', at);
        if (!is_plain_file_name(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at)))
            return false;
        if (slash == std::string_view::npos) return true;
        at = slash + 1;
    }
}

Error not_plain(std::string_view name) { return Error{std::string(kNotPlainName) + std::string(name)}; }

/** One answer body on its way to a file: created at the first byte (or at the end of an empty
    body), each chunk written as it arrives, with `written` told after each chunk, so a transfer
    that breaks off leaves every byte it brought on disk. With a listed size, the chunk that
    would pass it is refused unwritten (kPastListedSize) and ends the transfer.  */
class FileStream {
public:
    FileStream(fs::path target, bool make_parents, std::function<void(std::uint64_t)> written,
               std::optional<std::uint64_t> listed = std::nullopt, std::string shown = {})
        : target_(std::move(target)),
          make_parents_(make_parents),
          written_(std::move(written)),
          listed_(listed),
          shown_(std::move(shown))
    {
    }
    ~FileStream()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    /** Writes one chunk of the body; false (with failure()) when the file cannot take it.  */
    bool take(std::string_view chunk)
    {
        // The bytes as they came off the wire, before any FLAC is decoded.
        received_ += chunk.size();
        if (listed_ && received_ > *listed_) return fail(past_listed_size_text(shown_, *listed_, received_));
        if (!open_file()) return false;
        for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t w = ::write(fd_, chunk.data() + done, chunk.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(std::strerror(errno));
            done += static_cast<std::size_t>(w);
        }
        if (!chunk.empty() && written_) written_(chunk.size());
        return true;
    }

    /** Closes the file (made now when the body was empty).  */
    Result<void> finish()
    {
        if (!open_file()) return *failure_;
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return Error{std::strerror(errno)};
        return ok();
    }

    [[nodiscard]] const std::optional<Error>& failure() const { return failure_; }

private:
    bool open_file()
    {
        if (failure_) return false;
        if (fd_ >= 0) return true;
        if (make_parents_) {
            std::error_code ec;
            fs::create_directories(target_.parent_path(), ec);
            if (ec) return fail(ec.message());
        }
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return fd_ >= 0 || fail(std::strerror(errno));
    }

    bool fail(std::string text)
    {
        failure_ = Error{std::move(text)};
        return false;
    }

    fs::path target_;
    bool make_parents_;
    std::function<void(std::uint64_t)> written_;
    std::optional<std::uint64_t> listed_;
    std::string shown_;
    std::uint64_t received_ = 0;
    int fd_ = -1;
    std::optional<Error> failure_;
};

/** GET `address` without authorization, its body into `stream`; `length` hears the answer's
    "content-length".  */
Result<void> fetch(const CloudApp& app, const std::string& address, FileStream& stream,
                   std::function<void(std::optional<std::uint64_t>)> length = {})
{
    Request request;
    request.url = address;
    request.sink = [&stream](std::string_view chunk) { return stream.take(chunk); };
    request.length = std::move(length);
    const Answer answer = app.agent().send(std::move(request));
    if (stream.failure()) return *stream.failure();
    if (answer.body_broken && answer.status < 400) {
        // The answer had begun: its body broke off.
        const std::string detail = answer.detail.empty() ? std::string(transport_name(*answer.transport)) : answer.detail;
        return Error{std::string(kConnectionDropped) + detail};
    }
    if (!answer.ok()) return failure_of(answer);
    return stream.finish();
}

/** The first listed song of that name, or none.  */
const json::Value* find_song(const json::Value& list, const std::string& name)
{
    if (!list.is_array()) return nullptr;
    for (const json::Value& song : list) {
        if (!song.is_object()) continue;
        const auto it = song.find("name");
        if (it != song.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &song;
    }
    return nullptr;
}

std::string path_of(const json::Value& file)
{
    if (!file.is_object()) return {};
    const auto it = file.find("path");
    return it != file.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/** The listed "size" when it is a whole number of zero or more; none otherwise.  */
std::optional<std::uint64_t> size_of(const json::Value& file)
{
    if (!file.is_object()) return std::nullopt;
    const auto it = file.find("size");
    if (it == file.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

/** One file to fetch and the size the list gives it.  */
struct ListedFile {
    std::string path;
    std::optional<std::uint64_t> size;
};

/** Fetches the song's files into `temporary`, each stopped once it passes its listed size,
    unpacks a zip-only song and turns the FLAC tracks into WAV: everything the new version needs
    before it replaces the old one.  */
Result<void> fill_temporary(const CloudApp& app, const CloudAuth& auth, const std::string& name,
                            const std::vector<ListedFile>& files, std::uint64_t total, bool zip_case,
                            const fs::path& temporary)
{
    auto last_event = Clock::now();
    std::uint64_t done = 0;
    const auto written = [&](std::uint64_t n) {
        done += n;
        const auto now = Clock::now();
        if (now - last_event > kLeastEventGap) {
            last_event = now;
            emit_cloud_progress(app, CloudProgress{name, kDownloading, done, total});
        }
    };
    for (const ListedFile& file : files) {
        auto address = request_file_link(app, auth, name, file.path);
        if (!address) return std::move(address).error();
        FileStream stream(temporary / file.path, true, written, file.size, file.path);
        if (auto fetched = fetch(app, *address, stream); !fetched) return fetched;
    }

    if (zip_case) {
        const fs::path zip = temporary / kOriginalZip;
        auto check = check_upload_zip(zip);
        if (!check) return std::move(check).error();
        {
            auto reader = ZipReader::open(zip);
            if (!reader) return std::move(reader).error();
            for (const ZipCheckEntry& entry : check->entries) {
                if (!is_plain_file_name(entry.name)) return not_plain(entry.name);
                if (auto unpacked = reader->unpack(entry, temporary / entry.name); !unpacked) return unpacked;
            }
        }
        std::error_code ec;
        fs::remove(zip, ec);
    }

    emit_cloud_progress(app, CloudProgress{name, kConverting, total, total});
    return flac_folder_to_wav(temporary);
}

}  // namespace

std::string past_listed_size_text(std::string_view path, std::uint64_t listed, std::uint64_t received)
{
    return std::string(path) + ": a nuvem mandou " + std::to_string(received) + " bytes, mais que os " +
           std::to_string(listed) + " bytes da lista";
}

Result<std::string> request_file_link(const CloudApp& app, const CloudAuth& auth, const std::string& song,
                                      const std::string& path)
{
    std::string encoded;
    for (std::size_t at = 0;;) {
        const std::size_t slash = path.find('/', at);
        encoded += encode_path_segment(std::string_view(path).substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        encoded += '/';
        at = slash + 1;
    }
    auto body = json_answer(app.agent().send(authorized_get(auth, "/songs/" + encode_path_segment(song) + "/" + encoded + "?link=1")));
    if (!body) return std::move(body).error();
    if (!body->is_object()) return Error{std::string(kNoLink)};
    const auto it = body->find("path");
    if (it == body->end() || !it->is_string()) return Error{std::string(kNoLink)};
    const std::string& link = it->get_ref<const std::string&>();
    // Only a path on the account's own server: nothing in the answer can change the host.
    if (!link.starts_with('/') || link.starts_with("//")) return Error{std::string(kNoLink)};
    std::string server = auth.server;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return server + link;
}

Result<void> cloud_download(const CloudApp& app, const std::string& name, const std::string& root)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    auto list = json_answer(app.agent().send(authorized_get(*auth, "/songs")));
    if (!list) return std::move(list).error();
    const json::Value* song = find_song(*list, name);
    if (song == nullptr) return Error{std::string(kSongGone)};

    // The files to fetch, and the case: a song kept only as its zip, or as its files.
    std::vector<ListedFile> files;
    std::uint64_t total = 0;
    const auto files_it = song->find("files");
    const bool has_files = files_it != song->end() && files_it->is_array() && !files_it->empty();
    bool zip_case = has_files;
    if (has_files)
        for (const json::Value& file : *files_it) zip_case = zip_case && path_of(file) == kOriginalZip;
    if (has_files) {
        for (const json::Value& file : *files_it) {
            std::string path = path_of(file);
            if (!zip_case && path == kOriginalZip) continue;
            const std::optional<std::uint64_t> size = size_of(file);
            total += size.value_or(0);
            files.push_back({std::move(path), size});
        }
    }

    // Names from outside are checked before anything on disk is touched.
    if (!is_plain_file_name(name)) return not_plain(name);
    for (const ListedFile& file : files)
        if (!is_plain_relative_path(file.path)) return not_plain(file.path);

    const fs::path song_folder = fs::path(root) / name;
    const fs::path temporary = fs::path(root) / (".baixando - " + name);
    std::error_code ec;
    fs::remove_all(temporary, ec);
    fs::create_directories(temporary, ec);
    if (ec) return Error{ec.message()};

    if (auto filled = fill_temporary(app, *auth, name, files, total, zip_case, temporary); !filled) {
        // The old version is still in place: nothing of the new one stays in the library.
        fs::remove_all(temporary, ec);
        return filled;
    }

    if (fs::symlink_status(song_folder, ec).type() != fs::file_type::not_found && !ec) {
        fs::remove_all(song_folder, ec);
        if (ec) return Error{"não consegui trocar a versão antiga: " + ec.message()};
    }
    fs::rename(temporary, song_folder, ec);
    if (ec) return Error{ec.message()};
    emit_cloud_progress(app, CloudProgress{name, kDownloading, total, total});
    return ok();
}

Result<json::Value> cloud_download_zip(const CloudApp& app, const std::string& name)
{
    platform::DialogRequest request;
    request.kind = platform::DialogKind::save_file;
    request.title = "Salvar o .zip";
    request.filter_name = "Zip";
    request.extensions = {"zip"};
    request.proposed_name = name + ".zip";
    const std::optional<std::string> chosen = app.dialogs ? app.dialogs->pick(request) : std::nullopt;
    if (!chosen) return json::Value();

    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    auto address = request_file_link(app, *auth, name, std::string(kOriginalZip));
    if (!address) return std::move(address).error();

    const fs::path target(*chosen);
    fs::path temporary = target;
    temporary.replace_extension("zip.baixando");
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    FileStream stream(temporary, false, [&](std::uint64_t n) {
        done += n;
        emit_cloud_progress(app, CloudProgress{name, kDownloading, done, total});
    });
    auto fetched = fetch(app, *address, stream, [&](std::optional<std::uint64_t> length) { total = length.value_or(0); });
    // One rename replaces a file already there, so the target is never missing or partial; a
    // transfer that fails leaves nothing of itself beside it.
    std::error_code ec;
    if (fetched) fs::rename(temporary, target, ec);
    if (!fetched || ec) {
        Error failure = fetched ? Error{ec.message()} : std::move(fetched).error();
        fs::remove(temporary, ec);
        return failure;
    }
    return json::Value(*chosen);
}

}  // namespace tavrilen::app::cloud
