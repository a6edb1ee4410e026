// A virtual device's input file, read from disk while its streams play it: only the header is
// read when the host is made, and every stream reads the samples it plays through a window of
// its own, so a file of any length costs the same memory.
//
// Formats as wav_file.h reads them (PCM 16, 24, 32 bits, float 32 bits, plain or extensible),
// with its error texts. A data chunk running past the end of the file holds what is there, up
// to the last whole frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/wav_file.h"
#include "platform/result.h"

namespace tavrilen::audio::detail {

class VirtualInputFile {
public:
    /** Opens the file and reads its header. Errors: "nao consegui abrir '{}'" (the system's
        text), "nao consegui ler '{}'", and parse_wav's texts after "'{path}': ".  [any] */
    [[nodiscard]] static Result<std::shared_ptr<const VirtualInputFile>> open(
        const std::filesystem::path& path);

    VirtualInputFile(const VirtualInputFile&) = delete;
    VirtualInputFile& operator=(const VirtualInputFile&) = delete;
    ~VirtualInputFile();

    [[nodiscard]] const WavSpec& spec() const { return spec_; }
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    [[nodiscard]] std::size_t frame_bytes() const { return frame_bytes_; }

    /** Decodes up to out.size() / channels frames from file frame `first` into `out`
        (interleaved, the file's channels), through `scratch` (resized only when too small);
        returns the frames decoded: fewer at the end of the file, 0 past it or on a read error.
        Several threads may read at once.  [any] */
    std::size_t read(std::uint64_t first, std::span<float> out,
                     std::vector<std::byte>& scratch) const;

private:
    VirtualInputFile() = default;

    int fd_ = -1;
    WavSpec spec_;
    std::uint64_t data_offset_ = 0;
    std::uint64_t frames_ = 0;
    std::size_t frame_bytes_ = 0;
};

/** One stream's place in an input file: a window of decoded frames refilled from disk as the
    stream moves on. All buffers are made with it.  */
class InputFileCursor {
public:
    static constexpr std::size_t kWindowFrames = 8192;

    explicit InputFileCursor(std::shared_ptr<const VirtualInputFile> file);

    /** Copies file frames [first, first + frames) into `out` (frames x out_channels,
        interleaved, already silent): file channel c into channel c, the frames past the end of
        the file left silent.  [stream thread] */
    void copy(std::uint64_t first, std::size_t frames, float* out, std::size_t out_channels);

private:
    std::shared_ptr<const VirtualInputFile> file_;
    std::vector<float> window_;
    std::vector<std::byte> scratch_;
    std::uint64_t window_first_ = 0;
    std::size_t window_frames_ = 0;
};

}  // namespace tavrilen::audio::detail
