// What the cloud service answers about a section job: any body is either the JSON reading
// failure or a state, and only a "failed" state carries a text.
#include "app/cloud/bodies.h"
#include "app/cloud/request.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    Answer answer;
    answer.status = 200;
    answer.body = std::string(fuzz::as_text(data, size));
    auto doc = read_json(answer);
    if (!doc) {
        fuzz::require(doc.error().message().starts_with("Failed to read JSON: "), "the JSON reading failure");
        return 0;
    }
    const JobState state = read_job_state(*doc);
    fuzz::require(state.kind == JobState::Kind::failed || state.error.empty(), "only a failed job has a text");
    if (state.kind != JobState::Kind::running) {
        fuzz::require(doc->is_object() && (*doc)["status"].is_string(), "a finished job named its status");
    }
    return 0;
}
