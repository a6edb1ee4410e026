// Sections from the spoken guide: `auto_map` starts the job "escuta-do-guia" on the loaded song,
// and `apply_auto_outcome` stores what it built (or why it built nothing) in the song's document;
// `apply_auto_map` stores an outcome computed elsewhere.  [host]
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "library/analysis/auto_sections.h"
#include "library/analysis/guide_sections.h"
#include "library/host/cmds_mixer.h"
#include "library/host/library.h"
#include "library/song/arranged.h"
#include "library/song/song_edits.h"
#include "library/songmaker/chart_listening.h"
#include "library/speech/speech_model.h"
#include "library/speech/whisper/whisper_model.h"
#include "library/stems/model_files.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

/** The job's work: the model found (or fetched from `url`, empty for the model server), then
    the guide heard.  */
Result<AutoOutcome> guide_job_main(const Song& song, std::uint64_t frames, JobProgressCell& progress,
                                   const SpeechLoader& fake, const std::string& url)
{
    // Stays empty when a fake loader is given, as no model file is looked for then. The model is
    // sought before the tracks are examined, so a failed fetch ends the job even for a song
    // without a guide.
    std::string model_path;
    SpeechLoader loader = fake;
    if (!loader) {
        if (std::optional<fs::path> found = find_speech_model()) {
            model_path = found->string();
        } else {
            // Holds progress by reference, which is enough because the fetch finishes before this
            // function returns.
            const JobProgressFn report = [&progress](const std::string& stage, float percent) {
                set_job_progress(progress, stage, percent);
            };
            ModelSpec spec = speech_model_spec();
            if (!url.empty()) spec.url = url;
            auto fetched = ensure_model_file(spec, report);
            if (!fetched) return std::move(fetched).error();
            model_path = fetched->string();
        }
        // Assigned only once a model path is known. A fake loader skips this whole block, download
        // included.
        loader = [](const std::string& path) { return load_speech_model(path); };
    }
    // Clears the stage and percentage left by the download, so that the listening does not appear
    // under them.
    set_job_progress(progress, "", 0.0F);
    return sections_from_guide(song.tracks, frames, model_path, default_guide_listening(std::move(loader)));
}

// Makes the library and the player's list match the document just written. The open row is read
// first because both are rebuilt below, and it is opened again only if the saved song is the
// loaded one; otherwise the user's current song is left alone.
void refresh_after_save(HostState& s, bool for_loaded_song)
{
    const std::optional<std::size_t> row = for_loaded_song ? current_song_row(s) : std::nullopt;
    reload_library(s);
    rebuild_player_list(s);
    if (row) (void)open_setlist_row(s, *row);
}

}  // namespace

// Checks the request, then hands the job its own copy of the song. The reply only means that the
// job has started; the result comes later through apply_auto_outcome.
HostOutcome handle_cmd(HostState& s, cmd::AutoMap& c)
{
    // The mixer lock and a playing transport were refused by the dispatcher's guards.
    if (s.listen_job) return Error{"ja estou escutando o guia de uma musica: espere terminar"};
    const Song* current = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    if (current == nullptr) return Error{"nenhuma musica carregada"};
    // A copy, because the job goes on while the user may open another song or the player's list
    // may be rebuilt.
    Song song = *current;
    if (!c.force && !song.map.sections.empty()) {
        return Error{"esta musica ja tem secoes; apague-as antes de pedir para o app montar de novo"};
    }
    // A start the user did not ask for fetches nothing after a failed fetch: the failure was said
    // once, and the model is tried again when the user asks or its file turns up.
    if (c.unasked && !s.speech_loader && speech_model_fetch_failed()) {
        return Error{"o modelo de voz do guia nao esta neste computador e o download falhou: so tento de novo "
                     "quando voce pedir ou quando o arquivo estiver no lugar"};
    }
    // frames, name and folder are taken before the call below moves song into the lambda. The
    // order in which arguments are evaluated is not fixed, so reading them inside that call could
    // find a song already moved from.
    const std::uint64_t frames = song_frames(song);
    const std::string name = song.name;
    const fs::path folder = song.folder;
    auto job = start_job<AutoOutcome>(
        std::string(kListenJob.thread_name), name, folder,
        [song = std::move(song), frames, fake = s.speech_loader, url = s.speech_model_url](JobProgressCell& progress) {
            return guide_job_main(song, frames, progress, fake, url);
        });
    if (!job) return std::move(job).error();
    // While this is set, further requests are refused, so one song at a time is listened to.
    s.listen_job = std::move(*job);
    return HostReply{ReplyOk{}};
}

