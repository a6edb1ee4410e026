// A whole set without a stall: the program plays a setlist of generated songs through to its end
// on a real-time dummy JACK server (jackd -R -d dummy -r 44100 -p 128, or without -R where the
// system refuses it), while a musician and two screens use it as on stage:
//
//   the phone        polls the snapshot through the phone remote's HTTP server 5 times a second
//   the page         asks for the full snapshot every 2 s (straight to the host, as the window)
//   the musician     per song: four mixer moves, two section jumps, a key change for the song two
//                    rows on (every other song, prepared in the background), and the song change:
//                    auto-advance at the end, a `select` of the next row from the page (rows 1, 5,
//                    ...) or a `next` from the phone (rows 3, 7, ...); after the auto-advance of
//                    rows 2, 6, ... the phone sends the `next` a musician pressed as the song
//                    ended, naming the row it was pressed on, as a page that had not yet seen the
//                    change would. The first time rows 5, 9, ... play, the page's `select` goes to
//                    a row three back instead (a song asked for again, far from the prepared next
//                    one), and the rows from there on are played again (the ones before it with
//                    their moves).
//
// A twin dummy server in a process of its own runs only a trivial client; the same trivial
// client on our server counts our server's xruns beside it. With --load=N, N child processes spin
// on the processors for the whole set, beside both servers.
//
// Printed: host and phone answer times (p50, p99, max and the answers over 50 and 100 ms) from
// the first song's start on: overall, around song changes (from 3 s before to 2 s after the first
// phone answer that shows the new row), and while a key is prepared (while the preparation's
// thread runs); the `select`s apart (each answers once its song is installed); the slowest
// answers with their commands; how long allocations waited for the heap (a probe thread) and the
// heap trims the program made; the resident size of the process after each song change (2 s
// after it), the songs heard for less than 3 s (skipped), the stops the musician had to undo, the
// commands that failed, xruns ours beside the control's, and the engine's callback time (p99,
// p99.9 and max, when the engine keeps that record).
//
// Run: build/default/bench/bench_set_soak [--songs=N] [--song-seconds=MIN-MAX] [--tracks=N]
// [--load=N] (12 rows of 30-60 s, 8 tracks: 20 songs played, about 16 minutes;
// --song-seconds=12-20 takes about 6).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/remote/remote_state.h"
#include "bench/soak_probes.h"
#include "bench/soak_rig.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "library/host/host.h"
#include "library/host/jobs.h"
#include "library/song/app_config.h"
#include "platform/heap.h"
#include "platform/json/parse.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::bench;
using namespace std::chrono_literals;

struct SoakOptions {
    std::size_t songs = 12;
    double min_s = 30.0;
    double max_s = 60.0;
    std::size_t tracks = 8;
    unsigned load = 0;  // busy child processes
};
SoakOptions g_options;

constexpr auto kPhonePeriod = 200ms;
constexpr auto kPagePeriod = 2s;
constexpr auto kStoppedTooLong = 3s;
constexpr double kChangeBefore_s = 3.0;
constexpr double kChangeAfter_s = 2.0;
constexpr double kRssAfterChange_s = 2.0;
constexpr double kHeardAtLeast_s = 3.0;
constexpr const char* kPin = "246810";

/** One answer: when it was asked and when it came, in seconds from the start of the set.  */
struct Answer {
    double asked = 0;
    double came = 0;
    const char* what = "";  // the command
    [[nodiscard]] double ms() const { return (came - asked) * 1000.0; }
};

/** What the phone last saw.  */
struct PhoneView {
    std::optional<std::uint64_t> row;
    std::string state = "stopped";
    double position = 0;
    double duration = 0;
    std::uint64_t answers = 0;
};

class Soak {
public:
    explicit Soak(fs::path dir) : dir_(std::move(dir)), start_(Clock::now()) { set_probe_epoch(start_); }

    [[nodiscard]] double now_s() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    /** A host call from the page, timed; an error is kept with the command's name.  */
    Result<library::HostReply> host_call(library::Cmd cmd)
    {
        const std::string_view kind = library::kCmdKindNames[cmd.index()];
        const std::string name{kind};
        const double asked = now_s();
        auto reply = library::call_host(*host_, std::move(cmd));
        keep(host_answers_, {asked, now_s(), kind.data()});
        if (!reply) fail(name + ": " + reply.error().message());
        return reply;
    }

