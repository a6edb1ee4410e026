/*
 * Asks the kernel about the process's open files through getrlimit, setrlimit and a listing of
 * /proc/self/fd. Nothing is cached, so an answer holds only for the moment of the call. Failures
 * come back as an empty optional.
 */
#include "platform/open_files.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>

namespace tavrilen::platform {

namespace {

/** fs.nr_open: the most a process may ask for, when the hard limit says unlimited.  */
std::optional<std::uint64_t> kernel_ceiling()
{
    std::ifstream in("/proc/sys/fs/nr_open");
    std::uint64_t value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

}  // namespace

std::optional<OpenFileLimit> raise_open_file_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        const std::optional<std::uint64_t> ceiling = kernel_ceiling();
        if (ceiling) target = static_cast<rlim_t>(*ceiling);
    }
    // An unlimited soft limit needs its own test, since RLIM_INFINITY compares as the largest
    // value; it too is set to the target.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        // A refused raise leaves `limit` as read, so the old limits are reported.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

std::optional<std::uint64_t> open_file_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::optional<std::uint64_t> open_file_count()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    std::uint64_t count = 0;
    while (const dirent* e = ::readdir(dir)) {
        // Skips "." and ".."; descriptors are listed as numbers.
        if (e->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    // With 0, 1 and 2 open the listing shows four entries and 3 is returned.
    return count > 0 ? count - 1 : 0;  // the listing's own descriptor
}

}  // namespace tavrilen::platform
