/*
 * Renders the missing prepared copies of a song's tracks on worker threads and words the key and
 * tempo change for the user. run_key_preparation fills a Shared with the pending tracks and
 * settings before any thread starts; the workers then take tracks by index, and render_one picks
 * the render for each. The renders are handed the frame counter that the job thread polls for its
 * percent. Results are read only after all workers are joined.
 */
#include "library/stems/key_preparation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/callback_timing.h"
#include "engine/reader.h"
#include "library/song/prepared.h"
#include "library/stems/track_render.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Compared with whole words of the file name, so each plural or variant needs its own entry.
constexpr std::array<std::string_view, 17> kVocalWords{
    "bv",    "voz",   "vox",   "bvs",   "back",  "coro",  "lead",   "vozes",    "vocal",
    "voice", "backs", "coral", "choir", "tenor", "vocals", "soprano", "contralto"};

constexpr std::string_view kMinus = "\u2212";

bool is_vocal_track(std::string_view file_name)
{
    for (const auto& w : file_name_words(file_name)) {
        if (std::find(kVocalWords.begin(), kVocalWords.end(), w) != kVocalWords.end()) return true;
    }
    return false;
}

/** What the workers share for one job.  */
struct Shared {
    // Set before the first worker starts and not changed afterwards, so the workers read it
    // without the lock.
    std::vector<SongTrack> pending;
    double speed = 1.0;
    std::int8_t transpose = 0;
    const platform::StretcherFactory* make_stretcher = nullptr;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::mutex lock;  // guards running, for the poll's wake-up
    std::condition_variable finished;
    // Raised by the job thread before each start and lowered by the worker as it ends; the polling
    // loop runs until it is 0.
    std::size_t running = 0;
};

/** One pending track through the render its class takes.  */
Result<void> render_one(Shared& sh, const SongTrack& track, std::int8_t semitones, const fs::path& target)
{
    // At a changed tempo, only VS tracks that are not percussion take the transposing render.
    // Percussion in VS is just retimed, and tracks outside VS are tried as clicks first. At an
    // unchanged tempo every track takes the transposing render.
    const bool pitched = track.role.is_vs() && !is_percussion_track(track.file);
    const bool vocal = is_vocal_track(track.file);
    if (is_unchanged_tempo(sh.speed) || pitched) {
        return transpose_track_file(track.path, target, semitones, sh.speed, vocal, sh.done, *sh.make_stretcher);
    }
    if (track.role.is_vs()) return retime_track_file(track.path, target, sh.speed, sh.done);
    auto handled = retime_click_file(track.path, target, sh.speed, sh.done);
    if (!handled) return std::move(handled).error();
    // False is not an error: the track was declined as clicks, so it falls through to the ordinary
    // retiming.
    if (*handled) return ok();
    return retime_track_file(track.path, target, sh.speed, sh.done);
}

Result<void> preparation_worker(Shared& sh)
{
    for (;;) {
        // The atomic step gives each index to one worker. It runs past the end of the list once
        // for each worker that finishes, which is harmless.
        const std::uint64_t i = sh.next.fetch_add(1);
        if (i >= sh.pending.size()) return ok();
        const SongTrack& track = sh.pending[static_cast<std::size_t>(i)];
        const std::int8_t semitones = track_semitones(track, sh.transpose);
        auto target = prepared_file_path(track.path, semitones, sh.speed);
        if (!target) return Error{"nao consegui ler '" + track.file + "'"};
        if (auto r = render_one(sh, track, semitones, *target); !r) {
            return std::move(r).error().wrap("faixa '" + track.file + "'");
        }
    }
}

std::uint64_t total_frames(const std::vector<SongTrack>& pending)
{
    std::uint64_t total = 0;
    for (const SongTrack& t : pending) {
        auto reader = engine::open_reader(t.path);
        // A file that cannot be opened, or whose length is unknown, counts as one frame; here it
        // only makes the percent less exact.
        total += reader ? reader->frames().value_or(1) : 1;
    }
    return total;
}

}  // namespace

std::string key_label(std::int8_t semitones)
{
    if (semitones == 0) return "tom original";
    const std::string sign = semitones > 0 ? "+" : std::string(kMinus);
    // Two semitones make one tone, so odd counts end in a half: 3 gives "+1½ tons", -1 gives "−½
    // tom". The plural starts above one tone.
    const auto a = static_cast<unsigned>(std::abs(static_cast<int>(semitones)));
    std::string number;
    if (a == 1) {
        number = "\u00BD";
    } else if (a % 2 == 1) {
        number = std::to_string((a - 1) / 2) + "\u00BD";
    } else {
        number = std::to_string(a / 2);
    }
    return sign + number + " " + (a <= 2 ? "tom" : "tons");
}