    /** A phone command through the remote on a connection of its own (a phone that has been
        idle for a while connects again), timed.  */
    void phone_command(const std::string& body)
    {
        PhoneConnection phone(port, kPin);
        const double asked = now_s();
        auto answer = phone.call(body, 10s);
        keep(phone_answers_, {asked, now_s(), "next"});
        if (!answer) {
            fail("phone " + body + ": no answer");
        } else if (answer->status != 200) {
            fail("phone " + body + ": " + answer->body);
        }
    }

    void fail(std::string text)
    {
        std::lock_guard lock(mutex_);
        failures_.push_back(std::move(text));
    }
    void note(std::string text)
    {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(text));
    }

    [[nodiscard]] PhoneView view() const
    {
        std::lock_guard lock(mutex_);
        return view_;
    }

    /** Forgets the answers so far: the set-up (engine start, first song built) is not the set.  */
    void set_begins()
    {
        std::lock_guard lock(mutex_);
        host_answers_.clear();
        phone_answers_.clear();
    }

    std::vector<SoakSong> songs;
    std::optional<library::Host> host_store;
    library::Host* host_ = nullptr;
    engine::Engine* engine = nullptr;  // set on the host thread at start-up, before any command
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};

    void phone_loop();
    void page_loop();
    void report(double minutes, std::uint64_t ours, std::uint64_t control, bool ours_rt, bool control_rt);

    // What the probes saw, handed over before the report.
    std::vector<Span> key_preparations;
    std::vector<Span> heap_waits;
    std::size_t load = 0;

    // The musician's bookkeeping, read by the report.
    struct Change {
        double at = 0;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        double rss_mib = 0;
    };
    std::vector<Change> changes;
    std::vector<double> heard_s;
    int restarts = 0, jumps = 0, key_changes = 0, mixer_moves = 0, nexts = 0, selects = 0, far_selects = 0;
    std::size_t songs_played = 0;

private:
    void keep(std::vector<Answer>& to, Answer a)
    {
        std::lock_guard lock(mutex_);
        to.push_back(a);
    }
    void take_snapshot_answer(const std::string& body);

    fs::path dir_;
    Clock::time_point start_;
    mutable std::mutex mutex_;
    std::vector<Answer> host_answers_;
    std::vector<Answer> phone_answers_;
    std::vector<std::string> failures_;
    std::vector<std::string> notes_;
    PhoneView view_;
    std::uint64_t cold_rev_ = 0;
};

void Soak::take_snapshot_answer(const std::string& body)
{
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) return;
    const json::Value& data = (*parsed)["data"];
    if (!data.is_object()) return;
    std::lock_guard lock(mutex_);
    ++view_.answers;
    if (data.contains("cold_rev") && data["cold_rev"].is_number_unsigned()) cold_rev_ = data["cold_rev"].get<std::uint64_t>();
    if (data.contains("setlist") && data["setlist"].is_object()) {
        const json::Value& current = data["setlist"]["current"];
        view_.row = current.is_number_unsigned() ? std::optional{current.get<std::uint64_t>()} : std::nullopt;
    }
    if (data.contains("transport") && data["transport"].is_object()) {
        const json::Value& t = data["transport"];
        if (t["state"].is_string()) view_.state = t["state"].get<std::string>();
        if (t["position_s"].is_number()) view_.position = t["position_s"].get<double>();
        if (t["duration_s"].is_number()) view_.duration = t["duration_s"].get<double>();
    }
}

void Soak::phone_loop()
{
    PhoneConnection phone(port, kPin);
    while (!stop) {
        const auto next = Clock::now() + kPhonePeriod;
        std::uint64_t cold = 0;
        {
            std::lock_guard lock(mutex_);
            cold = cold_rev_;
        }
        const double asked = now_s();
        auto answer = phone.call(R"({"cmd":"snapshot","cold":)" + std::to_string(cold) + "}", 10s);
        keep(phone_answers_, {asked, now_s(), "snapshot"});
        if (answer && answer->status == 200) {
            take_snapshot_answer(answer->body);
        } else {
            fail("phone snapshot: " + (answer ? answer->body : std::string("no answer")));
        }
        std::this_thread::sleep_until(next);
    }
}

