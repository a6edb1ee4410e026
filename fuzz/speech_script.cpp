// Recorded recogniser runs are read from files, and transcripts come from the recogniser: the
// script reader, the transcription bookkeeping and the spoken-cue rules must take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/speech/fake_recognizer.h"
#include "library/speech/spoken_cues.h"
#include "library/speech/transcribe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace tavrilen::library;
    (void)parse_spoken_cue(text);
    (void)cue_label_from_speech(text);
    (void)is_counting_phrase(text);
    auto script = parse_fake_script(text);
    if (script) {
        const auto model = std::make_shared<FakeRecognizer>(std::move(*script));
        const std::vector<float> track(4000, 0.0F);
        (void)transcribe_cue_spans(model, track, 8000, {{0, 1000}, {1000, 5000}, {9000, 100}}, std::nullopt);
        (void)transcribe_range(model, track, 8000, {0, 4000}, std::string("pt"));
    }
    return 0;
}
