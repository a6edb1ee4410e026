// A recogniser that replays recorded runs, for tests and the fake-speech mode of the tools. The
// runs come from JSON:
//
//   {"state_fail"?: text, "runs": [{"lang", "fail"?: text,
//     "segments": [{"t0", "t1", "no_speech", "tokens": [{"text", "p"}]}]}]}
//
// A null number stands for NaN. Runs are used in order across all states; once they are used up a run hears nothing. A
// "state_fail" makes every state fail with that text; a run's "fail" makes that run fail. Each
// run's input length and settings are recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/speech/recognizer.h"

namespace tavrilen::library {

/** What one run of the fake was asked.  */
struct FakeRunRecord {
    std::size_t samples = 0;
    RecognitionSettings settings;
};

struct FakeScript {
    std::optional<std::string> state_fail;
    struct Run {
        RecognitionRun run;
        std::optional<std::string> fail;
    };
    std::vector<Run> runs;
};

/** The script of a JSON text; an error names what is wrong.  [any] */
[[nodiscard]] Result<FakeScript> parse_fake_script(std::string_view text);

class FakeRecognizer final : public Recognizer {
public:
    explicit FakeRecognizer(FakeScript script) : script_(std::move(script)) {}

    [[nodiscard]] Result<std::unique_ptr<RecognitionState>> make_state() override;

    /** States made so far and each run asked for, in order.  [any] */
    [[nodiscard]] std::size_t states() const;
    [[nodiscard]] std::vector<FakeRunRecord> runs() const;

    /** Used by the fake's states.  */
    Result<RecognitionRun> next_run(std::span<const float> samples, const RecognitionSettings& settings);

private:
    mutable std::mutex lock_;
    FakeScript script_;
    std::size_t next_ = 0;
    std::size_t states_ = 0;
    std::vector<FakeRunRecord> records_;
};

/** The largest runs file read.  */
inline constexpr std::uint64_t kFakeRunsFileLimit = std::uint64_t{64} << 20;

/** A fake model replaying the runs of a JSON file.  [any] */
[[nodiscard]] Result<std::shared_ptr<FakeRecognizer>> load_fake_recognizer(const std::filesystem::path& file);

}  // namespace tavrilen::library