void Soak::page_loop()
{
    while (!stop) {
        const auto next = Clock::now() + kPagePeriod;
        (void)host_call(library::cmd::Snapshot{});
        while (!stop && Clock::now() < next) std::this_thread::sleep_for(50ms);
    }
}

// ---- figures ------------------------------------------------------------------------------------

double quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

struct Spread {
    std::size_t n = 0;
    double p50 = 0, p99 = 0, max = 0;
    std::size_t over50 = 0, over100 = 0;
};

Spread spread(const std::vector<double>& ms)
{
    Spread out{ms.size(), quantile(ms, 0.50), quantile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end())};
    for (const double m : ms) {
        out.over50 += m > 50.0 ? 1 : 0;
        out.over100 += m > 100.0 ? 1 : 0;
    }
    return out;
}

bool near_change(const Answer& a, const std::vector<Soak::Change>& changes)
{
    return std::any_of(changes.begin(), changes.end(), [&](const Soak::Change& c) {
        return a.came >= c.at - kChangeBefore_s && a.asked <= c.at + kChangeAfter_s;
    });
}

bool during(const Answer& a, const std::vector<Span>& spans)
{
    return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return a.came >= s.from && a.asked <= s.to; });
}

bool is_select(const Answer& a) { return std::strcmp(a.what, "select") == 0; }

/** The answer times in ms of the answers `keep` takes.  */
template <class Keep>
std::vector<double> answer_ms(const std::vector<Answer>& answers, Keep keep)
{
    std::vector<double> out;
    for (const Answer& a : answers) {
        if (keep(a)) out.push_back(a.ms());
    }
    return out;
}

void print_spread(const char* what, const Spread& s)
{
    std::printf("  %-34s %6zu %8.1f %8.1f %8.1f %6zu %6zu\n", what, s.n, s.p50, s.p99, s.max, s.over50, s.over100);
}

/** The spans' count, longest and total, and how many are longer than 50 ms.  */
void print_spans(const char* what, const std::vector<Span>& spans)
{
    double longest = 0, total = 0;
    std::size_t over50 = 0;
    for (const Span& s : spans) {
        const double ms = (s.to - s.from) * 1000.0;
        longest = std::max(longest, ms);
        total += ms;
        over50 += ms > 50.0 ? 1 : 0;
    }
    std::printf("%s: %zu, longest %.1f ms, %zu over 50 ms, %.0f ms in all\n", what, spans.size(), longest, over50, total);
}

/** The slowest answers of one side, with their commands and when they were asked.  */
void print_slowest(const char* side, std::vector<Answer> answers, std::size_t count)
{
    std::sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.ms() > b.ms(); });
    std::printf("  %s:", side);
    for (std::size_t i = 0; i < answers.size() && i < count; ++i) {
        std::printf(" %s@%.1fs=%.0fms", answers[i].what, answers[i].asked, answers[i].ms());
    }
    std::printf("\n");
}

// The engine's own record of its callback times, when this build of the engine keeps one.
void report_callback_time(engine::Engine* engine)
{
#if __has_include("engine/callback_timing.h")
    if (engine != nullptr) {
        const engine::CallbackTimes t = engine::engine_callback_times(*engine);
        const double period = static_cast<double>(std::max<std::uint64_t>(t.period_ns, 1));
        std::printf("engine callback time (us): p99 %.0f, p99.9 %.0f, max %.0f (%.0f%% of the %.0f us period); "
                    "%llu of %llu periods over the period\n",
                    static_cast<double>(t.p99_ns) / 1e3, static_cast<double>(t.p999_ns) / 1e3,
                    static_cast<double>(t.max_ns) / 1e3, 100.0 * static_cast<double>(t.max_ns) / period, period / 1e3,
                    static_cast<unsigned long long>(t.overruns), static_cast<unsigned long long>(t.periods));
        std::printf("%s", engine::describe_callback_times(t).c_str());  // the long periods and what went on then
        return;
    }
#endif
    (void)engine;
    std::printf("engine callback time: not recorded by this engine\n");
}

