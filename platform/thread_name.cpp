/*
 * Keeps each thread's full name in thread-local storage and gives the system a copy cut to fit,
 * without splitting a UTF-8 character.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace tavrilen::platform {

namespace {

thread_local std::string t_name;
// Tells a thread named "" from one not named yet.
thread_local bool t_named = false;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string os_thread_name(std::string_view name)
{
    if (name.size() <= kOsThreadNameBytes) return std::string{name};
    // name[cut] is the first byte left out; it exists, since the name is longer than cut.
    std::size_t cut = kOsThreadNameBytes;
    // Back off to the start of the sequence that the cut would split.
    while (cut > 0 && is_continuation_byte(name[cut])) --cut;
    return std::string{name.substr(0, cut)};
}

void set_current_thread_name(std::string_view name)
{
    t_name = std::string{name};
    t_named = true;
    const std::string os_name = os_thread_name(name);
    ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

const std::string& current_thread_name()
{
    // The system is asked once per thread; its answer is then kept.
    if (!t_named) {
        char buf[kOsThreadNameBytes + 1] = {};
        if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) == 0) t_name = buf;
        t_named = true;
    }
    return t_name;
}

}  // namespace tavrilen::platform
