/*
 * Gives an existing song new sections taken from a chord chart. keep_chart gathers the grid,
 * tracks and length into a ChartSong, which the hearing and lay_chart_parts then work from. The
 * song document is read at the start and again just before it is changed, and the slow work
 * happens between the two without the lock.
 */
#include "library/songmaker/chart_sections.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/reader.h"
#include "library/song/arrangement.h"
#include "library/song/song_config.h"
#include "library/song/song_edits.h"
#include "library/songmaker/chart_listening.h"
#include "library/songmaker/guide_recording.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

/** Frames per beat of the grid.  */
double frames_per_beat(const BeatGrid& grid) { return static_cast<double>(grid.sample_rate) * 60.0 / grid.bpm; }

}  // namespace

void drop_leading_intro(std::vector<SongPart>& parts)
{
    if (parts.size() < 2) return;
    const SongPart& first = parts.front();
    // An intro that starts later than bar 0 is left alone, since only a leading one can be folded
    // into the part after it.
    if ((first.base_name != "Intro" && first.base_name != "Início") || first.start_bar != 0) return;
    parts.erase(parts.begin());
    // The old start must be added before it is reset. A part at bar 4 with 8 bars becomes one at
    // bar 0 with 12, so its end stays at bar 12.
    parts.front().bars += parts.front().start_bar;
    parts.front().start_bar = 0;
}

Result<ChartSong> keep_chart(const fs::path& folder, const std::string& chart)
{
    auto cfg = read_song_config(folder);
    if (!cfg) return std::move(cfg).error();
    if (!cfg->map.grid) {
        return Error{"esta musica ainda nao tem grade de compassos: detecte o clique na aba Arranjo primeiro"};
    }
    ChartSong song;
    song.grid = *cfg->map.grid;
    song.made_by_app = cfg->map.made_by_app;

    auto tracks = list_instrument_tracks(folder);
    if (!tracks) return std::move(tracks).error();
    song.tracks = std::move(*tracks);
    std::optional<std::uint64_t> length;
    for (const fs::path& t : song.tracks) {
        auto reader = engine::open_reader(t);
        // A track that cannot be opened or does not know its length is passed over; the job fails
        // only when no track gives a length.
        if (!reader) continue;
        if (auto frames = reader->frames()) length = std::max(length.value_or(0), *frames);
    }
    if (!length) return Error{"nao consegui ler as faixas da musica"};
    song.length = *length;

    // At 120 beats a minute and 44,100 Hz a beat is 22,050 frames, so a bar of four is 88,200.
    const double bar_frames = static_cast<double>(song.grid.beats_per_bar) * frames_per_beat(song.grid);
    song.bars = song_bar_count(song.length, song.grid.first_beat, bar_frames);

    // Saved last, so a song without a grid or readable tracks keeps the chart file it had.
    if (auto saved = write_atomic(folder / "cifra.txt", chart); !saved) {
        return std::move(saved).error().wrap("nao consegui gravar a cifra na pasta da musica");
    }
    return song;
}

Result<std::vector<std::string>> lay_chart_parts(const fs::path& folder, const ChartSong& song,
                                                 std::vector<SongPart> parts, const JobProgressFn& job,
                                                 const fs::path& voice_cache)
{
    const BeatGrid& grid = song.grid;
    std::error_code ec;
    // With an error code, exists reports a failed lookup as false instead of throwing.
    const bool rerecord = song.made_by_app || fs::exists(folder / kGuidePtFile, ec);
    if (!rerecord) drop_leading_intro(parts);
    // Must follow the intro folding: sections and parts are matched by index when the guides are
    // recorded.
    const std::vector<Section> sections = number_sections(parts);
    std::vector<std::string> names;
    for (const SongPart& p : parts) names.push_back(p.name);
    std::vector<std::string> messages{std::to_string(parts.size()) + " partes montadas pela cifra (" +
                                      platform::join_texts(names, ", ") + ")"};

    // Stays empty when the recorded guide is kept, and then replaces the cues stored in the
    // document.
    CueSet cues;
    if (rerecord) {
        const GuideTiming timing{song.length, grid.first_beat, frames_per_beat(grid), grid.beats_per_bar == 6};
        auto guides = record_guides(folder, timing, grid, parts, sections, job, messages, voice_cache);
        if (!guides) return std::move(guides).error();
        messages.emplace_back("a guia agora fala o nome de cada parte");
        cues = CueSet{std::move(guides->cues_pt), std::move(guides->cues_en)};
    } else {
        messages.emplace_back("a guia gravada desta musica nao foi mudada");
    }

    {
        std::lock_guard lock(song_document_lock());
        // Reads the document afresh inside the lock, because the copy keep_chart read may be out
        // of date after the hearing and recording.
        auto now = read_song_config(folder);
        if (!now) return std::move(now).error();
        SongMap& map = now->map;
        map.sections = sections;
        // The old arrangements were built on the old sections. They are cleared and the original
        // one is ensured only after the new sections are in place, and `active` returns to 0
        // because its old index may no longer exist.
        map.arrangements.clear();
        ensure_original_arrangement(map);
        map.active = 0;
        map.auto_tried = true;
        map.no_dynamic.reset();
        map.cues = std::move(cues);
        if (auto written = write_song_config(folder, *now); !written) return std::move(written).error();
    }
    set_job_progress(job, "Pronto", 100);
    return messages;
}

Result<std::vector<std::string>> sections_from_chart_job(const fs::path& folder, const std::string& chart,
                                                         const JobProgressFn& job, const PrepareServices& services)
{
    auto song = keep_chart(folder, chart);
    if (!song) return std::move(song).error();
    auto heard = hear_chart_parts(song->tracks, song->grid, song->bars, chart, job, services.speech_loader);
    if (!heard) return std::move(heard).error();
    return lay_chart_parts(folder, *song, std::move(*heard), job, services.voice_cache);
}

}  // namespace tavrilen::library
