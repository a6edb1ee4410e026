#include "platform/audio/audio_host.h"

#include <mutex>

#include <unistd.h>

#include "platform/audio/virtual_host.h"

namespace tavrilen::audio {

namespace {

std::mutex g_host_mutex;
std::shared_ptr<AudioHost> g_host;  // guarded by g_host_mutex

}  // namespace

Result<std::shared_ptr<AudioHost>> process_audio_host()
{
    std::lock_guard lock{g_host_mutex};
    if (g_host) return g_host;
    auto host = VirtualHost::from_environment();
    if (!host) return std::move(host).error();
    g_host = std::move(*host);
    return g_host;
}

void set_process_audio_host(std::shared_ptr<AudioHost> host)
{
    std::lock_guard lock{g_host_mutex};
    g_host = std::move(host);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tavrilen::audio
