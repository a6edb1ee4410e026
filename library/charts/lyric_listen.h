// Sections of a song from a pasted chord chart, by listening to its sung vocal track.
//
// The vocal track is found by its file name and read; the speech model is found (or fetched)
// and loaded once; the track is recognised in chunks of at most 20 s, each cut at the quietest
// 50 ms window of its last 4 s (never before 5 s), and chunks with one second of voice or less
// are not recognised. The other tracks, less percussion and the click and guide tracks, give
// the song's parts and per-bar harmony. When fewer than 20 heard words belong to the chart, the
// track is heard again with the chart's lines as the recogniser's prompt, and only the pieces
// of that second hearing that lie near voice are kept. The lyric mapping then lays the chart's
// blocks on the bars.
//
// Stages reported: "Ouvindo a letra na voz" (66 to 78 %), "Comparando a harmonia" (79 %) and,
// with a second hearing, "Ouvindo a letra de novo, com a cifra como dica" (80 to 95 %); a model
// fetch reports its own stage before them.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/charts/chart.h"
#include "library/charts/lyric_records.h"
#include "library/song/job_progress.h"
#include "library/song/song_map.h"
#include "library/speech/recognizer.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The lyric mapping as the listening job calls it.  */
using LyricMapper = std::function<std::optional<std::vector<ChartSection>>(
    const Chart& chart, std::span<const SungSegment> pieces, std::span<const float> vocal, const BeatGrid& grid,
    std::uint32_t n, const AudioParts* parts)>;

/** What the listening job takes from its host: the speech model and, for tests, the mapping.  */
struct LyricListenServices {
    /** The model file already on this machine; empty: find_speech_model.  */
    std::function<std::optional<std::filesystem::path>()> find_model;
    /** Fetches the model file when none is found ("ggml-small.bin", shown as "o modelo de voz
        do guia"), reporting its own stage through the progress function.  */
    std::function<Result<std::filesystem::path>(const JobProgressFn& progress)> fetch_model;
    /** Loads the model file.  */
    SpeechLoader load_model;
    /** Empty: map_lyrics.  */
    LyricMapper map;
};

inline constexpr std::string_view kHearLyricsStage = "Ouvindo a letra na voz";
inline constexpr std::string_view kHarmonyStage = "Comparando a harmonia";
inline constexpr std::string_view kHearAgainStage = "Ouvindo a letra de novo, com a cifra como dica";

/** The song's sections from `chart_text` and its instrument `tracks` (in the caller's order),
    on `grid` with `n` bars. Errors: "nao achei letra no texto colado", "a musica nao tem faixa
    de voz para seguir a letra", the vocal track's read error (a track at rate 0 gives "erro ao
    decodificar {}: ..."), the model's fetch or load error, the recogniser's own description when
    a recognition state cannot be made, "falha ao reconhecer a voz: {}", "a letra colada quase
    nao aparece no que foi cantado: confira se a cifra e desta musica".  [job] */
[[nodiscard]] Result<std::vector<ChartSection>> listen_lyrics(std::span<const std::filesystem::path> tracks,
                                                              const BeatGrid& grid, std::uint32_t n,
                                                              std::string_view chart_text,
                                                              const JobProgressFn& progress,
                                                              const LyricListenServices& services);

/** True when a word of the file name without its last extension is voz, vox, lead, vocal, voice
    or vocals and none is fx, bgv, back, bgvs, coro, backs or choir.  [any] */
[[nodiscard]] bool is_vocal_track_name(const std::filesystem::path& file);

/** True unless the whole file name is a percussion track's or holds the word cue, guia, click,
    guide, clique or metronomo.  [any] */
[[nodiscard]] bool is_harmonic_track_name(const std::filesystem::path& file);

/** The first track whose name qualifies as the vocal track.  [any] */
[[nodiscard]] std::optional<std::size_t> find_vocal_track(std::span<const std::filesystem::path> tracks);

/** One step over `tracks` from `position`: the samples of the next harmonic track other than
    `vocal`, advancing `position` past it; none at the end of the list. A track that cannot be
    read, or whose rate is not `rate` (the vocal track's), is left out.  [job] */
[[nodiscard]] std::optional<std::vector<float>> find_harmonic_track(std::span<const std::filesystem::path> tracks,
                                                                    std::size_t& position,
                                                                    const std::filesystem::path& vocal,
                                                                    std::uint32_t rate);

/** The song's parts as the mapping named them: a section's label is the part's name, its
    display name the part's bare name.  [any] */
[[nodiscard]] std::vector<SongPart> parts_from_sections(std::span<const ChartSection> sections);

}  // namespace tavrilen::library
