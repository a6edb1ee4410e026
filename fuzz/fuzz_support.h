// What the fuzz programs share: the input as text, and a stop that libFuzzer reports as a crash
// when a property that must hold for every input does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <stdlib.h>
#include <unistd.h>

namespace tavrilen::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

/** Stops the run with `what` when `holds` is false.  */
inline void require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

/** A private folder for the files one program writes, made on first use as "{prefix}-XXXXXX" in
    the temporary folder (or in the memory file system /dev/shm when `in_memory` and it is
    there, for programs that write files on every run) and removed at exit.  */
inline const std::filesystem::path& work_folder(const char* prefix, bool in_memory = false)
{
    // Never destroyed, so the clean-up at exit can still name it.
    static const std::filesystem::path* folder = [prefix, in_memory] {
        std::error_code ec;
        const bool shm = in_memory && std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
        const std::filesystem::path base = shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
        std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
        const char* made = ::mkdtemp(pattern.data());
        require(made != nullptr, "a work folder");
        return new std::filesystem::path(made);
    }();
    static const bool cleaned_at_exit = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    }) == 0;
    (void)cleaned_at_exit;
    return *folder;
}

}  // namespace tavrilen::fuzz
