#include "library/songmaker/chart_sections.h"

#include <algorithm>
#include <mutex>

#include "engine/reader.h"
#include "library/song/arrangement.h"
#include "library/song/song_config.h"
#include "library/song/song_edits.h"
#include "library/songmaker/guide_recording.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

void drop_leading_intro(std::vector<SongPart>& parts)
{
    if (parts.size() < 2) return;
    const SongPart& first = parts.front();
    if ((first.base_name != "Intro" && first.base_name != "Início") || first.start_bar != 0) return;
    parts.erase(parts.begin());
    parts.front().bars += parts.front().start_bar;
    parts.front().start_bar = 0;
}

Result<std::vector<std::string>> sections_from_chart_job(const fs::path& folder, const std::string& chart,
                                                         const JobProgressFn& job, const LyricListener& listen_lyrics,
                                                         const fs::path& voice_cache)
{
    auto cfg = read_song_config(folder);
    if (!cfg) return std::move(cfg).error();
    if (!cfg->map.grid) {
        return Error{"esta musica ainda nao tem grade de compassos: detecte o clique na aba Arranjo primeiro"};
    }
    const BeatGrid grid = *cfg->map.grid;

    auto tracks = list_instrument_tracks(folder);
    if (!tracks) return std::move(tracks).error();
    std::optional<std::uint64_t> length;
    for (const fs::path& t : *tracks) {
        auto reader = engine::open_reader(t);
        if (!reader) continue;
        if (auto frames = reader->frames()) length = std::max(length.value_or(0), *frames);
    }
    if (!length) return Error{"nao consegui ler as faixas da musica"};

    const double spb = static_cast<double>(grid.sample_rate) * 60.0 / grid.bpm;
    const std::uint32_t bars =
        song_bar_count(*length, grid.first_beat, static_cast<double>(grid.beats_per_bar) * spb);

    if (auto saved = write_atomic(folder / "cifra.txt", chart); !saved) {
        return std::move(saved).error().wrap("nao consegui gravar a cifra na pasta da musica");
    }
    if (!listen_lyrics) return Error{std::string(kNoLyricListener)};
    auto heard = listen_lyrics(*tracks, grid, bars, chart, job);
    if (!heard) return std::move(heard).error();
    std::vector<SongPart> parts = std::move(*heard);

    std::error_code ec;
    const bool rerecord = cfg->map.made_by_app || fs::exists(folder / kGuidePtFile, ec);
    if (!rerecord) drop_leading_intro(parts);
    const std::vector<Section> sections = number_sections(parts);
    std::vector<std::string> names;
    for (const SongPart& p : parts) names.push_back(p.name);
    std::vector<std::string> messages{std::to_string(parts.size()) + " partes montadas pela cifra (" +
                                      platform::join_texts(names, ", ") + ")"};

    CueSet cues;
    if (rerecord) {
        const GuideTiming timing{*length, grid.first_beat, spb, grid.beats_per_bar == 6};
        auto guides = record_guides(folder, timing, grid, parts, sections, job, messages, voice_cache);
        if (!guides) return std::move(guides).error();
        messages.emplace_back("a guia agora fala o nome de cada parte");
        cues = CueSet{std::move(guides->cues_pt), std::move(guides->cues_en)};
    } else {
        messages.emplace_back("a guia gravada desta musica nao foi mudada");
    }

    {
        std::lock_guard lock(song_document_lock());
        auto now = read_song_config(folder);
        if (!now) return std::move(now).error();
        SongMap& map = now->map;
        map.sections = sections;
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

}  // namespace tavrilen::library
