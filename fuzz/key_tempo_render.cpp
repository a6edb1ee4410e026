// The tempo renders on any decoded file: any bytes (as a .wav) either give a reader error or
// decode, and the decoded audio goes through the time stretch and the click moves at a factor
// taken from the first byte, with the exact result lengths.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/song/audio_file.h"
#include "library/stems/click_retime.h"
#include "library/stems/stretch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen::library;
    if (size < 1) return 0;
    static const int fd = ::memfd_create("faixa.wav", 0);
    if (fd < 0) return 0;
    const double factor = 0.8 + 0.4 * data[0] / 255.0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) return 0;
    auto audio = read_audio_file("/proc/self/fd/" + std::to_string(fd));
    if (!audio.ok()) return 0;
    // Long files only cost time here.
    if (audio->samples.size() > 4'000'000 || audio->rate == 0) return 0;
    const std::uint64_t frames = audio->samples.size() / audio->channels;
    const std::uint64_t want = stretched_length(frames, factor) * audio->channels;
    if (time_stretch(*audio, factor).size() != want) std::abort();
    if (auto moved = move_clicks(*audio, factor); moved && moved->size() != want) std::abort();
    return 0;
}
