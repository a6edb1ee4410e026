// Spoken clips for the generated guides: the five count-in words and one word per part name, in
// Portuguese or English, as mono float samples at 44,100 Hz, trimmed and normalised alike (peak
// 0.708, 110 samples kept before the first sound, a 220-sample fade at the end).
//
// Portuguese words come from the recordings the program carries when it has all of them;
// everything else is spoken by the voice layer once and kept in the cache folder "voz" of the
// data folder, reused by file name ("en-3.wav", "en-parte-Pre_chorus_2.wav"); the cache is never
// cleaned.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/song/track_role.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::uint32_t kVoiceRate = 44100;

/** A part name as its label and an optional number: "Verso 10" -> ("Verso", 10); "Verso 1a"
    and "Verso" keep the whole name; "Verso " -> ("Verso", none).  [any] */
[[nodiscard]] std::pair<std::string, std::optional<std::uint32_t>> split_section_number(std::string_view name);

/** The word a part name is spoken as ("Pré-refrão 2" in English: "Pre-chorus 2").  [any] */
[[nodiscard]] std::string section_spoken_text(Lang lang, std::string_view name);

/** The cache file name of a spoken part word: "{pt|en}-parte-{text, non-alphanumerics as _}.wav".
    [any] */
[[nodiscard]] std::string section_word_file(Lang lang, std::string_view spoken);

/** The recorded clip of a key, trimmed; none when the program carries no such recording.  [any] */
[[nodiscard]] std::optional<std::vector<float>> embedded_voice_clip(std::string_view key);

/** The Portuguese recorded clip of every name ("Refrão 2" -> "refrao-2", else "refrao"); none
    when one of them has no recording.  [any] */
[[nodiscard]] std::optional<std::vector<std::vector<float>>> embedded_section_clips(std::span<const std::string> names);

/** Peak-normalised to 0.708, cut 110 samples before the first sample above 3 % of the peak and
    after the last, the last 220 samples faded out; empty for silence.  [any] */
[[nodiscard]] std::vector<float> trim_voice_clip(std::span<const float> samples);

/** The clips of the files, in order, at 44,100 Hz and trimmed; the first read error.  [job] */
[[nodiscard]] Result<std::vector<std::vector<float>>> read_voice_clips(std::span<const std::filesystem::path> paths);

/** The five count-in clips ("Intro", one ... four) under `cache` ("voz" of the data folder).  [job] */
[[nodiscard]] Result<std::vector<std::vector<float>>> count_in_clips(Lang lang, const std::filesystem::path& cache);

/** One clip per part name, in order, under `cache`.  [job] */
[[nodiscard]] Result<std::vector<std::vector<float>>> section_word_clips(Lang lang, std::span<const std::string> names,
                                                                         const std::filesystem::path& cache);

}  // namespace tavrilen::library