void Soak::report(double minutes, std::uint64_t ours, std::uint64_t control, bool ours_rt, bool control_rt)
{
    std::lock_guard lock(mutex_);
    std::printf("\nset soak: %zu rows of %.0f-%.0f s, %zu tracks each, %zu songs played, %.1f min; %zu song changes "
                "(%d next, %d select of the next row, %d of a far row, the rest auto-advance), %d jumps, %d key "
                "changes, %d mixer moves\n",
                songs.size(), g_options.min_s, g_options.max_s, g_options.tracks, songs_played, minutes,
                changes.size(), nexts, selects, far_selects, jumps, key_changes, mixer_moves);
    std::printf("answers (ms)                          count      p50      p99      max    >50   >100\n");
    const auto not_select = [](const Answer& a) { return !is_select(a); };
    const auto at_change = [&](const Answer& a) { return !is_select(a) && near_change(a, changes); };
    const auto keying = [&](const Answer& a) { return !is_select(a) && during(a, key_preparations); };
    print_spread("host, all (but select)", spread(answer_ms(host_answers_, not_select)));
    print_spread("host, at song changes", spread(answer_ms(host_answers_, at_change)));
    print_spread("host, while a key is prepared", spread(answer_ms(host_answers_, keying)));
    print_spread("host, select (song installed)", spread(answer_ms(host_answers_, is_select)));
    print_spread("phone, all", spread(answer_ms(phone_answers_, not_select)));
    print_spread("phone, at song changes", spread(answer_ms(phone_answers_, at_change)));
    print_spread("phone, while a key is prepared", spread(answer_ms(phone_answers_, keying)));
    double keyed_s = 0;
    for (const Span& k : key_preparations) keyed_s += k.to - k.from;
    std::string loadavg;
    if (std::ifstream in("/proc/loadavg"); in) std::getline(in, loadavg);
    std::printf("key preparations: %zu, %.0f s in all; load: %zu busy processes of ours on %u processors "
                "(the machine's load average at the end: %s)\n",
                key_preparations.size(), keyed_s, load, std::thread::hardware_concurrency(), loadavg.c_str());
    print_spans("allocations that waited over 5 ms for the heap", heap_waits);
    std::vector<Span> trims = trims_so_far();
    print_spans("heap trims (malloc_trim)", trims);
    std::sort(trims.begin(), trims.end(), [](const Span& a, const Span& b) { return a.to - a.from > b.to - b.from; });
    std::printf("  the longest (at):");
    for (std::size_t i = 0; i < trims.size() && i < 6; ++i) {
        std::printf(" %.0fms@%.1fs", (trims[i].to - trims[i].from) * 1000.0, trims[i].from);
    }
    std::printf("\n");
    std::printf("slowest answers (command@asked):\n");
    print_slowest("host", host_answers_, 6);
    print_slowest("phone", phone_answers_, 6);
    std::printf("song changes (to row, seen at):");
    for (const Change& c : changes) std::printf(" %llu@%.1fs", static_cast<unsigned long long>(c.to + 1), c.at);
    std::printf("\nresident memory (MiB) 2 s after each song change:");
    for (const Change& c : changes) {
        if (c.rss_mib > 0) {
            std::printf(" %llu:%.1f", static_cast<unsigned long long>(c.to + 1), c.rss_mib);
        } else {
            std::printf(" %llu:-", static_cast<unsigned long long>(c.to + 1));
        }
    }
    double first = 0;
    double last = 0;
    for (const Change& c : changes) {
        if (c.rss_mib <= 0) continue;
        if (first == 0) first = c.rss_mib;
        last = c.rss_mib;
    }
    std::printf("\n  growth from the first song change to the last: %+.1f MiB; peak %.1f MiB", last - first,
                self_status_mib("VmHWM"));
    int skipped = 0;
    std::printf("\nsongs heard (s):");
    for (std::size_t r = 0; r < heard_s.size(); ++r) {
        std::printf(" %zu:%.0f", r + 1, heard_s[r]);
        if (heard_s[r] < kHeardAtLeast_s) ++skipped;
    }
    std::printf("\nsongs skipped: %d; stops undone by the musician: %d; failed commands: %zu\n", skipped, restarts,
                failures_.size());
    for (std::size_t i = 0; i < failures_.size() && i < 10; ++i) std::printf("  %s\n", failures_[i].c_str());
    for (const std::string& n : notes_) std::printf("  %s\n", n.c_str());
    std::printf("xruns: ours %llu (server %s), control %llu (server %s)\n", static_cast<unsigned long long>(ours),
                ours_rt ? "-R" : "without -R", static_cast<unsigned long long>(control),
                control_rt ? "-R" : "without -R");
    report_callback_time(engine);
    std::fflush(stdout);
}

