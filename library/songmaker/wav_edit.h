// The two WAV file operations of the generated guides: writing a mono 16-bit 44,100 Hz clip and
// moving a WAV file's audio later (silence before it) or earlier (frames cut from its start)
// without decoding it. Both write beside the target and rename over it.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "library/song/beats.h"
#include "platform/result.h"

namespace tavrilen::library {

/** A mono 16-bit 44,100 Hz WAV (44-byte header; round(clamp(x, -1, 1) × 32767)); error "nao
    consegui gravar '{}'" with the system's cause.  [any] */
[[nodiscard]] Result<void> write_mono_wav(const std::filesystem::path& path, std::span<const float> samples);

/** Inserts `frames` frames of silence before the audio (positive) or drops them from its start
    (negative); chunks after "data" are not kept. Errors: "nao consegui ler '{}'", "'{}' nao e um
    WAV que eu saiba deslocar", "'{}' tem cabecalho invalido", "'{}' nao tem audio", the system's.
    [any] */
[[nodiscard]] Result<void> shift_wav_frames(const std::filesystem::path& path, std::int64_t frames);

/** A plain 16-bit PCM mono or stereo WAV read straight from the file as mono, with the same
    samples read_mono gives (s / 32768; stereo frames (left + right) / 2), with room reserved
    for `headroom` more samples; none for any other file (read_mono then decides).  [any] */
[[nodiscard]] std::optional<MonoAudio> read_pcm16_wav_mono(const std::filesystem::path& path, std::size_t headroom);

}  // namespace tavrilen::library
