// Section analysis in the cloud: the song's click and guide go up as one zip, the job is asked
// about until it is done, failed or too late, and its result goes to the page untouched. Each
// call packs in a private work folder of its own, so two analyses never share one.
#include <thread>

#include "app/cloud/bodies.h"
#include "app/cloud/query.h"
#include "app/cloud/section_zip.h"
#include "app/cloud/session.h"
#include "app/cloud/work_folder.h"
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {

namespace {

constexpr std::string_view kNoJob = "a nuvem não abriu o pedido";
constexpr std::string_view kNotHeard = "a nuvem não conseguiu escutar a guia";
constexpr std::string_view kTooLate = "a nuvem está demorando demais: tente de novo mais tarde";

/** Builds the archive in a work folder that is gone again when this returns.  */
Result<std::string> pack(const std::filesystem::path& song_folder, const std::vector<std::string>& files,
                         std::uint64_t cap)
{
    auto work = WorkFolder::make("tavril-secoes");
    if (!work) return std::move(work).error();
    return build_sections_zip(files, song_folder, work->path(), cap);
}

/** A GET whose success body is read as JSON; cloud_error's text or the reading failure.  */
Result<json::Value> get_json(const CloudApp& app, const CloudAuth& auth, const std::string& path)
{
    return json_answer(app.agent().send(authorized_get(auth, path)));
}

}  // namespace

JobState read_job_state(const json::Value& answer)
{
    JobState state;
    if (!answer.is_object()) return state;
    const auto status = answer.find("status");
    if (status == answer.end() || !status->is_string()) return state;
    if (*status == "done") {
        state.kind = JobState::Kind::done;
    } else if (*status == "failed") {
        state.kind = JobState::Kind::failed;
        const auto error = answer.find("error");
        state.error = error != answer.end() && error->is_string() ? error->get<std::string>() : std::string(kNotHeard);
    }
    return state;
}

Result<json::Value> cloud_sections(const CloudApp& app, const CloudAuth& auth, const std::string& name,
                                   const std::string& root, const std::vector<std::string>& files)
{
    if (!is_song_folder_name(name)) return Error{"música inválida: " + name};
    auto archive = pack(std::filesystem::path(root) / name, files, app.settings.sections_zip_cap);
    if (!archive) return std::move(archive).error();
    if (archive->size() > app.settings.sections_zip_cap) return Error{std::string(kSectionsTooLarge)};

    Request create = authorized_post(auth, "/sections?name=" + encode_path_segment(name));
    create.bytes_body(std::move(*archive), "application/zip");
    auto job = json_answer(app.agent().send(std::move(create)));
    if (!job) return std::move(job).error();
    const auto id = job->is_object() ? job->find("id") : job->end();
    if (!job->is_object() || id == job->end() || !id->is_string()) return Error{std::string(kNoJob)};
    const std::string job_path = "/jobs/" + encode_path_segment(id->get<std::string>());
    const auto deadline = std::chrono::steady_clock::now() + app.settings.sections_deadline;

    for (;;) {
        std::this_thread::sleep_for(app.settings.sections_poll);
        auto answer = get_json(app, auth, job_path);
        if (!answer) return std::move(answer).error();
        // The state counts before the clock: a late "done" still brings the result.
        const JobState state = read_job_state(*answer);
        if (state.kind == JobState::Kind::failed) return Error{state.error};
        if (state.kind == JobState::Kind::done) return get_json(app, auth, job_path + "/result");
        if (std::chrono::steady_clock::now() > deadline) return Error{std::string(kTooLate)};
    }
}

Result<json::Value> cloud_jobs(const CloudApp& app)
{
    auto auth = require_session(app);
    if (!auth) return std::move(auth).error();
    return get_json(app, *auth, "/jobs");
}

}  // namespace tavrilen::app::cloud
