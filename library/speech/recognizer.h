// The seam between the transcriptions and the speech recogniser. A Recognizer is one loaded
// model; each transcription makes a recognition state of its own from it, runs the recogniser
// over 16 kHz samples with the settings it chooses, reads the segments back and lets the state
// go. The real backend is whisper.cpp (library/speech/whisper); tests and the fake-speech mode
// replay recorded runs (fake_recognizer.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrilen::library {

struct RecognizedToken {
    std::string text;  // raw bytes as the recogniser gives them (may be a partial UTF-8 sequence)
    float p = 0.0F;
};

struct RecognizedSegment {
    std::int64_t t0 = 0;  // hundredths of a second from the start of the input
    std::int64_t t1 = 0;
    float no_speech = 0.0F;
    std::vector<RecognizedToken> tokens;
};

struct RecognitionRun {
    std::string language;  // the code the run used or detected; empty when none
    std::vector<RecognizedSegment> segments;
};

/** The settings a transcription changes from the recogniser's greedy defaults.  */
struct RecognitionSettings {
    std::optional<std::string> language;  // none: detected
    bool single_segment = false;
    std::optional<std::string> initial_prompt;
    bool token_timestamps = false;
    int max_len = 0;  // 0: no limit
    bool split_on_word = false;
};

/** One recognition state: runs one after another, on one thread.  */
class RecognitionState {
public:
    virtual ~RecognitionState() = default;
    /** Recognises 16 kHz mono samples; the error is the library's own description.  [job] */
    [[nodiscard]] virtual Result<RecognitionRun> run(std::span<const float> samples, const RecognitionSettings& settings) = 0;
};

/** A loaded speech model. Shared by every transcription; thread-safe.  */
class Recognizer {
public:
    virtual ~Recognizer() = default;
    /** A fresh state; the error is the library's own description.  [job] */
    [[nodiscard]] virtual Result<std::unique_ptr<RecognitionState>> make_state() = 0;
};

/** The shared handle of a loaded model: copies share it; it goes with the last copy.  */
using SpeechModel = std::shared_ptr<Recognizer>;

/** Loads a speech model from its file path; a driver's replaying recogniser fills one in place
    of the model file.  */
using SpeechLoader = std::function<Result<SpeechModel>(const std::string& path)>;

}  // namespace tavrilen::library
