// Recording input: one or two channels of an input device captured while the song plays and
// kept as a take placed on the song's timeline.
//
// The recorder opens its own input stream at the engine's rate. Its callback [rt] converts each
// block to floats, keeps per-channel peaks, reads where playback is from the PositionStamp the
// main output publishes, and pushes the selected channels into a 4-second lock-free ring; the
// drain thread "gravacao" moves them into the take every 15 ms. Capture starts once the owner
// has armed the recorder and the transport plays with its position moving; it ends when the
// transport stops playing (the recorder then disarms itself) or the owner disarms. The take's
// first frame is placed on the timeline by the capture time against the stamp's time, less the
// output latency (as the main interface reports it, read when the capture starts) and the
// user's recording offset. Frames the device captured that never reached the callback (cycles
// the server missed, seen as a hole between the capture times of two blocks, less the cycles
// the main output missed too) are filled with silence and counted as dropped, so every later
// frame keeps its place.
//
// The owner (the host) arms, reads the status, takes the take and clears it. Dropping the
// recorder stops the drain thread, then closes the stream.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/host_lookup.h"
#include "engine/input_device.h"
#include "engine/status.h"
#include "engine/transport.h"
#include "platform/audio/audio_stream.h"
#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr const char* kRecordDrainThreadName = "gravacao";

/** A finished take: the selected channels interleaved, placed at take_start on the timeline.  */
struct Take {
    std::vector<float> samples;
    std::int64_t take_start = 0;
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
};

/** What the input callback, the drain thread and the owner share.  */
struct RecorderShared {
    std::mutex take_lock;
    std::vector<float> take;  // guarded by take_lock

    std::array<std::atomic<std::uint32_t>, 2> peaks{};  // bits of the peak per selected channel
    std::atomic<std::int64_t> take_start{0};
    std::atomic<std::int64_t> record_offset_frames{0};  // set at opening; the owner may change it
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> input_latency_us{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> capturing{false};
    std::atomic<bool> has_take{false};
    std::atomic<bool> lost{false};
};

class Recorder {
public:
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    /** Stops the drain thread, then closes the stream.  */
    ~Recorder();

    /** Empties the take and arms: capture starts when the transport plays.  [host] */
    void arm();
    /** Disarms; a capture in progress ends and becomes the take.  [host] */
    void disarm();

    [[nodiscard]] const InputDevice& device() const { return device_; }
    [[nodiscard]] const std::vector<std::uint64_t>& channels() const { return channels_; }
    [[nodiscard]] const std::shared_ptr<RecorderShared>& shared() const { return shared_; }

    struct Parts;
    explicit Recorder(Parts parts);

private:
    friend std::optional<Take> take_recording(Recorder&);
    friend RecorderStatus recorder_status(Recorder&);
    friend void clear_take(Recorder&);

    InputDevice device_;
    std::vector<std::uint64_t> channels_;
    std::shared_ptr<RecorderShared> shared_;
    std::shared_ptr<const std::atomic<std::uint64_t>> output_latency_;
    std::uint32_t rate_;
    std::shared_ptr<std::atomic<bool>> drain_stop_;
    std::thread drain_;
    std::unique_ptr<audio::AudioStream> stream_;
};

struct Recorder::Parts {
    InputDevice device;
    std::vector<std::uint64_t> channels;
    std::shared_ptr<RecorderShared> shared;
    std::shared_ptr<const std::atomic<std::uint64_t>> output_latency;
    std::uint32_t rate = 0;
    std::shared_ptr<std::atomic<bool>> drain_stop;
    std::thread drain;
    std::unique_ptr<audio::AudioStream> stream;
};

/** Opens the input for 1 or 2 selected channels (device channel indexes from 0) at the engine's
    rate (from a device at 48, 88.2 or 96 kHz through the audio layer's conversion). Errors: "escolha 1 canal (mono) ou 2 (estereo) para gravar", "entrada '{}' nao
    encontrada (desconectada?)", "a entrada nao aceita {} Hz com {} canal(is) (a mesma taxa do
    motor). Ela oferece: {}", "nao consegui criar a thread de gravacao: {}", the device layer's.
    A channel index the device cannot serve (however large) is refused the same way.  [host] */
[[nodiscard]] Result<std::unique_ptr<Recorder>> open_record_input(
    const InputDevice& device, std::vector<std::uint64_t> channels, std::uint32_t rate,
    std::shared_ptr<PositionStamp> stamp, std::shared_ptr<const std::atomic<std::uint64_t>> output_latency,
    double offset_ms);

/** The take once a capture has ended (after a 40 ms wait for the drain), else none; the take
    stays in the recorder.  [host] */
[[nodiscard]] std::optional<Take> take_recording(Recorder& recorder);

/** Peaks since the last reading (in dB, -120 for silence), flags, take length and start, drops,
    loss and the round-trip latency.  [host] */
[[nodiscard]] RecorderStatus recorder_status(Recorder& recorder);

/** Disarms and empties the take (after a 40 ms wait for the drain).  [host] */
void clear_take(Recorder& recorder);

/** The configuration an input is opened with: the fewest channels that hold `needed` at `rate`,
    then the better format (F32, I32, I24, I16), then the first listed; or the refusal text.
    [any] */
[[nodiscard]] Result<audio::ConfigRange> choose_input_config(
    const std::vector<audio::ConfigRange>& ranges, std::uint32_t rate, std::uint64_t needed);

}  // namespace tavrilen::engine
