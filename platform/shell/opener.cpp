/*
 * Checks a link's scheme, then hands an accepted link to xdg-open or appends it to a log file.
 * Both open methods call opener_allows first, so a refused link starts no process and writes no
 * line. Failures come back as an Error in the Result.
 */
#include "platform/shell/opener.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tavrilen::platform {

namespace {

Error refused(std::string_view url) { return Error{"link nao permitido: " + std::string(url)}; }

}  // namespace

bool opener_allows(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (const char c : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
    for (const std::string_view s : kSchemes) {
        // The web schemes also need "://" from the colon on, so "https:x" is refused; mailto and
        // tel pass with anything after the colon.
        if (scheme == s) return s.starts_with("http") ? url.substr(colon).starts_with("://") : true;
    }
    return false;
}

Result<void> SystemOpener::open(std::string_view url)
{
    if (!opener_allows(url)) return refused(url);
    std::string program = "xdg-open";
    // The argument list needs writable, null-terminated text, which a string_view doesn't promise.
    std::string arg(url);
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself, so the text comes from rc, not errno.
    if (rc != 0) return Error{std::strerror(rc)}.wrap("nao consegui abrir o navegador");
    // xdg-open hands the link over and ends quickly; reap it off the caller's thread.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ok();
}

Result<void> RecordingOpener::open(std::string_view url)
{
    if (!opener_allows(url)) return refused(url);
    // Static, so all instances in the process share one lock and their lines don't interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::ofstream out(log_, std::ios::app);
    out << url << '\n';
    if (!out) return Error{"nao consegui registrar o link"};
    return ok();
}

}  // namespace tavrilen::platform
