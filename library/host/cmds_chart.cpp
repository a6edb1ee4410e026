// The song's chord chart (cifra.txt) and the section lyrics typed by the user (letra.json).  [host]
#include <algorithm>
#include <string>

#include "library/charts/chart.h"
#include "library/charts/chart_lyrics.h"
#include "library/host/cmds_mixer.h"
#include "library/host/song_lyrics.h"
#include "library/song/custom_lyrics.h"
#include "platform/atomic_file.h"

namespace tavrilen::library {

HostOutcome handle_cmd(HostState& s, cmd::SetChartText& c)
{
    const Song* song = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (song == nullptr) return Error{"nenhuma musica carregada"};
    if (auto fits = check_pasted_chart(c.text); !fits) return std::move(fits).error();
    Chart chart = parse_chart(c.text);
    if (!chart_has_lyrics(chart)) return Error{"nao achei letra no texto colado"};
    // The text is kept exactly as pasted; a reader sees the old chart or the new one, never a part.
    if (auto written = platform::write_file_atomic(song->folder / kChartFileName, c.text); !written) {
        return Error{"nao consegui gravar a cifra: " + written.error().message()};
    }
    keep_song_chart(s, song->folder, c.text, std::move(chart));
    forget_song_lyrics(s);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetSectionLyrics& c)
{
    const Song* song = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (song == nullptr) return Error{"nenhuma musica carregada"};
    const auto& sections = song->map.sections;
    const auto section =
        std::find_if(sections.begin(), sections.end(), [&](const Section& x) { return x.id == c.section; });
    if (section == sections.end()) return Error{"esta secao nao existe mais"};

    CustomLyrics lyrics = read_custom_lyrics(song->folder);
    set_custom_section(lyrics, *section, c.text);
    if (auto written = write_custom_lyrics(song->folder, lyrics); !written) {
        return Error{"nao consegui gravar a letra: " + written.error().message()};
    }
    forget_song_lyrics(s);
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
