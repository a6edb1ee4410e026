// The lyrics feed for the companion display: the live state and the whole song.  [host]
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/cmds_lyrics_rows.h"
#include "library/host/cmds_mixer.h"
#include "library/song/custom_lyrics.h"
#include "library/song/song_library.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

inline constexpr std::string_view kChartFileName = "cifra.txt";

std::string play_state(const HostState& s)
{
    if (!s.engine) return "parado";
    if (transport_is_playing(*s.engine)) return "tocando";
    if (transport_is_paused(*s.engine)) return "pausado";
    return "parado";
}

std::optional<std::string> read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

/** What the feed knows of the song's lyrics: its id, the version and the lines per section.
    The chart's own blocks, key and lyric test come with the chart parser; until then a chart
    only counts in the version and every section's lines are the typed ones.  */
struct SongLyricsView {
    std::string id;
    std::string version;
    std::map<std::uint32_t, std::vector<std::string>> lines;
};

SongLyricsView song_lyrics_view(const Song& song)
{
    const std::optional<std::string> chart = read_text(song.folder / kChartFileName);
    const CustomLyrics custom = read_custom_lyrics(song.folder);
    std::map<std::uint32_t, std::vector<std::string>> chart_lines;
    for (const Section& section : song.map.sections) chart_lines[section.id];
    SongLyricsView view;
    view.id = song_id(song.folder);
    view.version = lyrics_fingerprint(chart, custom, song.map.sections);
    view.lines = merge_custom_lyrics(chart_lines, custom, song.map.sections).lines;
    return view;
}

/** The timeline spans of an arranged song and the rate they count in; none for a whole song.  */
struct Spans {
    std::vector<SectionSpan> spans;
    std::uint32_t rate = 0;
};

std::optional<Spans> arranged_spans(const LoadedSong& loaded)
{
    if (!loaded.arranged) return std::nullopt;
    const ArrangedPlan& plan = *loaded.arranged;
    return Spans{section_spans(plan.timeline.entries, plan.timeline.loop), plan.engine_rate};
}

LyricsState state_reply(HostState& s, const Song& song, const LoadedSong& loaded)
{
    LyricsState out;
    out.estado = play_state(s);
    const SongLyricsView view = song_lyrics_view(song);
    out.musica_id = view.id;
    out.musica = song.name;
    out.versao = view.version;
    const std::optional<Spans> spans = arranged_spans(loaded);
    std::vector<LyricsSection> rows;
    if (spans) {
        out.versao_arranjo = spans_fingerprint(spans->spans);
        rows = lyric_rows(spans->spans, song.map.sections, spans->rate, nullptr);
    }
    if (!s.engine) return out;

    engine::Engine& e = *s.engine;
    const std::uint64_t p = e.transport->position.load();
    const std::optional<std::size_t> current = spans ? current_span(spans->spans, p) : std::nullopt;
    if (current) {
        out.secao_atual = rows[*current];
        if (*current + 1 < rows.size()) out.proxima_secao = rows[*current + 1];
    }
    out.posicao_s = e.sample_rate > 0 ? round_to_ms(static_cast<double>(p) / e.sample_rate) : 0.0;

    double duration = engine::song_duration_s(e);
    const std::optional<std::uint64_t> plan_frames = engine::timeline_frames(*e.transport);
    const std::vector<engine::OpenedDevice> devices = engine::opened_devices(e);
    if (plan_frames && !devices.empty() && devices.front().sample_rate != 0) {
        duration = static_cast<double>(*plan_frames) / devices.front().sample_rate;
    }
    out.duracao_s = round_to_ms(duration);
    return out;
}

LyricsSong song_reply(const Song& song, const LoadedSong& loaded)
{
    LyricsSong out;
    const SongLyricsView view = song_lyrics_view(song);
    out.musica_id = view.id;
    out.musica = song.name;
    out.versao = view.version;
    out.transposicao = song.transpose;
    out.andamento = song.speed;
    if (const std::optional<Spans> spans = arranged_spans(loaded)) {
        out.versao_arranjo = spans_fingerprint(spans->spans);
        out.sincronizada = true;
        out.arranjo = lyric_rows(spans->spans, song.map.sections, spans->rate, &view.lines);
    }
    return out;
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::Lyrics& c)
{
    const Song* song = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (song == nullptr) {
        if (c.full) return HostReply{LyricsSong{}};
        LyricsState empty;
        empty.estado = play_state(s);
        return HostReply{empty};
    }
    if (c.full) return HostReply{song_reply(*song, *s.player->loaded)};
    return HostReply{state_reply(s, *song, *s.player->loaded)};
}

}  // namespace tavrilen::library
