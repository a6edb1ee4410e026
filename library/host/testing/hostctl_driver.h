// Running `tavrilen-hostctl` from tests: finding it in the build tree and reading its answers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tavrilen::library::testing {

/** `tavrilen-hostctl` in the build tree (tools/ in the nearest folder above this test that has
    one), when it was built.  */
inline std::optional<std::filesystem::path> hostctl_tool()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (fs::path dir = self.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        const auto tool = dir / "tools" / "tavrilen-hostctl";
        if (fs::is_regular_file(tool, ec)) return tool;
    }
    return std::nullopt;
}

/** Runs a shell command and returns its standard output, line by line.  */
inline std::vector<std::string> run_lines(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tavrilen::library::testing
