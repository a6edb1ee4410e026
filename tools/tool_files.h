// The files the command-line tools read as their input (a JSON request, a wave source, a key, a
// signature, a package): regular files of at most 256 MB unless the setting
// TAVRILEN_TOOL_INPUT_MAX_MB (whole MB) says otherwise. A song document or a chart given to a
// tool is read under its own limit, as the program reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/read_file.h"
#include "platform/size_setting.h"

namespace tavrilen::tools {

inline constexpr std::uint64_t kDefaultToolInputLimit = std::uint64_t{256} << 20;

inline platform::SizeSetting& tool_input_limit()
{
    static platform::SizeSetting setting("TAVRILEN_TOOL_INPUT_MAX_MB", kDefaultToolInputLimit, platform::SizeUnit::mb);
    return setting;
}

/** The file's bytes; the reader's error text alone.  [any] */
inline Result<std::string> read_tool_input(const std::filesystem::path& path)
{
    return platform::read_file_bytes(path, tool_input_limit().bytes());
}

}  // namespace tavrilen::tools