// ---- the musician --------------------------------------------------------------------------------

std::string expect_of(const SoakSong& s) { return "\"expect\":\"" + s.name + "\""; }

/** The musician's moves during song `row`, at fractions of its length; each runs once per
    playing of the row (`done`, by row; a far `select` plays rows again, their moves with them).  */
void play_song_moves(Soak& soak, std::size_t row, const PhoneView& v, std::vector<std::vector<bool>>& all_done,
                     std::vector<bool>& far_selected)
{
    if (v.state != "playing" || v.duration <= 0) return;
    std::vector<bool>& done = all_done[row];
    const SoakSong& song = soak.songs[row];
    const double at = v.position / v.duration;
    const std::size_t n = soak.songs.size();
    auto once = [&](std::size_t i, double frac) {
        if (done[i] || at < frac) return false;
        done[i] = true;
        return true;
    };
    for (std::size_t i = 0; i < 4; ++i) {
        if (!once(i, 0.15 + 0.2 * static_cast<double>(i))) continue;
        const float volume = (row + i) % 2 == 0 ? 0.7F : 0.9F;
        (void)soak.host_call(library::cmd::SetTrack{(row + i) % g_options.tracks, volume, std::nullopt, std::nullopt,
                                                    std::nullopt});
        ++soak.mixer_moves;
    }
    if (once(4, 0.25)) {
        (void)soak.host_call(library::cmd::JumpToSection{std::min(song.section_at(v.position) + 1, song.sections)});
        ++soak.jumps;
    }
    if (once(5, 0.50)) {
        (void)soak.host_call(library::cmd::JumpToSection{std::max<std::uint32_t>(song.section_at(v.position) - 1, 1)});
        ++soak.jumps;
    }
    if (row % 2 == 0 && row + 2 < n && once(6, 0.40)) {
        const auto semitones = static_cast<std::int8_t>(row % 4 == 0 ? 1 : -1);
        (void)soak.host_call(library::cmd::SetTranspose{row + 2, semitones});
        ++soak.key_changes;
    }
    if (row % 4 == 1 && row >= 4 && !far_selected[row] && once(7, 0.60)) {
        // A song asked for again: the row three back, far from the prepared next one.
        // The rows before this one are played again with their moves; this one keeps its own, so
        // that a view that has not yet seen the change does not move on from it a second time.
        far_selected[row] = true;
        const std::size_t far = row - 3;
        for (std::size_t r = far; r < row; ++r) std::fill(all_done[r].begin(), all_done[r].end(), false);
        if (soak.host_call(library::cmd::Select{far, soak.songs[far].name})) (void)soak.host_call(library::cmd::Play{});
        ++soak.far_selects;
        return;
    }
    if (row + 1 < n && once(7, 0.60)) {
        if (row % 4 == 1) {
            // The setlist's play button: the row, then play.
            if (soak.host_call(library::cmd::Select{row + 1, soak.songs[row + 1].name})) {
                (void)soak.host_call(library::cmd::Play{});
            }
            ++soak.selects;
        } else if (row % 4 == 3) {
            soak.phone_command(R"({"cmd":"next","from":)" + std::to_string(row) + "," + expect_of(song) + "}");
            ++soak.nexts;
        }
    }
}

