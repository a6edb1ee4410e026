// Helpers shared by the audio layer's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/audio/audio_stream.h"
#include "platform/audio/virtual_devices.h"
#include "platform/testing/wait.h"

namespace tavrilen::audio::testing {

/** A fresh folder under the system's temporary folder, removed with everything in it.  */
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrilen-audio-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, std::string_view text)
{
    std::ofstream{p, std::ios::binary} << text;
}

using platform::testing::wait_until;

/** A plain device: every backend, F32 I32 I24 I16, buffers of 32 to 8192 frames.  */
inline VirtualDeviceSpec device_spec(std::string name, std::string id, std::uint16_t outputs = 2,
                                     std::uint16_t inputs = 2, std::uint32_t rate = 48000)
{
    VirtualDeviceSpec d;
    d.name = std::move(name);
    d.id = std::move(id);
    d.backends = {Backend::Asio, Backend::WasapiShared, Backend::WasapiExclusive};
    d.outputs = outputs;
    d.inputs = inputs;
    d.rates = {rate};
    d.formats = {SampleFormat::F32, SampleFormat::I32, SampleFormat::I24, SampleFormat::I16};
    d.buffer_frames = BufferSizeRange{32, 8192};
    return d;
}

/** A value every integer format holds exactly: sample i of a staircase of 1/32768 steps.  */
inline float staircase(std::uint64_t i)
{
    return static_cast<float>(static_cast<std::int64_t>(i % 65536) - 32768) / 32768.0F;
}

/** A stream that never runs: the test calls its callback itself.  */
class IdleStream final : public AudioStream {
public:
    explicit IdleStream(StreamConfig config) : config_(config) {}
    Result<void> play() override { return ok(); }
    void stop() override {}
    [[nodiscard]] StreamConfig config() const override { return config_; }
    [[nodiscard]] StreamStats stats() const override { return {}; }

private:
    StreamConfig config_;
};

}  // namespace tavrilen::audio::testing