// Stores an outcome without running a job. Problems met while storing it go to the host's
// messages, not into the reply, which is an error only when the song is not found.
HostOutcome handle_cmd(HostState& s, cmd::ApplyAutoMap& c)
{
    const Song* song = s.library ? entry_by_name(s.library->songs, c.song) : nullptr;
    if (song == nullptr) return Error{"essa musica nao esta na biblioteca"};
    // Name and folder are copied because apply_auto_outcome reloads the library that song points
    // into.
    const std::string name = song->name;
    const fs::path folder = entry_folder(*song);
    apply_auto_outcome(s, name, folder, std::move(c.outcome));
    return HostReply{ReplyOk{}};
}

// Writes a job's result into the song's document. An outcome without sections is stored as well,
// with its reason; only an error leaves the document untouched, so auto_tried is not set after,
// say, a failed model download.
void apply_auto_outcome(HostState& s, const std::string& name, const fs::path& folder, Result<AutoOutcome> result)
{
    if (!result) {
        log_host_message(s, name + ": nao consegui escutar o guia: " + result.error().message());
        return;
    }
    const Song* current = s.player && s.player->loaded ? current_entry(*s.player) : nullptr;
    // The folder is compared because another song may have been opened since the job started.
    const bool for_loaded_song = current != nullptr && paths_equal(current->folder, folder);
    if (for_loaded_song) {
        // Done before the document is read and rewritten, and before the song is reopened, so that
        // unsaved mixer changes are not lost. A failure is reported but does not hold back the
        // result.
        if (auto saved = save_current_mix(*s.player, s.vs_master); !saved) {
            log_host_message(s, "nao consegui guardar a mix da musica: " + saved.error().message());
        }
    }
    {
        std::lock_guard lock(song_document_lock());
        auto cfg = read_song_config(folder);
        if (!cfg) {
            log_host_message(s, name + ": " + cfg.error().message());
            return;
        }
        if (auto* none = std::get_if<NoDynamicOutcome>(&*result)) {
            // Sections are counted in bars of the stored grid, so a new grid under existing
            // sections would shift them. It is taken only when there are none.
            if (cfg->map.sections.empty() && none->grid) cfg->map.grid = none->grid;
            cfg->map.auto_tried = true;
            cfg->map.no_dynamic = none->reason;
            log_host_message(s, name + ": esta multitrack nao possui sessoes dinamicas (" + none->reason + ").");
        } else {
            auto& built = std::get<BuiltOutcome>(*result);
            SongMap map = std::move(built.map);
            // For a song not made by the app the opening section is folded into the next and the
            // cues are dropped: Início at bar 0 for 1 bar and Verso at bar 1 for 3 become Verso at
            // bar 0 for 4.
            if (!cfg->map.made_by_app) {
                merge_inicio_section(map);
                map.cues.pt.clear();
                map.cues.en.clear();
            }
            map.auto_tried = true;
            map.no_dynamic.reset();
            // The song's own setting wins over the built map's: a stored 2 stays 2 even if the
            // outcome says 4. It has to be copied before cfg->map is overwritten on the next line.
            map.cue_lead_beats = cfg->map.cue_lead_beats;
            cfg->map = std::move(map);
            // Indexing creates a default entry for a track the document does not list yet; for a
            // listed one only the role changes.
            for (const RoleChange& change : built.role_changes) cfg->tracks[change.file].role = change.role;
            for (const std::string& note : built.notes) log_host_message(s, name + ": " + note);
        }
        if (auto written = write_song_config(folder, *cfg); !written) {
            log_host_message(s, name + ": nao consegui gravar o resultado: " + written.error().message());
            return;
        }
    }
    // Called after the document lock is released, and only when the write succeeded.
    refresh_after_save(s, for_loaded_song);
}

}  // namespace tavrilen::library
