// Section lyrics typed by the user (letra.json).  [host]
#include <algorithm>
#include <string>

#include "library/host/cmds_mixer.h"
#include "library/song/custom_lyrics.h"

namespace tavrilen::library {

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
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
