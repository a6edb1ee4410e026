// The lyrics feed for the companion display: the live state and the whole song.  [host]
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/charts/chart_lyrics.h"
#include "library/charts/lyric_feed.h"
#include "library/host/cmds_mixer.h"
#include "library/host/song_lyrics.h"
#include "library/song/custom_lyrics.h"
#include "library/song/song_library.h"

namespace tavrilen::library {

namespace {

// A missing engine and a transport that is neither playing nor paused both read as "parado", so
// callers need no engine check of their own.
std::string play_state(const HostState& s)
{
    if (!s.engine) return "parado";
    if (transport_is_playing(*s.engine)) return "tocando";
    if (transport_is_paused(*s.engine)) return "pausado";
    return "parado";
}

/** The timeline spans of an arranged song and the rate they count in; none for a whole song.  */
struct Spans {
    std::vector<SectionSpan> spans;
    std::uint32_t rate = 0;
};

// Copies the plan's timeline entries into segments and joins them into spans. No value means the
// song has no arrangement, which both replies use to leave out their timeline fields.
std::optional<Spans> arranged_spans(const LoadedSong& loaded)
{
    if (!loaded.arranged) return std::nullopt;
    const ArrangedPlan& plan = *loaded.arranged;
    std::vector<TimelineSegment> segments;
    segments.reserve(plan.timeline.entries.size());
    for (const TimelineEntry& e : plan.timeline.entries) {
        // A held entry loops only while the timeline's own loop is on.
        segments.push_back({e.start, e.end, e.at, e.section, e.hold && plan.timeline.loop});
    }
    return Spans{section_spans(segments), plan.engine_rate};
}

// Fills in what is known without an engine first, the song's identity and versions, then the
// position, sections and duration. The rows built here carry no lyric lines; those travel in the
// whole-song reply.
LyricsState state_reply(HostState& s, const Song& song, const LoadedSong& loaded)
{
    LyricsState out;
    out.estado = play_state(s);
    const SongLyricsCache& lyrics = song_lyrics(s, song);
    out.musica_id = lyrics.song_id;
    out.musica = song.name;
    out.versao = lyrics.fingerprint;
    const std::optional<Spans> spans = arranged_spans(loaded);
    std::vector<LyricsSection> rows;
    if (spans) {
        out.versao_arranjo = spans_fingerprint(spans->spans);
        rows = lyric_rows(spans->spans, song.map.sections, spans->rate, nullptr);
    }
    // With no engine there is no position to place, so the section, position and duration fields
    // keep their defaults.
    if (!s.engine) return out;

    engine::Engine& e = *s.engine;
    // Read once, so that the current section and the position in seconds describe the same moment.
    const std::uint64_t p = e.transport->position.load();
    const std::optional<std::size_t> current = spans ? current_span(spans->spans, p) : std::nullopt;
    if (current) {
        // There is one row per span in the same order, so the span's index also fits the rows. On
        // the last span the next section stays unset.
        out.secao_atual = rows[*current];
        if (*current + 1 < rows.size()) out.proxima_secao = rows[*current + 1];
    }
    out.posicao_s = e.sample_rate > 0 ? round_to_ms(static_cast<double>(p) / e.sample_rate) : 0.0;

    // The engine's song duration is the fallback. When a timeline is set and an opened device has
    // a rate, its frames count instead: 529200 frames at 44100 Hz give 12.0 s.
    double duration = engine::song_duration_s(e);
    const std::optional<std::uint64_t> plan_frames = engine::timeline_frames(*e.transport);
    const std::vector<engine::OpenedDevice> devices = engine::opened_devices(e);
    if (plan_frames && !devices.empty() && devices.front().sample_rate != 0) {
        duration = static_cast<double>(*plan_frames) / devices.front().sample_rate;
    }
    out.duracao_s = round_to_ms(duration);
    return out;
}

// Without a chart the key and the parts keep their defaults, while the song's identity, transpose
// and speed are still sent.
LyricsSong song_reply(HostState& s, const Song& song, const LoadedSong& loaded)
{
    LyricsSong out;
    const SongLyricsCache& lyrics = song_lyrics(s, song);
    out.musica_id = lyrics.song_id;
    out.musica = song.name;
    out.versao = lyrics.fingerprint;
    if (lyrics.chart) {
        out.tom_cifra = lyrics.chart->key;
        out.tem_letra = chart_has_lyrics(*lyrics.chart);
        // A long chart has many blocks and few kinds: each kind's role key is worked out once.
        std::map<std::string_view, std::string> roles;
        out.partes.reserve(lyrics.chart->blocks.size());
        for (const ChartBlock& block : lyrics.chart->blocks) {
            // The map's keys are views of text the blocks refer to, so the chart must not change
            // while this loop runs.
            auto role = roles.find(block.kind);
            if (role == roles.end()) role = roles.emplace(block.kind, section_role_key(block.kind)).first;
            out.partes.push_back({block.name, role->second, block_lines(block)});
        }
    }
    out.transposicao = song.transpose;
    out.andamento = song.speed;
    if (const std::optional<Spans> spans = arranged_spans(loaded)) {
        // The same fingerprint as in the state reply, so a client can tell whether the arrangement
        // it holds is still the one being played.
        out.versao_arranjo = spans_fingerprint(spans->spans);
        out.sincronizada = true;
        out.arranjo = lyric_rows(spans->spans, song.map.sections, spans->rate, &lyrics.lines);
    }
    return out;
}

}  // namespace

// Having no song is not an error: the answer is an empty record of the kind asked for, and the
// short one still tells the play state. A song is looked up only when one is loaded, so the
// replies below can dereference it.
HostOutcome handle_cmd(HostState& s, cmd::Lyrics& c)
{
    const Song* song = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (song == nullptr) {
        if (c.full) return HostReply{LyricsSong{}};
        LyricsState empty;
        empty.estado = play_state(s);
        return HostReply{empty};
    }
    if (c.full) return HostReply{song_reply(s, *song, *s.player->loaded)};
    return HostReply{state_reply(s, *song, *s.player->loaded)};
}

}  // namespace tavrilen::library