std::string tempo_label(double factor, std::optional<double> bpm)
{
    if (bpm) {
        const double x = factor * *bpm;
        const double whole = std::round(x);
        // 119.96 reads "120 BPM" and 119.9 reads "119.9 BPM". Values this close to a whole number
        // are gone before the next line, so the decimal shown there is not 0.
        if (std::fabs(x - whole) <= 0.05) return fmt::format("{:.0f} BPM", whole);
        return fmt::format("{:.1f} BPM", std::round(x * 10.0) / 10.0);
    }
    if (is_unchanged_tempo(factor)) return "andamento original";
    // The sign is the change's, not the rounded number's: 0.996 is a little slower, "-0%".
    const double change = (factor - 1.0) * 100.0;
    return fmt::format("{}{:.0f}%", change < 0.0 ? "-" : "+", std::round(std::fabs(change)));
}

std::string key_tempo_label(const Song& song)
{
    std::optional<double> bpm;
    // In 6/8 a grid bpm of 132 is shown as 66, before the speed factor is applied.
    if (song.map.grid) bpm = song.map.grid->beats_per_bar == 6 ? song.map.grid->bpm / 2.0 : song.map.grid->bpm;
    const bool tempo = !is_unchanged_tempo(song.speed);
    if (song.transpose != 0) {
        if (!tempo) return key_label(song.transpose);
        return key_label(song.transpose) + " e " + tempo_label(song.speed, bpm);
    }
    return tempo ? tempo_label(song.speed, bpm) : "tom original";
}

std::size_t preparation_worker_count(unsigned processors, std::size_t pending)
{
    // 1 or 2 processors give one worker, 4 give three, 8 give four; with 8 processors and two
    // pending tracks the result is 2.
    const std::size_t n = processors == 0 ? 2 : std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, 4);
    return std::min(n, pending);
}

Error err_preparation_died() { return Error{"a preparacao parou de repente"}; }

Result<std::uint32_t> run_key_preparation(const Song& song, const JobProgressFn& progress,
                                          const PreparationSetup& setup)
{
    Shared sh;
    sh.pending = pending_renders(song);
    if (sh.pending.empty()) return 0U;
    const engine::ActivityScope preparing(engine::Activity::KeyPreparation);

    const fs::path folder = prepared_cache_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar " + platform::path_text(folder));

    const std::uint64_t total = total_frames(sh.pending);
    sh.speed = song.speed;
    sh.transpose = song.transpose;
    // Only a pointer is kept; setup outlives the workers because they are joined before this
    // function returns.
    sh.make_stretcher = &setup.make_stretcher;
    const unsigned processors = setup.processors != 0 ? setup.processors : std::thread::hardware_concurrency();
    const std::size_t workers = preparation_worker_count(processors, sh.pending.size());
    const std::string stage = "Preparando (" + key_tempo_label(song) + ")";

    // Each worker's result; empty when its body stopped without one.
    std::vector<std::optional<Result<void>>> results(workers);
    std::optional<Error> start_failure;
    {
        std::vector<std::jthread> threads;  // joined when this scope ends, however it ends
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                // Inside the try, so that a system_error from the hook takes the same path as a
                // failed thread start.
                if (setup.before_worker_start) setup.before_worker_start(w);
                {
                    const std::lock_guard lock(sh.lock);
                    // Counted before the thread exists: a worker that ends at once would otherwise
                    // lower the count below zero, and it is unsigned.
                    ++sh.running;
                }
                try {
                    threads.emplace_back([&sh, &results, w] {
                        try {
                            // Each worker writes only its own slot and the vector is not resized,
                            // so no lock is needed.
                            results[w].emplace(preparation_worker(sh));
                        } catch (...) {
                            // No result: reported as a worker that died.
                        }
                        // Reached after an exception too; without this the count would stay above
                        // 0 and the job would poll for ever.
                        const std::lock_guard lock(sh.lock);
                        --sh.running;
                        sh.finished.notify_all();
                    });
                } catch (...) {
                    // The thread did not start, so nobody else will take back its count.
                    const std::lock_guard lock(sh.lock);
                    --sh.running;
                    throw;
                }
            } catch (const std::system_error& e) {
                start_failure = Error{e.code().message()}.wrap("nao consegui iniciar a preparacao");
                // The workers already started finish the list; nothing more is taken from it.
                break;
            }
        }
        std::unique_lock lock(sh.lock);
        while (sh.running > 0) {
            // Released while progress runs, so that a slow callback does not hold up workers that
            // are ending.
            lock.unlock();
            // 150000 of 200000 frames give 75. The cap keeps 100 from showing while a worker still
            // runs, and the max avoids dividing by zero.
            const float percent = std::min(static_cast<float>(sh.done.load()) /
                                               static_cast<float>(std::max<std::uint64_t>(total, 1)) * 100.0F,
                                           99.0F);
            if (progress) progress(stage, percent);
            lock.lock();
            // The condition is tested under the lock, so a worker that ended during the progress
            // call is noticed at once instead of after a full interval.
            sh.finished.wait_for(lock, setup.poll_interval, [&] { return sh.running == 0; });
        }
    }
    // Must come before the loop: workers that were never started have empty results, which would
    // be reported as a worker that died.
    if (start_failure) return *start_failure;
    for (auto& r : results) {
        if (!r) return err_preparation_died();
        if (!*r) return std::move(*r).error();
    }
    return static_cast<std::uint32_t>(sh.pending.size());
}

}  // namespace tavrilen::library
