// A track file read at the engine's rate: the feeders' view of a track whose file may have been
// written at another rate (a multitrack pack at 48 kHz in a 44.1 kHz project).
//
// A file at the engine's rate is read as it is. A file at another rate goes through the
// polyphase converter of the device layer (platform/audio/rate_converter.h: exact rational
// ratio, every image below -120 dB) in the reader's own thread, so the audio callback reads the
// track's ring at no cost beyond a track at the engine's rate. Frame F of the converted track
// stands for exactly the file's time F / engine rate: the converter's centre lies on a step of
// its oversampled grid and its group delay is taken out (silence is fed ahead of the file and
// past its end, and the outputs before frame 0 are dropped). A seek restarts the converter a
// few hundred frames ahead of the target on a whole period of the ratio, so the frames after a
// seek are the very same numbers a reading from the start gives there.
//
// A pair of rates the converter refuses (a ratio too fine for its phase table) is read
// unconverted; converts() says which.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/reader.h"
#include "platform/audio/rate_converter.h"
#include "platform/result.h"

namespace tavrilen::engine {

/** Whether a file at `file_rate` is converted when read at `rate`: the rates differ, the file's
    lies within 4 to 384 kHz and the converter takes the pair.  [any] */
[[nodiscard]] bool converts_rate(std::uint32_t file_rate, std::uint32_t rate);

class RateMatchedReader {
public:
    /** `reader` (at its first frame) read at `engine_rate` Hz.  [any] */
    [[nodiscard]] static RateMatchedReader open(AudioReader reader, std::uint32_t engine_rate);

    /** Whether the file's frames are converted.  */
    [[nodiscard]] bool converts() const { return converter_.has_value(); }
    [[nodiscard]] const std::filesystem::path& path() const { return reader_.path(); }
    [[nodiscard]] std::uint32_t channels() const { return reader_.channels(); }
    /** The file's own rate.  */
    [[nodiscard]] std::uint32_t file_rate() const { return reader_.sample_rate(); }
    /** The rate of the frames read: the engine's, or the file's when nothing converts.  */
    [[nodiscard]] std::uint32_t sample_rate() const { return converts() ? engine_rate_ : file_rate(); }
    /** The length in frames read, from the container's declared length; none without one.  */
    [[nodiscard]] std::optional<std::uint64_t> frames() const;

    /** Appends the next frames (interleaved) to `out` and returns their count, 0 at the end.
        Errors: the reader's.  [any] */
    [[nodiscard]] Result<std::size_t> read(std::vector<float>& out);
    /** Positions the reader so that the next read delivers from frame `frame`. A target past
        the end leaves it at the end. Errors: the reader's seek.  [any] */
    [[nodiscard]] Result<void> seek(std::uint64_t frame);

private:
    RateMatchedReader(AudioReader reader, std::uint32_t engine_rate);

    /** Feeds the first `frames` frames of in_ (the converter's input) and appends the outputs
        that are not dropped to `out`, up to the end of the track when it is known.  */
    std::size_t convert(std::size_t frames, std::vector<float>& out);

    AudioReader reader_;
    std::uint32_t engine_rate_;
    std::optional<audio::RateConverter> converter_;
    std::uint64_t up_ = 1;       // L: engine rate / gcd
    std::uint64_t down_ = 1;     // M: file rate / gcd
    std::uint64_t taps_ = 0;     // K of the converter
    std::uint64_t lead_in_ = 0;  // s: silent frames before the file's first frame
    std::uint64_t skip_out_ = 0; // D: converter outputs before frame 0
    std::size_t chunk_ = 0;      // input frames per converter call

    std::vector<float> in_;      // input waiting for the converter, interleaved
    std::vector<float> made_;    // one call's output
    std::uint64_t drop_ = 0;     // outputs still to drop (after a seek)
    std::uint64_t next_ = 0;     // frame of the next output kept
    std::uint64_t file_read_ = 0;  // file frames decoded since the last seek, plus its position
    bool file_ended_ = false;
    std::optional<std::uint64_t> end_;  // the track's length, once known
};

}  // namespace tavrilen::engine
