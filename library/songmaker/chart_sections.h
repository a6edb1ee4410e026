// Rebuilding the parts of a song that already has a bar grid from a chord chart: the chart is
// kept as "cifra.txt", its parts are heard against the song's tracks, and the guides are spoken
// again when the program made them (or the folder holds "Guia PT.wav"); otherwise a leading
// intro part is folded into the next part so the recorded guide still fits. The song document is
// changed in one read-modify-write under the song-document lock, so a mixer save made meanwhile
// is kept.  [job]
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/analysis/song_parts.h"
#include "library/songmaker/song_preparation.h"
#include "platform/result.h"

namespace tavrilen::library {

/** With at least two parts, a first part of kind "Intro" or "Início" at bar 0 is removed and
    the next part extended back to bar 0.  [any] */
void drop_leading_intro(std::vector<SongPart>& parts);

/** The sections of the song in `folder` rebuilt from `chart`; returns the messages for the
    user. Errors: the document's read error, "esta musica ainda nao tem grade de compassos:
    detecte o clique na aba Arranjo primeiro", "nao consegui ler as faixas da musica", "nao
    consegui gravar a cifra na pasta da musica" (with the cause), the listener's error (without a
    listener: kNoLyricListener), a guide file that cannot be written, the document's write
    error.  [job] */
[[nodiscard]] Result<std::vector<std::string>> sections_from_chart_job(const std::filesystem::path& folder,
                                                                       const std::string& chart,
                                                                       const JobProgressFn& job,
                                                                       const LyricListener& listen_lyrics,
                                                                       const std::filesystem::path& voice_cache);

}  // namespace tavrilen::library
