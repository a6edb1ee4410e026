// The companion lyrics records: the live lyrics state and the whole song's lyrics, with the
// Portuguese keys the lyrics display reads. The host fills them for the command "lyrics"; the
// reply encoders write them inside {"type","data"} and the phone remote's lyrics feed writes them
// bare. The row record LyricsSection comes from the lyric feed. Every optional value is written as null; a section row carries "linhas" only inside a
// whole song (see app/codec/lyrics_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/charts/lyric_feed.h"

namespace tavrilen::library {

/** One part of the lyrics as the chord chart gives it.  */
struct LyricsPart {
    std::string nome;
    std::string tipo;
    std::vector<std::string> linhas;
    friend bool operator==(const LyricsPart&, const LyricsPart&) = default;
};

/** The live state: where the band is in the current song.  */
struct LyricsState {
    std::optional<std::string> musica_id;
    std::optional<std::string> musica;
    std::optional<std::string> versao;          // changes when the lyric content changes
    std::optional<std::string> versao_arranjo;  // changes when the played timeline changes
    std::string estado = "parado";              // "tocando", "pausado" or "parado"
    double posicao_s = 0.0;
    double duracao_s = 0.0;
    std::optional<LyricsSection> secao_atual;
    std::optional<LyricsSection> proxima_secao;
    friend bool operator==(const LyricsState&, const LyricsState&) = default;
};

/** The whole song's lyrics.  */
struct LyricsSong {
    std::optional<std::string> musica_id;
    std::optional<std::string> musica;
    std::optional<std::string> versao;
    std::optional<std::string> versao_arranjo;
    std::optional<std::string> tom_cifra;       // the chart's key; none without a chart
    std::int8_t transposicao = 0;               // semitones
    double andamento = 0.0;                     // tempo factor, 1.0 the recorded tempo
    bool tem_letra = false;                     // the chart carries lyric lines
    bool sincronizada = false;                  // the timeline of sections is known
    std::vector<LyricsSection> arranjo;         // the played timeline, in playing order
    std::vector<LyricsPart> partes;             // the chart's parts, in chart order
    friend bool operator==(const LyricsSong&, const LyricsSong&) = default;
};

}  // namespace tavrilen::library
