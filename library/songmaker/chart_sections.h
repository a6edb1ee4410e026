// Rebuilding the parts of a song that already has a bar grid from a chord chart: the chart is
// kept as "cifra.txt", its parts are heard against the song's tracks, and the guides are spoken
// again when the program made them (or the folder holds "Guia PT.wav"); otherwise a leading
// intro part is folded into the next part so the recorded guide still fits. The song document is
// changed in one read-modify-write under the song-document lock, so a mixer save made meanwhile
// is kept.
//
// The job runs in three steps: keep_chart reads what the song has and keeps the chart,
// hear_chart_parts (chart_listening.h) hears the parts, lay_chart_parts lays them on the song.
// Drivers that know the parts skip the hearing.  [job]
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/song/job_progress.h"
#include "library/song/song_map.h"
#include "library/songmaker/song_preparation.h"
#include "platform/result.h"

namespace tavrilen::library {

/** With at least two parts, a first part of kind "Intro" or "Início" at bar 0 is removed and
    the next part extended back to bar 0.  [any] */
void drop_leading_intro(std::vector<SongPart>& parts);

/** What the chart job knows of a song before hearing it.  */
struct ChartSong {
    BeatGrid grid;
    std::vector<std::filesystem::path> tracks;  // the instrument tracks
    std::uint64_t length = 0;                   // frames of the longest track
    std::uint32_t bars = 0;
    bool made_by_app = false;                   // the song map was made by the program
};

/** The song in `folder` as the chart job reads it, with `chart` kept as "cifra.txt". Errors: the
    document's read error, "esta musica ainda nao tem grade de compassos: detecte o clique na aba
    Arranjo primeiro", "nao consegui ler as faixas da musica", "nao consegui gravar a cifra na
    pasta da musica" (with the cause).  [job] */
[[nodiscard]] Result<ChartSong> keep_chart(const std::filesystem::path& folder, const std::string& chart);

/** Lays `parts` on the song as its sections (guides spoken again or the intro folded, see the
    file comment); returns the messages for the user. Errors: a guide file that cannot be
    written, the document's read or write error.  [job] */
[[nodiscard]] Result<std::vector<std::string>> lay_chart_parts(const std::filesystem::path& folder,
                                                               const ChartSong& song, std::vector<SongPart> parts,
                                                               const JobProgressFn& job,
                                                               const std::filesystem::path& voice_cache);

/** The sections of the song in `folder` rebuilt from `chart`, heard with
    `services.speech_loader`, guides from `services.voice_cache`; returns the messages for the
    user. Errors: keep_chart's, the listening's, lay_chart_parts'.  [job] */
[[nodiscard]] Result<std::vector<std::string>> sections_from_chart_job(const std::filesystem::path& folder,
                                                                       const std::string& chart,
                                                                       const JobProgressFn& job,
                                                                       const PrepareServices& services);

}  // namespace tavrilen::library
