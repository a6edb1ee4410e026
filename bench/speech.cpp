// Speech recognition on the tiny random-weight model: 40 one-second cue spans of a guide-like
// track go through transcribe_cue_spans. Counters: recogniser runs (one per block), states (one
// per call) and the share of the time spent outside the recogniser's runs (resampling, packing,
// reading back), which should stay under 5 %.
//
//   build/default/bench/bench_speech
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "engine/testing/audio_fixtures.h"
#include "library/speech/transcribe.h"
#include "library/speech/whisper/testing/tiny_model.h"
#include "library/speech/whisper/whisper_model.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
using Clock = std::chrono::steady_clock;

/** Times the recogniser's runs and counts states and runs.  */
class Timed final : public Recognizer {
public:
    explicit Timed(SpeechModel inner) : inner_(std::move(inner)) {}

    // Wraps one recogniser state and reports to the Timed that made it. It holds that owner by
    // reference, so the owner must outlive it.
    class State final : public RecognitionState {
    public:
        State(Timed& owner, std::unique_ptr<RecognitionState> inner) : owner_(owner), inner_(std::move(inner)) {}
        Result<RecognitionRun> run(std::span<const float> samples, const RecognitionSettings& s) override
        {
            // The clock brackets the inner call alone, so whatever the caller does between runs
            // counts as outside time. A run that returns an error is still timed and counted.
            const auto t0 = Clock::now();
            auto out = inner_->run(samples, s);
            owner_.run_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            ++owner_.runs;
            return out;
        }

    private:
        Timed& owner_;
        std::unique_ptr<RecognitionState> inner_;
    };

    Result<std::unique_ptr<RecognitionState>> make_state() override
    {
        // Counted before the inner model is asked, so a failed attempt counts too.
        ++states;
        auto inner = inner_->make_state();
        if (!inner) return std::move(inner).error();
        return std::unique_ptr<RecognitionState>(std::make_unique<State>(*this, std::move(*inner)));
    }

    // A sum over runs: if runs overlapped on several threads, it could exceed the elapsed time and
    // turn outside_pct negative.
    std::atomic<std::int64_t> run_ns{0};
    std::atomic<int> runs{0};
    std::atomic<int> states{0};

private:
    SpeechModel inner_;
};

void BM_cue_spans_tiny_model(benchmark::State& state)
{
    engine::testing::TempDir dir;
    testing::write_tiny_whisper_model(dir / "tiny.bin");
    auto loaded = load_speech_model((dir / "tiny.bin").string());
    if (!loaded) {
        state.SkipWithError(loaded.error().message().c_str());
        return;
    }
    constexpr std::uint32_t kRate = 44100;
    std::vector<float> track(static_cast<std::size_t>(kRate) * 130);
    // Repeatable noise from -0.1 up to just under 0.1, with no random generator: i = 1 gives 919,
    // hence about 0.084.
    for (std::size_t i = 0; i < track.size(); ++i) track[i] = 0.2F * static_cast<float>((i * 7919) % 1000) / 1000.0F - 0.1F;
    std::vector<FrameSpan> spans;
    // One second of cue, then two of gap: k = 1 covers frames 132300 to 176400. The last span ends
    // at 118 s, inside the 130 s track.
    for (std::uint64_t k = 0; k < 40; ++k) spans.push_back({k * 3 * kRate, k * 3 * kRate + kRate});

    std::int64_t total_ns = 0;
    std::int64_t inside_ns = 0;
    int runs = 0;
    int states = 0;
    for (auto _ : state) {
        // A new wrapper each iteration starts the counts at zero, while the loaded model is
        // reused.
        const auto timed = std::make_shared<Timed>(*loaded);
        const auto t0 = Clock::now();
        auto got = transcribe_cue_spans(timed, track, kRate, spans, std::string("pt"));
        total_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
        inside_ns += timed->run_ns.load();
        // Overwritten, not summed like the times, so the counter shows one call's runs.
        runs = timed->runs.load();
        states = timed->states.load();
        benchmark::DoNotOptimize(got);
    }
    state.counters["runs"] = runs;
    state.counters["states"] = states;
    // With 200 ms in total and 192 ms inside runs, this gives 4.
    state.counters["outside_pct"] = total_ns > 0 ? 100.0 * static_cast<double>(total_ns - inside_ns) / static_cast<double>(total_ns) : 0.0;
}
BENCHMARK(BM_cue_spans_tiny_model)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
