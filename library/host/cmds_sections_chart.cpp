// Sections from a chord chart: the command checks the request and starts the job
// "secoes-pela-cifra" on the song loaded in the player.  [host]
#include <string>

#include "library/charts/chart.h"
#include "library/charts/chart_lyrics.h"
#include "library/host/cmds_mixer.h"
#include "library/host/dispatch.h"
#include "library/host/song_chart.h"
#include "library/host/song_lyrics.h"
#include "library/song/text_trim.h"
#include "library/songmaker/chart_sections.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

/** The job's work: the chart heard against the song's tracks and made into sections.  */
Result<std::vector<std::string>> chart_job_main(const fs::path& folder, const std::string& chart,
                                                const SpeechLoader& fake, JobProgressCell& progress)
{
    const JobProgressFn report = [&progress](const std::string& stage, float percent) {
        set_job_progress(progress, stage, percent);
    };
    return sections_from_chart_job(folder, chart, report, analysis_services(fake));
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::SectionsFromChart& c)
{
    // The mixer lock and a playing transport were refused by the dispatcher's guards.
    if (s.chart_job) return Error{"ja estou montando as secoes de uma musica: espere terminar"};
    const Song* current = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (current == nullptr) return Error{"nenhuma musica carregada"};
    const Song song = *current;

    std::string chart;
    bool has_lyrics = false;
    if (c.chart && !is_blank(*c.chart)) {
        if (auto fits = check_pasted_chart(*c.chart); !fits) return std::move(fits).error();
        chart = *c.chart;  // unchanged, leading blank lines included
        has_lyrics = chart_has_lyrics(parse_chart(chart));
    } else {
        // The stored chart as the cache holds it: a long one is not parsed again here.
        const SongChart& stored = song_chart(s, song.folder);
        if (stored.reading) return Error{std::string(kChartStillReading)};
        if (stored.refusal) return Error{*stored.refusal};
        if (!stored.text || !stored.is_text) return Error{"cole a cifra ou a letra da musica"};
        chart = *stored.text;
        has_lyrics = chart_has_lyrics(*stored.chart);
    }
    if (!has_lyrics) return Error{"nao achei letra no texto colado: cole a cifra ou a letra inteira"};

    auto job = start_job<std::vector<std::string>>(
        std::string(kChartJob.thread_name), song.name, song.folder,
        [folder = song.folder, chart = std::move(chart), fake = s.speech_loader](JobProgressCell& progress) {
            return chart_job_main(folder, chart, fake, progress);
        });
    if (!job) return std::move(job).error();
    s.chart_job = std::move(*job);
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
