// The process's open-file limit. Start-up raises the soft limit to the hard one, so that a song
// of thousands of tracks can open them all; song preparation reads the limit and the files open
// now to refuse a song that would run out of them half way.
#pragma once

#include <cstdint>
#include <optional>

namespace tavrilen::platform {

struct OpenFileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

/** Raises the soft limit to the hard one (to the kernel's ceiling when the hard one is
    unlimited); returns the limits in force afterwards, none when they cannot be read.  [any] */
std::optional<OpenFileLimit> raise_open_file_limit();

/** The soft limit in force; none when it cannot be read or is unlimited.  [any] */
[[nodiscard]] std::optional<std::uint64_t> open_file_limit();

/** How many descriptors the process holds now; none when /proc/self/fd cannot be listed.  [any] */
[[nodiscard]] std::optional<std::uint64_t> open_file_count();

}  // namespace tavrilen::platform