/** Plays the set from its first row to the end of its last; false when it could not start.  */
bool run_set(Soak& soak, benchmark::State& state)
{
    const std::size_t n = soak.songs.size();
    (void)soak.host_call(library::cmd::SetlistNew{"Soak"});
    for (const SoakSong& s : soak.songs) (void)soak.host_call(library::cmd::SetlistAdd{s.name});
    (void)soak.host_call(library::cmd::SetAutoAdvance{true});
    if (!soak.host_call(library::cmd::Select{0, soak.songs[0].name}) || !soak.host_call(library::cmd::Play{})) {
        state.SkipWithError("the first song did not start");
        return false;
    }
    soak.set_begins();
    soak.heard_s.assign(n, 0.0);
    std::vector<std::vector<bool>> done(n, std::vector<bool>(8, false));
    std::vector<bool> far_selected(n, false);
    soak.songs_played = 1;
    std::optional<std::uint64_t> row;
    bool last_played = false;
    double last_tick = soak.now_s();
    double not_playing_since = last_tick;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t rss_due = kNone;  // the change whose resident size is still to be read
    double limit_s = 120.0;
    for (const SoakSong& s : soak.songs) limit_s += 2.0 * s.seconds;
    for (std::size_t r = 5; r < n; r += 4) {
        for (std::size_t again = r - 3; again <= r; ++again) limit_s += 2.0 * soak.songs[again].seconds;
    }
    while (soak.now_s() < limit_s) {
        std::this_thread::sleep_for(50ms);
        const PhoneView v = soak.view();
        const double now = soak.now_s();
        const double step = now - last_tick;
        last_tick = now;
        if (v.row != row && v.row && row) {
            soak.changes.push_back({now, *row, *v.row, 0});
            ++soak.songs_played;
            rss_due = soak.changes.size() - 1;
            // A `next` pressed on the song that just ended, from a page that had not seen the change.
            if (*row % 4 == 2 && *v.row == *row + 1) {
                soak.phone_command(R"({"cmd":"next","from":)" + std::to_string(*row) + "," +
                                   expect_of(soak.songs[*row]) + "}");
                ++soak.nexts;
            }
        }
        row = v.row;
        if (rss_due != kNone && now >= soak.changes[rss_due].at + kRssAfterChange_s) {
            soak.changes[rss_due].rss_mib = self_status_mib("VmRSS");
            rss_due = kNone;
        }
        if (!row || *row >= n) continue;
        if (v.state == "playing") {
            soak.heard_s[*row] += step;
            not_playing_since = now;
            last_played = *row == n - 1;
            play_song_moves(soak, *row, v, done, far_selected);
            not_playing_since = soak.now_s();  // a stop is timed from after the musician's own moves
        } else if (last_played && *row == n - 1) {
            break;  // the last song ended
        } else if (now - not_playing_since > std::chrono::duration<double>(kStoppedTooLong).count()) {
            (void)soak.host_call(library::cmd::Play{});
            ++soak.restarts;
            soak.note("song " + std::to_string(*row + 1) + " stood stopped at " + std::to_string(v.position) +
                      " s: play sent");
            not_playing_since = now;
        }
    }
    if (rss_due != kNone) soak.changes[rss_due].rss_mib = self_status_mib("VmRSS");
    return true;
}

