// Chord-chart texts for the benchmarks, generated to a size: a realistic mix of lines, short
// stanzas, stanzas that share a line, and a chart of section headers alone.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace tavrilen::bench {

/** Headers, chord lines over lyric lines, tablature, remarks and blank lines, in turn, until the
    text holds `bytes`.  */
inline std::string mixed_chart(std::size_t bytes)
{
    static const char* const kPieces[] = {
        "[Verso {}]\n", "  G        D/F#     Em7(9)\n", "Eu te louvo, Senhor, com todo o meu ser {}\n",
        "C9    Am7   D4  D\n", "Tua graça me alcançou (me alcançou) {}\n", "\n", "Refrão 2x\n",
        "E|-----0-----3---|\n", "Santo, santo, santo é o Senhor {}\n", "Capotraste na 2ª casa\n", "\n",
    };
    std::string out = "Tom: G\n";
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        std::string piece = kPieces[i % std::size(kPieces)];
        if (const auto at = piece.find("{}"); at != std::string::npos) piece.replace(at, 2, std::to_string(i / 40));
        out += piece;
    }
    return out;
}

inline std::string short_stanzas(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += "linha " + std::to_string(i % 7) + " do louvor\nsegunda linha " + std::to_string(i % 5) + "\n\n";
    }
    return out;
}

/** Stanzas without headers sharing the line "Santo, santo, santo" until the text holds `bytes`
    (or `count` of them): 0 the same stanza each time, 1 the shared line and a line of the
    stanza's own, 2 the shared line three times and then the own line.  */
inline std::string shared_line_stanzas(std::size_t count, int variant, std::size_t bytes = 0)
{
    std::string out;
    for (std::size_t i = 0; bytes > 0 ? out.size() < bytes : i < count; ++i) {
        const std::string own = "linha numero " + std::to_string(i) + " do louvor\n";
        if (variant == 0) out += "Santo, santo, santo\nDigno é o Cordeiro\n\n";
        if (variant == 1) out += "Santo, santo, santo\n" + own + "\n";
        if (variant == 2) out += "Santo, santo, santo\nSanto, santo, santo\nSanto, santo, santo\n" + own + "\n";
    }
    return out;
}

/** Section headers alone, each of its own ("[Parte 1]", "[Parte 2]" ...), until the text holds
    `bytes`: every line is a block.  */
inline std::string header_lines(std::size_t bytes)
{
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += "[Parte " + std::to_string(i) + "]\n";
    return out;
}

}  // namespace tavrilen::bench
