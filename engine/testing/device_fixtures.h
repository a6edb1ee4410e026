// Virtual devices for the engine's device tests: a VirtualHost installed as the process's audio
// host for the life of the fixture, device descriptions at the engine's rate, and small song
// folders written in code.
#pragma once

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/settings.h"
#include "engine/testing/audio_fixtures.h"
#include "platform/audio/testing/audio_test_support.h"
#include "platform/audio/virtual_host.h"

namespace tavrilen::engine::testing {

using audio::testing::wait_until;

/** A device at 44,100 Hz on every backend, F32 I32 I24 I16, buffers of 32 to 8192 frames.  */
inline audio::VirtualDeviceSpec engine_device(std::string name, std::string id,
                                              std::uint16_t outputs = 2, std::uint16_t inputs = 2)
{
    return audio::testing::device_spec(std::move(name), std::move(id), outputs, inputs, 44100);
}

/** Installs a VirtualHost as the process's host; forgets it again on destruction.  */
class ScopedVirtualHost {
public:
    explicit ScopedVirtualHost(std::vector<audio::VirtualDeviceSpec> specs, double speed = 1.0)
    {
        auto made = audio::VirtualHost::create(std::move(specs));
        if (!made) {
            ADD_FAILURE() << made.error().message();
            return;
        }
        host_ = *made;
        (void)host_->set_speed(speed);
        audio::set_process_audio_host(host_);
    }
    ~ScopedVirtualHost() { audio::set_process_audio_host(nullptr); }
    ScopedVirtualHost(const ScopedVirtualHost&) = delete;
    ScopedVirtualHost& operator=(const ScopedVirtualHost&) = delete;

    [[nodiscard]] audio::VirtualHost& operator*() const { return *host_; }
    [[nodiscard]] const std::shared_ptr<audio::VirtualHost>& shared() const { return host_; }
    [[nodiscard]] audio::VirtualHost* operator->() const { return host_.get(); }

private:
    std::shared_ptr<audio::VirtualHost> host_;
};

/** Monitor settings on the main interface named `name`, buffers of `buffer_ms`.  */
inline EngineSettings monitor_settings(std::string name, Backend backend = Backend::Asio,
                                       std::uint32_t buffer_ms = 30)
{
    return settings_for_master(InterfaceProfile{std::move(name), backend, buffer_ms, 0.0});
}

/** A stereo backing track whose every sample is non-zero: a low sine plus an offset, so that
    any lost or misplaced frame shows.  */
inline std::vector<float> marked_signal(std::uint64_t frames, std::uint32_t channels,
                                        std::uint32_t rate = 44100)
{
    std::vector<float> out(frames * channels);
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            out[i * channels + c] = 0.05F + 0.2F * static_cast<float>(std::sin(
                                                  2.0 * 3.14159265358979 * 220.0 *
                                                  static_cast<double>(i) / rate + c));
        }
    }
    return out;
}

/** A song folder with one stereo backing track "VS.wav" of `frames` frames (float samples).  */
inline std::filesystem::path write_song(const std::filesystem::path& folder, std::uint64_t frames)
{
    std::filesystem::create_directories(folder);
    write_wav(folder / "VS.wav", WavFormat::Float32, 2, 44100, marked_signal(frames, 2));
    return folder;
}

/** True when a thread of this process carries `name` as the system shows it.  */
inline bool thread_named(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) return true;
    }
    return false;
}

}  // namespace tavrilen::engine::testing
