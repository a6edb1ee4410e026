// The small WAV reader of the virtual devices and the fixtures: any bytes give samples (whole
// frames of the declared channels) or an error.
#include <span>

#include "fuzz/fuzz_support.h"
#include "platform/audio/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto wav = audio::parse_wav(std::span{reinterpret_cast<const std::byte*>(data), size});
    if (!wav.ok()) return 0;
    fuzz::require(wav->spec.channels > 0 && wav->samples.size() % wav->spec.channels == 0,
                  "a WAV reads as whole frames");
    fuzz::require(wav->samples.size() * 2 <= size, "no more samples than the file holds");
    return 0;
}