fs::path make_temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void BM_SetSoak(benchmark::State& state)
{
    ControlTwin control("bench_set_soak");  // first: a process of its own, before this one holds any JACK client
    if (!control.ready()) {
        state.SkipWithError(("control server: " + control.why()).c_str());
        return;
    }
    SoakServer ours;
    if (!ours.available()) {
        state.SkipWithError(("server: " + ours.server->why()).c_str());
        return;
    }
    XrunCounter counter(ours.server->name());
    if (!counter.ok()) {
        state.SkipWithError(("counter: " + counter.why()).c_str());
        return;
    }
    const fs::path dir = make_temp_dir();
    ::setenv("APPDATA", (dir / "appdata").c_str(), 1);
    ::setenv("JACK_DEFAULT_SERVER", ours.server->name().c_str(), 1);
    ::unsetenv("TAVRILEN_VIRTUAL_DEVICES");

    Soak soak(dir);
    for (std::size_t i = 0; i < g_options.songs; ++i) {
        const double spanned = g_options.songs > 1 ? static_cast<double>((i * 7) % g_options.songs) /
                                                         static_cast<double>(g_options.songs - 1)
                                                   : 0.0;
        char name[32];
        std::snprintf(name, sizeof name, "Musica %02zu", i + 1);
        soak.songs.push_back(write_soak_song(dir / "songs" / name, name,
                                             g_options.min_s + spanned * (g_options.max_s - g_options.min_s),
                                             g_options.tracks, i));
    }
    library::AppConfig cfg;
    cfg.root = dir / "songs";
    cfg.engine = engine::settings_for_master(
        engine::InterfaceProfile{"JACK (" + ours.server->name() + ")", engine::Backend::Asio, 30, 0.0});
    if (!library::save_config(cfg, dir / "config.json")) std::abort();

    library::HostOptions o;
    o.config_path = dir / "config.json";
    o.setlists_dir = dir / "setlists";
    o.auto_setup = false;
    o.after_start = [&soak](library::HostState& s) { soak.engine = s.engine.get(); };
    auto spawned = library::spawn_host(std::move(o));
    if (!spawned) std::abort();
    soak.host_store = std::move(*spawned);
    auto shared_host = std::make_shared<library::Host>(*soak.host_store);
    soak.host_ = shared_host.get();

    app::RemoteOptions options;
    options.settings_file = dir / "remoto.json";
    options.first_port = static_cast<std::uint16_t>(20000 + ::getpid() % 20000);
    options.adapters = [] { return std::vector<app::AdapterAddress>{{"Wi-Fi", "192.168.0.10"}}; };
    auto remote = app::remote_init(shared_host, nullptr, options);
    {
        std::lock_guard lock(remote->settings_mutex);
        remote->settings.pin = kPin;
    }
    soak.port = app::remote_apply(remote, true, false, false).port.value_or(0);
    (void)soak.host_call(library::cmd::ClearMessages{});  // answered after the start-up hook ran
    if (soak.port == 0 || soak.engine == nullptr) {
        state.SkipWithError(soak.engine == nullptr ? "the engine did not start" : "the remote did not start");
        return;
    }

    for (auto _ : state) {
        const BusyLoad load(g_options.load);
        const HeapProbe heap_probe;
        const ThreadWatch key_watch(std::string(library::kPrepJob.thread_name).substr(0, 15));  // as the system keeps it
        const std::uint64_t ours_before = counter.xruns();
        const std::uint64_t control_before = control.xruns();
        std::thread phone([&] { soak.phone_loop(); });
        std::thread page([&] { soak.page_loop(); });
        const double began = soak.now_s();
        const bool played = run_set(soak, state);
        const double minutes = (soak.now_s() - began) / 60.0;
        soak.stop = true;
        phone.join();
        page.join();
        if (!played) break;
        soak.key_preparations = key_watch.spans();
        soak.heap_waits = heap_probe.waits();
        soak.load = load.size();
        const std::uint64_t ours_xruns = counter.xruns() - ours_before;
        const std::uint64_t control_xruns = control.xruns() - control_before;
        soak.report(minutes, ours_xruns, control_xruns, ours.realtime, control.realtime());
        state.counters["xruns_ours"] = static_cast<double>(ours_xruns);
        state.counters["xruns_control"] = static_cast<double>(control_xruns);
        state.counters["changes"] = static_cast<double>(soak.changes.size());
    }
    (void)app::remote_apply(remote, false, false, false);
    remote.reset();
    soak.host_ = nullptr;
    shared_host.reset();
    soak.host_store.reset();  // the host thread stops its engine and ends
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_SetSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/** Takes this program's own flags out of argv; false on a malformed one.  */
bool take_flags(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--songs=", 0) == 0) {
            g_options.songs = std::max(2, std::atoi(a.c_str() + 8));
        } else if (a.rfind("--load=", 0) == 0) {
            g_options.load = static_cast<unsigned>(std::max(0, std::atoi(a.c_str() + 7)));
        } else if (a.rfind("--tracks=", 0) == 0) {
            g_options.tracks = std::max(2, std::atoi(a.c_str() + 9));
        } else if (a.rfind("--song-seconds=", 0) == 0) {
            if (std::sscanf(a.c_str() + 15, "%lf-%lf", &g_options.min_s, &g_options.max_s) != 2 ||
                g_options.min_s < 8 || g_options.max_s < g_options.min_s) {
                std::fprintf(stderr, "--song-seconds=MIN-MAX (MIN at least 8)\n");
                return false;
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], kControlFlag) == 0) return run_control_process();
    if (!take_flags(argc, argv)) return 2;
    tavrilen::platform::set_program_heap_policy();  // the heap as the program sets it
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
