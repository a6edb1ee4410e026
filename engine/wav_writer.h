// A streaming WAV writer for 32-bit float samples (IEEE float, any channel count), saved
// atomically: the samples go to "<target>.tmp" beside the target, which is renamed over the
// target only by finish(); a writer dropped without finish() removes its temporary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

#include "platform/result.h"

namespace tavrilen::engine {

class FloatWavWriter {
public:
    /** Starts writing; fails with "nao consegui criar {}" and the system's text.  [any] */
    [[nodiscard]] static Result<FloatWavWriter> create(const std::filesystem::path& target,
                                                       std::uint32_t channels, std::uint32_t rate);
    FloatWavWriter(FloatWavWriter&& other) noexcept;
    FloatWavWriter& operator=(FloatWavWriter&&) = delete;
    FloatWavWriter(const FloatWavWriter&) = delete;
    ~FloatWavWriter();

    /** Appends interleaved samples (whole frames).  [any] */
    [[nodiscard]] Result<void> write(std::span<const float> interleaved);
    /** Completes the header, flushes and renames the file over the target.  [any] */
    [[nodiscard]] Result<void> finish();

private:
    FloatWavWriter() = default;
    [[nodiscard]] Error failure(const char* action) const;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;
    std::uint32_t channels_ = 0;
    std::uint64_t data_bytes_ = 0;
};

}  // namespace tavrilen::engine
