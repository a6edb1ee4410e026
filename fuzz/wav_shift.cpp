// WAV files handed to the frame shift and to the stems' mono reading are outside input: any bytes
// must give a WAV (or mono samples no longer than the data allows) or an error.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "library/songmaker/wav_edit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = "/tmp/tavrilen-fuzz-shift-" + std::to_string(::getpid()) + ".wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (auto mono = tavrilen::library::read_pcm16_wav_mono(path, 16); mono && mono->samples.size() * 2 > size) {
        __builtin_trap();
    }
    const std::int64_t frames = size > 0 ? static_cast<std::int8_t>(data[0]) : 0;
    (void)tavrilen::library::shift_wav_frames(path, frames);
    return 0;
}
