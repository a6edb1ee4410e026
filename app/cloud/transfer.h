// What every cloud transfer shares: the "cloud-progress" event, the transfer cancel flag, and
// the sending of one song file (whole, or in parts with a multipart upload).
//
// Design note
//   Progress counts source bytes: "done" moves evenly across a file even when what is sent (a
//   FLAC copy) is much smaller than the file in the song folder. The share of a file sent in
//   parts is computed in 128-bit integers, multiplication first, truncated. Events are never
//   throttled here: an upload sends one per file prepared and one per whole file or part.
//   The cancel flag is read relaxed at the check points only; a request on the wire finishes.
//   [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/cloud/cloud_app.h"
#include "app/cloud/request.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

inline constexpr std::string_view kCloudProgressEvent = "cloud-progress";
inline constexpr std::string_view kUploadCancelled = "envio cancelado";
inline constexpr std::string_view kNoMultipartUpload = "o servidor não abriu o envio em partes";

/** The payload of one "cloud-progress" event.  */
struct CloudProgress {
    std::string name;
    std::string_view kind;  // "convertendo", "enviando" or "baixando"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

/** {"name","kind","done","total"}, in that order.  [any] */
[[nodiscard]] std::string cloud_progress_json(const CloudProgress& progress);

/** Sends "cloud-progress" to the page; a failure to deliver is dropped.  [any] */
void emit_cloud_progress(const CloudApp& app, const CloudProgress& progress);

/** True when the page asked the uploads to stop.  [any] */
[[nodiscard]] bool cancel_requested(const CloudApp& app);

/** Where one upload stands, for the events of the file being sent.  */
struct UploadProgress {
    std::uint64_t finished = 0;  // source bytes of the files already done
    std::uint64_t total = 0;     // source bytes of every file of the upload
    std::uint64_t source_size = 0;
};

/** One file ready to be sent: its bytes at `path`, its name in the cloud `name`.  */
struct PreparedFile {
    std::filesystem::path path;
    std::string name;
};

/** "/songs/{song}/{file}", each name encoded as one segment.  [any] */
[[nodiscard]] std::string song_file_path(std::string_view song, std::string_view file);

/** Sends one file of the song `song`: one PUT up to CloudSettings::upload_part_bytes, parts
    above; sends the "enviando" events. Fails with kUploadCancelled, the system's text or the
    request's text; an open multipart upload that fails is aborted.  [job] */
[[nodiscard]] Result<void> upload_song_file(const CloudApp& app, const CloudAuth& auth, std::string_view song,
                                            const PreparedFile& file, const UploadProgress& progress);

}  // namespace tavrilen::app::cloud
