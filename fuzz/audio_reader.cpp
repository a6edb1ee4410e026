// The audio file reader every track goes through: any bytes (as a .wav, the extension most
// songs use) open or give an error, decode, and seek, as they are and converted to the
// project's rate.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/rate_matched_reader.h"
#include "engine/reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    static const int fd = ::memfd_create("faixa.wav", 0);
    if (fd < 0) return 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    auto reader = engine::open_reader("/proc/self/fd/" + std::to_string(fd));
    if (!reader.ok()) return 0;
    fuzz::require(reader->channels() == 1 || reader->channels() == 2, "mono or stereo");
    std::vector<float> out;
    // A few packets are enough to reach every decoder path; a long file is not decoded whole.
    for (int i = 0; i < 64; ++i) {
        auto got = engine::read_chunk(*reader, out);
        if (!got.ok() || *got == 0) break;
        out.clear();
    }
    if (engine::seek_reader(*reader, 1000).ok()) (void)engine::read_chunk(*reader, out);

    // The same file as the track reader reads it at the project's rate (converted when the
    // file has another one).
    auto again = engine::open_reader("/proc/self/fd/" + std::to_string(fd));
    if (!again.ok()) return 0;
    engine::RateMatchedReader track = engine::RateMatchedReader::open(std::move(*again), 44100);
    for (int i = 0; i < 16; ++i) {
        out.clear();
        auto got = track.read(out);
        if (!got.ok() || *got == 0) break;
        fuzz::require(out.size() == *got * track.channels(), "whole frames");
    }
    if (track.seek(1000).ok()) (void)track.read(out);
    return 0;
}
