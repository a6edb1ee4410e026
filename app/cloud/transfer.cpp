// The progress event, the cancel check points and the sending of one song file.
#include "app/cloud/transfer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "app/cloud/query.h"
#include "platform/json/text_writer.h"
#include "platform/read_file.h"

namespace tavrilen::app::cloud {
namespace {

// Sends one song file to the cloud and reports how far the whole upload has come. upload_song_file
// measures and opens the file, then either sends it in a single PUT or hands the open stream to
// multipart_upload, which creates an upload, sends numbered parts and completes it. Both ways
// report through the same event, with sent bytes scaled to source bytes. The cancel flag is looked
// at before the file is opened and before each part.
constexpr std::string_view kSending = "enviando";

// unique_ptr calls its deleter only for a non-null pointer, so fclose never gets a null stream.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

/** Source bytes done once `sent` of the file's `sent_total` bytes went out.  */
std::uint64_t share(const UploadProgress& p, std::uint64_t sent, std::uint64_t sent_total)
{
    // An empty file has no ratio to compute, so its whole source size counts as done.
    if (sent_total == 0) return p.finished + p.source_size;
    // Two sizes of 5 GiB already multiply to more than 64 bits can hold. With 1000 of 3000 bytes
    // sent for a source of 10000, the share is 3333; the last part gives exactly 10000.
    const unsigned __int128 part = static_cast<unsigned __int128>(sent) * p.source_size / sent_total;
    return p.finished + static_cast<std::uint64_t>(part);
}

void sent_event(const CloudApp& app, std::string_view song, const UploadProgress& p, std::uint64_t done)
{
    emit_cloud_progress(app, CloudProgress{std::string(song), kSending, done, p.total});
}

/** Sends the file in parts after opening a multipart upload; aborts it when a step fails.  */
Result<void> multipart_upload(const CloudApp& app, const CloudAuth& auth, std::string_view song,
                              const std::string& file_path, std::FILE* file, std::uint64_t size,
                              const UploadProgress& progress)
{
    const Agent agent = app.agent();
    // The separator opens a query with a question mark, or extends one that the path already has.
    UploadTarget target{auth.server, file_path, file_path.find('?') == std::string::npos ? '?' : '&',
                        "Bearer " + auth.token};
    auto created_json = json_answer(agent.send(authorized_post(target, "mpu=create")));
    if (!created_json) return std::move(created_json).error();
    const json::Value& c = *created_json;
    auto id_it = c.is_object() ? c.find("uploadId") : c.end();
    // Only a string will do as the id. Returning directly is right here, because without an id
    // there is no upload to abort.
    if (!c.is_object() || id_it == c.end() || !id_it->is_string()) return Error{std::string(kNoMultipartUpload)};
    // The id is placed in a query, where a raw & would begin another parameter.
    const std::string id = encode_path_segment(id_it->get<std::string>());

    // Every failure after this point goes through here. The abort's own answer is dropped so that
    // the caller gets the first error.
    auto stopped = [&](Error why) -> Error {
        (void)agent.send(authorized_post(target, "mpu=" + id + "&abort"));
        return why;
    };

    // The part size must be above zero, since each round advances by it. A file of 2500 bytes with
    // parts of 1000 goes out as 1000, 1000 and 500.
    const std::uint64_t part_bytes = app.settings.upload_part_bytes;
    json::Value parts = json::Value::array();
    std::uint64_t sent = 0;
    for (std::uint64_t number = 1; sent < size; ++number) {
        if (cancel_requested(app)) return stopped(Error{std::string(kUploadCancelled)});
        const std::uint64_t length = std::min(part_bytes, size - sent);
        std::string buffer(length, '\0');
        // A short read without a stream error means the file shrank after it was measured.
        if (std::fread(buffer.data(), 1, length, file) != length) {
            return stopped(Error{std::ferror(file) ? std::strerror(errno) : "o arquivo terminou antes do esperado"});
        }
        Request put = authorized_put(auth, file_path + target.separator + "mpu=" + id + "&part=" + std::to_string(number));
        put.bytes_body(std::move(buffer), "application/octet-stream");
        auto part_json = json_answer(agent.send(std::move(put)));
        if (!part_json) return stopped(std::move(part_json).error());
        json::Value record = json::Value::object();
        const json::Value& pj = *part_json;
        auto etag = pj.is_object() ? pj.find("etag") : pj.end();
        // A missing tag is sent as null, so the list still has one record for each part, in
        // ascending order.
        record["etag"] = pj.is_object() && etag != pj.end() ? *etag : json::Value(nullptr);
        record["partNumber"] = number;
        parts.push_back(std::move(record));
        sent += length;
        // Reported only once the server has accepted the part.
        sent_event(app, song, progress, share(progress, sent, size));
    }
    json::Value body = json::Value::object();
    body["parts"] = std::move(parts);
    Request complete = authorized_post(target, "mpu=" + id + "&complete");
    complete.json_body(body);
    const Answer done = agent.send(std::move(complete));
    // A refused completion is aborted too, although all parts have arrived.
    if (!done.ok()) return stopped(failure_of(done));
    return ok();
}

}  // namespace

std::string cloud_progress_json(const CloudProgress& progress)
{
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("name");
    w.string(progress.name);
    w.key("kind");
    w.string(progress.kind);
    w.key("done");
    w.u64(progress.done);
    w.key("total");
    w.u64(progress.total);
    w.end_object();
    return out;
}

void emit_cloud_progress(const CloudApp& app, const CloudProgress& progress)
{
    // Without an event sink the transfer runs silently.
    if (!app.events) return;
    try {
        app.events->emit(kCloudProgressEvent, cloud_progress_json(progress));
    } catch (...) {
        // The transfer goes on as if the event had gone out.
    }
}

bool cancel_requested(const CloudApp& app)
{
    // A null flag means the transfer can't be cancelled. Relaxed order is enough because no other
    // data is handed over with the flag.
    return app.cancel != nullptr && app.cancel->load(std::memory_order_relaxed);
}

std::string song_file_path(std::string_view song, std::string_view file)
{
    // Encoding each name separately keeps a slash inside a name from starting a new path segment.
    return "/songs/" + encode_path_segment(song) + "/" + encode_path_segment(file);
}

Result<void> upload_song_file(const CloudApp& app, const CloudAuth& auth, std::string_view song,
                              const PreparedFile& file, const UploadProgress& progress)
{
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(file.path, ec);
    // A size that can't be read is not reported here; opening the file below fails for a missing
    // file and supplies the system's text.
    if (ec) size = 0;
    const std::string file_path = song_file_path(song, file.name);
    if (cancel_requested(app)) return Error{std::string(kUploadCancelled)};
    // A FIFO or a device of a track's name is refused rather than waited on.
    auto source = platform::open_regular_file(file.path);
    if (!source) return std::move(source).error();
    // On success the stream takes over the descriptor, so source must then release it or it would
    // have two owners. If fdopen fails, source still holds it.
    std::unique_ptr<std::FILE, FileCloser> in(::fdopen(source->fd(), "rb"));
    if (!in) return Error{std::strerror(errno)};
    (void)source->release();  // the stream owns it now
    // A file of exactly the part size still goes whole; one byte more makes two parts.
    if (size > app.settings.upload_part_bytes) {
        return multipart_upload(app, auth, song, file_path, in.get(), size, progress);
    }
    Request put = authorized_put(auth, file_path);
    put.body_file = file.path;
    const Answer answer = app.agent().send(std::move(put));
    if (!answer.ok()) return failure_of(answer);
    sent_event(app, song, progress, progress.finished + progress.source_size);
    return ok();
}

}  // namespace tavrilen::app::cloud
