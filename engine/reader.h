// Audio file reader: one open audio file decoded packet by packet into interleaved 32-bit float
// frames. The track feeders stream song tracks through it; song preparation opens every track
// with it; the whole-file readers of other subsystems use the same two operations.
//
// Mono and stereo only; never resamples (the file's own rate is reported and left to the
// caller). Formats: WAV (PCM, IEEE float, ADPCM), FLAC, MP3, Ogg Vorbis and Matroska/WebM holding
// these codecs, through FFmpeg (whose own logging is silenced). A reader is used by one thread
// at a time and may move between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/result.h"

namespace tavrilen::engine {

class AudioReader {
public:
    AudioReader(AudioReader&&) noexcept;
    AudioReader& operator=(AudioReader&&) noexcept;
    ~AudioReader();

    /** Length of the track in frames as the container declares it; none when it does not (an
        MP3 without a frame count, whose length would only be a bit-rate estimate).  */
    [[nodiscard]] std::optional<std::uint64_t> frames() const;
    /** The path given to open_reader.  */
    [[nodiscard]] const std::filesystem::path& path() const;
    /** 1 or 2.  */
    [[nodiscard]] std::uint32_t channels() const;
    /** The track's rate in Hz, never 0.  */
    [[nodiscard]] std::uint32_t sample_rate() const;
    /** The file name's extension, lower-cased, is "mp3".  */
    [[nodiscard]] bool is_mp3() const;
    /** Frame index of the next frame read_chunk delivers.  */
    [[nodiscard]] std::uint64_t position() const;

    struct Impl;

private:
    explicit AudioReader(std::unique_ptr<Impl> impl);
    friend Result<AudioReader> open_reader(const std::filesystem::path& path);
    friend Result<std::size_t> read_chunk(AudioReader& reader, std::vector<float>& out);
    friend Result<void> seek_reader(AudioReader& reader, std::uint64_t frame);

    std::unique_ptr<Impl> impl_;
};

/** Opens and probes the file, picks its default audio track and creates its decoder. Errors:
    "nao consegui abrir {}" (cause: the system's text), "formato nao reconhecido em {}: {}",
    "{} nao tem faixa de audio", "{}: parametros de audio ausentes", "{}': nao consegui descobrir
    canais ou taxa", "{} tem {} canais; so mono e estereo sao suportados", "sem decodificador
    para {}: {}".  [any] */
[[nodiscard]] Result<AudioReader> open_reader(const std::filesystem::path& path);

/** Appends the next decoded frames (one packet's worth, interleaved) to `out` and returns their
    count; 0 at the end of the file (a file cut short also just ends). Corrupt packets are
    skipped. Errors: "erro ao ler {}: {}", "erro ao decodificar {}: {}".  [any] */
[[nodiscard]] Result<std::size_t> read_chunk(AudioReader& reader, std::vector<float>& out);

/** Positions the reader so that the next read_chunk delivers exactly from file frame `frame`
    (decoding forward from the container's seek point). A target past the end leaves the
    reader at the end. Error: "seek em {}: {}", or a decoding error.  [any] */
[[nodiscard]] Result<void> seek_reader(AudioReader& reader, std::uint64_t frame);

}  // namespace tavrilen::engine
