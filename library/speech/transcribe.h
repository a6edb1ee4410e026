// Transcription of stretches of a mono track. Everything works on a copy at 16 kHz, the rate
// the recogniser takes; results are reported in frames of the track at its own rate.
//
// transcribe_cue_spans packs the many short cue stretches of a spoken guide into recognition
// blocks of at most 22.8 s (0.5 s of silence first, 1.2 s after each stretch) and runs the
// recogniser once per block, one word per segment; each word goes to the stretch its middle
// falls near. transcribe_range hears one stretch as a single segment with the section names as
// the prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/speech/recognizer.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The result of one stretch.  */
struct SpeechSegment {
    std::string text;       // the kept tokens as produced, trimmed; empty when nothing was heard
    std::string lang;       // the run's language code
    std::uint64_t start = 0;  // the stretch as the caller gave it
    std::uint64_t end = 0;
    float min_prob = 0.0F;   // 0 when no token was kept
    float mean_prob = 0.0F;
    float no_speech = 0.0F;
    friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

/** A stretch of a track: frames [start, end).  */
struct FrameSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

inline constexpr std::string_view kSectionPrompt =
    "Intro. Verso. Pré-refrão. Refrão. Ponte. Instrumental. Repete. Final.";

/** A copy at 16 kHz: groups of input samples averaged (above 16 kHz) or the nearest earlier
    sample repeated (below); a copy at 16 kHz; empty at rate 0.  [any] */
[[nodiscard]] std::vector<float> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

/** One stretch heard as a single segment.  [job] */
[[nodiscard]] Result<SpeechSegment> transcribe_range(const SpeechModel& model, std::span<const float> samples,
                                                     std::uint32_t rate, FrameSpan span,
                                                     const std::optional<std::string>& language);

/** One result per stretch, in the order given; an error means no result at all.  [job] */
[[nodiscard]] Result<std::vector<SpeechSegment>> transcribe_cue_spans(const SpeechModel& model,
                                                                      std::span<const float> samples,
                                                                      std::uint32_t rate,
                                                                      const std::vector<FrameSpan>& spans,
                                                                      const std::optional<std::string>& language);

}  // namespace tavrilen::library
