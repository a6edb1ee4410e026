// Fuzz target: a song file handed to stem separation, read as the separation input (decode, mono
// to stereo, resampling to 44,100 Hz).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/stems/mix_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavrilen-fuzz-mix-" + std::to_string(::getpid()) + ".wav");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto mix = tavrilen::library::read_mix_stereo(path);
    if (mix && mix->left.size() != mix->right.size()) __builtin_trap();
    return 0;
}
