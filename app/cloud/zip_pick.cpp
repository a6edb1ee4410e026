// The page's pick and check of a multitrack zip: no cloud request, only the dialog and the
// zip's directory.
#include "app/cloud/bodies.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {

// Having no dialogs and getting no path from the dialog both answer with a default json::Value
// rather than an Error, so the caller must expect a value that is not a path.
Result<json::Value> cloud_pick_zip(const CloudApp& app)
{
    if (!app.dialogs) return json::Value();
    platform::DialogRequest request;
    request.kind = platform::DialogKind::open_file;
    request.title = "Escolha o .zip da multitrack";
    request.filter_name = "Multitrack (.zip)";
    request.extensions = {"zip"};
    auto chosen = app.dialogs->pick(request);
    if (!chosen) return json::Value();
    return json::Value(std::move(*chosen));
}

Result<json::Value> cloud_check_zip(const CloudApp&, const std::string& path)
{
    auto check = check_upload_zip(path);
    if (!check) return std::move(check).error();
    std::uint64_t tracks = 0;
    // The entries also include the kept files that are not audio, so their number would be too
    // high: two .wav and one .txt give 1 + 1 + 0 = 2 tracks.
    for (const ZipCheckEntry& entry : check->entries) tracks += is_audio_file(entry.name) ? 1 : 0;
    json::Value answer = json::Value::object();
    json::put_u64_field(answer, "max", kLargestZip);
    json::put_str_field(answer, "name", check->name);
    json::put_u64_field(answer, "size", check->size);
    json::put_u64_field(answer, "tracks", tracks);
    return answer;
}

}  // namespace tavrilen::app::cloud
