/*
 * Turns one audio file into a new song folder of separated tracks. The handler validates the
 * request against the host state and starts the job, which works only on its own copy of the
 * inputs and on the shared progress cell. The job fills a work folder and renames it as its last
 * step on disk, so every file of the song must be in there by then. Its report is turned into one
 * log line by separation_message.
 */
#include "library/host/cmds_separation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "library/song/text_trim.h"
#include "library/songmaker/song_preparation.h"
#include "library/stems/separation.h"
#include "library/stems/stem_names.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

/** Trims white space, then the double quotes at both ends (a path pasted with quotes).  */
std::string clean_input_path(const std::string& raw)
{
    // White space is trimmed once, before the quotes, so blanks inside the quotes stay part of the
    // path.
    std::string_view v = trim_white_space(raw);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
}

/** Moves `from` to `to` in one step, failing when anything exists at `to` meanwhile.  */
Result<void> rename_no_replace(const fs::path& from, const fs::path& to)
{
    // The kernel checks and renames in one step. A plain rename would silently replace an empty
    // folder standing at `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return Error{std::strerror(errno)};
    }
    return {};
}

}  // namespace

HostOutcome handle_cmd(HostState& s, cmd::SeparateStems& c)
{
    if (s.separation_job) return Error{"ja estou separando uma musica: espere terminar"};
    if (!s.config.root) return Error{"escolha primeiro a pasta das musicas (aba Biblioteca)"};
    const fs::path root = *s.config.root;
    const std::string input = clean_input_path(c.input);
    std::error_code ec;
    // With an error code the test does not throw: a folder, or a path that cannot be examined, is
    // answered like a missing file.
    if (input.empty() || !fs::is_regular_file(input, ec)) return Error{"nao encontrei o arquivo '" + input + "'"};
    // A name that cleaning empties, such as " ?*: ", falls back to the input's file name. That can
    // be empty too, for a file called "...", hence the second check.
    std::string name = clean_file_name(trim_white_space(c.name.value_or("")));
    if (name.empty()) name = song_name_from_path(input);
    if (name.empty()) return Error{"dê um nome para a musica"};
    const fs::path final_folder = root / name;
    // symlink_status does not follow links, so even a dangling link counts as a taken name. An
    // error other than "no such file" also refuses instead of passing for a free name.
    if (fs::symlink_status(final_folder, ec).type() != fs::file_type::not_found || (ec && ec != std::errc::no_such_file_or_directory)) {
        return Error{"ja existe uma musica chamada '" + name + "' na biblioteca: escolha outro nome"};
    }
    // A sibling of the final folder, since a rename cannot cross file systems.
    const fs::path work_folder = root / (".separando - " + name);
    fs::remove_all(work_folder, ec);  // a left-over of an interrupted run; failures ignored

    // Filled by position, so the order must match the struct's fields. The request's
    // no_click_guide is inverted here.
    SeparationJobInputs inputs{input,       work_folder,       final_folder, c.best, c.simple, c.keys_live,
                               !c.no_click_guide, c.meter == Meter::six_eight, c.chart, s.speech_loader};
    Result<Job<SeparationReport>> job = start_job<SeparationReport>(
        kSeparationJob.thread_name, name, std::nullopt,
        [inputs](JobProgressCell& progress) { return separation_job_main(inputs, progress); });
    if (!job) return std::move(job).error();
    s.separation_job = std::move(*job);
    return HostReply{ReplyOk{}};
}

Result<SeparationReport> separation_job_main(const SeparationJobInputs& in, JobProgressCell& progress)
{
    const JobProgressFn report = [&progress](const std::string& stage, float percent) {
        set_job_progress(progress, stage, percent);
    };
    // The removal's error is dropped so that the first failure is the one reported.
    const auto fail = [&](const Error& e) -> Result<SeparationReport> {
        std::error_code ec;
        fs::remove_all(in.work_folder, ec);
        return Error{e.message()};
    };
    Result<SeparationResult> separated =
        run_stem_separation(in.input, in.work_folder, report, in.best, in.simple, in.keys_live);
    if (!separated) return fail(separated.error());
    std::vector<fs::path> files = separated->kept_files;
    std::vector<std::string> notes = separated->stem_notes;
    if (in.click_guide) {
        Result<PrepareOutcome> prepared = prepare_from_chart(in.work_folder, report, in.six_eight, in.chart,
                                                             analysis_services(in.speech_loader));
        if (!prepared) {
            notes.push_back("nao consegui criar o clique e a guia: " + prepared.error().message());
        } else {
            for (const std::string& f : prepared->files) files.push_back(in.work_folder / f);
            notes.push_back("clique e guia criados (" + platform::join_texts(prepared->messages, "; ") + ")");
        }
    }
    // Both renames to the library and clean-up depend on this being last: before it a failure can
    // delete the work folder, after it nothing is left to undo.
    if (Result<void> moved = rename_no_replace(in.work_folder, in.final_folder); !moved) {
        return fail(moved.error().wrap("nao consegui mover as faixas para a biblioteca"));
    }
    SeparationReport out;
    // These paths still point into the work folder, which has just been renamed, so only their
    // names may be used: "Voz.wav" gives "Voz".
    for (const fs::path& f : files) {
        if (f.has_filename()) out.tracks.push_back(f.stem().string());
    }
    out.missing = separated->silent_stems;
    out.notes = std::move(notes);
    return out;
}

std::string separation_message(const std::string& name, const SeparationReport& report)
{
    // Silent stems come first, then one " Obs.: " per note; with neither, the line ends after the
    // track list.
    std::string tail;
    if (!report.missing.empty()) tail += " Nao encontrei: " + platform::join_texts(report.missing, ", ") + ".";
    for (const std::string& note : report.notes) tail += " Obs.: " + note + ".";
    return "Separacao pronta: '" + name + "' com " + std::to_string(report.tracks.size()) + " faixas (" +
           platform::join_texts(report.tracks, ", ") + ")." + tail;
}

}  // namespace tavrilen::library
