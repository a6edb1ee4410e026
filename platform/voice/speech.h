// Spoken words on Linux: the espeak-ng library in place of the desktop speech service, with the
// same contract. One batch of texts is spoken under one process-wide lock (the library keeps
// global state and is not thread-safe), each text into its own WAV file: 16-bit mono PCM at
// 44,100 Hz with a 44-byte header, written atomically. Texts are passed as data, never through
// a shell or a script. The voice data is found by espeak-ng's own lookup (ESPEAK_DATA_PATH
// when set, else its installed data).
//
//   no voice for the language  "o espeak-ng nao tem voz em {portugues|ingles} instalada
//                               (instale o pacote espeak-ng-data)"
//   a synthesis that fails      "a voz do espeak-ng falhou: {one line}"
//   the library does not start  "nao consegui chamar a voz do espeak-ng: {cause}"
//
// A batch that fails removes every output path it was given, so no half-made cache file
// remains.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrilen::platform::voice {

enum class VoiceLang : std::uint8_t { Pt, En };

inline constexpr std::uint32_t kSpeechRate = 44100;

/** Speaks texts[i] into paths[i] (the folders must exist); on failure no path is left.  [job] */
[[nodiscard]] Result<void> speak_to_files(VoiceLang lang, std::span<const std::string> texts,
                                          std::span<const std::filesystem::path> paths);

/** The spoken samples of one text at 44,100 Hz (mono), under the same lock and errors.  [job] */
[[nodiscard]] Result<std::vector<std::int16_t>> speak_samples(VoiceLang lang, std::string_view text);

/** A mono 16-bit PCM WAV file's bytes: 44-byte header, then the samples.  [any] */
[[nodiscard]] std::string mono_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace tavrilen::platform::voice
