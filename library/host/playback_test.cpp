// The host with a running engine on a virtual device: loading, auto-advance through a setlist,
// live jumps in the engine, mix saving around song changes and shutdown, the preload back-off,
// and the snapshot of a playing song.
#include <gtest/gtest.h>

#include <thread>

#include "engine/song_control.h"
#include "engine/transport.h"
#include "library/host/build_snapshot.h"
#include "library/host/dispatch.h"
#include "library/host/host.h"
#include "library/host/live.h"
#include "library/host/testing/host_fixtures.h"
#include "library/host/tick.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;

// One bar of the test map in frames: 2 s at 44100 Hz.
constexpr std::uint64_t kBar = 88200;

// Gives -1 when the document cannot be read or lacks the track, a value that no gain expected by
// these tests can match.
float stored_volume(const fs::path& folder, const std::string& file)
{
    auto cfg = read_song_config(folder);
    if (!cfg || !cfg->tracks.contains(file)) return -1.0F;
    return cfg->tracks.at(file).volume;
}

// Strips and tracks share their positions, so the index of the matching file name is also the
// index of its strip. A song must be loaded; a name that is not among its tracks gives nullptr.
std::shared_ptr<engine::StripControls> strip_of(const Player& p, const std::string& file_name)
{
    const LoadedSong& song = *p.loaded;
    for (std::size_t i = 0; i < song.tracks.size(); ++i) {
        if (song.tracks[i].filename() == file_name) return song.strips[i];
    }
    return nullptr;
}

TEST(HostPlayback, SetlistOfThreeSongsPlaysThroughWithAutoAdvance)
{
    engine::testing::ScopedVirtualHost devices({engine::testing::engine_device("Virtual A", "virtual-a", 2, 0)}, 4.0);
    testing::DataFolderScope data;
    testing::TempDir songs;
    testing::TempDir dir;
    // Songs of 1.5 s keep the full run through the setlist short.
    for (const char* name : {"A", "B", "C"}) write_song_folder(songs / name, 1.5);
    AppConfig cfg;
    cfg.root = songs.path();
    cfg.engine = engine::settings_for_master({"Virtual A", engine::Backend::WasapiShared, 30, 0.0});
    ASSERT_TRUE(save_config(cfg, dir / "config.json").ok());

    std::shared_ptr<engine::Transport> transport;
    HostOptions options;
    options.config_path = dir / "config.json";
    options.setlists_dir = dir / "setlists";
    // The order matters: the rows are fitted to the new song names, the player's entries are
    // rebuilt from them, and only then can row 0 be opened. The transport pointer is copied out so
    // the test can read its counters without asking the host. A failed ASSERT here leaves only the
    // lambda, which is why the pointer is checked again outside.
    options.after_start = [&transport](HostState& s) {
        s.setlist.songs = {"A", "B", "C"};
        setlist_fit_rows(s.setlist);
        rebuild_player_list(s);
        ASSERT_TRUE(open_setlist_row(s, 0).ok());
        ASSERT_TRUE(s.engine);
        transport = s.engine->transport;
    };
    auto host = spawn_host(std::move(options));
    ASSERT_TRUE(host.ok());
    auto first = call_host(*host, cmd::Snapshot{});
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(transport);
    EXPECT_EQ(std::get<Snapshot>(*first).song_name, "A");
    // Playback starts only once B is prepared, so the first auto-advance does not depend on how
    // fast the preparation is.
    EXPECT_TRUE(wait_until([&] {
        auto polled = call_host(*host, cmd::Snapshot{});
        return polled.ok() && std::get<Snapshot>(*polled).setlist.next_preloaded;
    }));

    ASSERT_TRUE(call_host(*host, cmd::Play{}).ok());
    EXPECT_TRUE(wait_until([&] {
        auto polled = call_host(*host, cmd::Snapshot{});
        return polled.ok() && std::get<Snapshot>(*polled).transport.state == PlayState::playing;
    }));
    // The engine counts each song that reaches its end, so 3 means that A, B and C have all played
    // through.
    ASSERT_TRUE(wait_until([&] { return transport->completed_songs.load() >= 3; }, std::chrono::seconds(60)));
    // The host sees the end a few ticks later.
    ASSERT_TRUE(wait_until([&] {
        auto polled = call_host(*host, cmd::Snapshot{});
        return polled.ok() && std::get<Snapshot>(*polled).transport.state == PlayState::stopped;
    }));

    auto last = call_host(*host, cmd::Snapshot{});
    ASSERT_TRUE(last.ok());
    const Snapshot& snap = std::get<Snapshot>(*last);
    EXPECT_EQ(snap.song_name, "C");
    EXPECT_EQ(snap.setlist.current, 2U);
    EXPECT_EQ(snap.transport.state, PlayState::stopped);
    EXPECT_EQ(transport->completed_songs.load(), 3U);
    // start_transport adds one per start: the Play command, then A to B and B to C, which makes 3.
    // A higher count would mean that a song was started twice.
    EXPECT_EQ(transport->play_count.load(), 3U) << "one play, then one start per auto-advance";
}

TEST(HostPlayback, JumpLandsOnABarAtLeast400msAheadInTheEngine)
{
    HostWithEngine h(2.0);
    write_song_folder(h.songs() / "Arr", 12.0, three_section_map());
    h.start({"Arr"});
    HostState& s = *h.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    ASSERT_TRUE(s.player->loaded->is_arranged());
    start_transport(*s.engine);
    engine::Transport& t = *s.engine->transport;
    // A jump is refused while the transport is stopped, so the song must be running first. Half a
    // bar is 44100 frames, which places the request inside the first bar and not on its edge.
    ASSERT_TRUE(wait_until([&] { return t.position.load() > kBar / 2; }, std::chrono::seconds(20)));

    std::uint64_t asked_at = 0;
    Result<void> jumped = Error{""};
    // The engine keeps moving while the jump is worked out, so a refusal is tried again. The
    // position is read just before each request, which keeps the bounds below valid for the
    // attempt that succeeds. Starting from an error makes the loop run at least once.
    for (int attempt = 0; attempt < 3 && !jumped.ok(); ++attempt) {
        asked_at = t.position.load();
        jumped = request_jump(*s.player, *s.engine, 3);
    }
    ASSERT_TRUE(jumped.ok()) << jumped.error().message();
    const auto bar = s.player->loaded->arranged->pending_change;
    ASSERT_TRUE(bar);
    // 17640 frames are 400 ms at 44100 Hz. Asked at 50000, the earliest landing is 67640 and the
    // next bar is 88200; asked at 80000, the earliest is 97640 and the bar becomes 176400. The
    // upper limit of one more bar shows that no bar was skipped needlessly.
    EXPECT_GE(*bar, asked_at + 17640);
    EXPECT_EQ(*bar % kBar, 0U);
    EXPECT_LE(*bar, asked_at + 17640 + kBar);
    // The engine starts its short crossfade into the new plan just before the bar.
    const auto point = engine::pending_switch_point(t);
    ASSERT_TRUE(point);
    EXPECT_LE(*point, *bar);
    // The crossfade may begin at most 441 frames, or 10 ms, before the bar.
    EXPECT_GE(*point + 441, *bar);

    // Looking 4410 frames (100 ms) past the bar makes sure the new plan is the one playing when
    // the snapshot is built.
    ASSERT_TRUE(wait_until([&] { return t.position.load() > *bar + 4410; }, std::chrono::seconds(20)));
    const Snapshot snap = build_snapshot(s);
    ASSERT_TRUE(snap.arrangement && snap.arrangement->status);
    EXPECT_EQ(snap.arrangement->status->section, 3U);
    EXPECT_EQ(snap.arrangement->status->section_name, "C");
    EXPECT_EQ(snap.transport.state, PlayState::playing);
    engine::stop_playback(t);
}

TEST(HostPlayback, PendingMixIsSavedBeforeAutoAdvanceAndAtShutdown)
{
    auto h = std::make_unique<HostWithEngine>();
    write_song_folder(h->songs() / "A", 2.0);
    write_song_folder(h->songs() / "B", 2.0);
    h->start({"A", "B"});
    HostState& s = *h->state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());

    // A fader move on A, then A ends before the one-second save: the tick saves it first.
    strip_of(*s.player, "VS.wav")->volume.store(0.5F);
    // The strip is changed directly and not through a command, so the test marks the mix as dirty
    // itself.
    s.mix_dirty_since = HostClock::now();
    // Raising the counter by hand stands in for the end of the song, so the test need not play A
    // through.
    s.engine->transport->completed_songs.fetch_add(1);
    // The tick comes before the check because the first tick is what begins the advance. Later
    // ticks collect B once its preparation is done and empty the slot again.
    EXPECT_TRUE(wait_until([&] {
        host_tick(s);
        return !s.player->selecting;
    }));
    EXPECT_EQ(current_entry(*s.player)->name, "B");
    // The tick only queues the save, so the file can be read only after the worker has written it.
    ASSERT_TRUE(s.mix_saver.wait_idle(std::chrono::seconds(10)));
    EXPECT_FLOAT_EQ(stored_volume(h->songs() / "A", "VS.wav"), 0.5F);

    // A move on B still unsaved when the host shuts down.
    engine::stop_playback(*s.engine->transport);
    strip_of(*s.player, "VS.wav")->volume.store(0.25F);
    s.mix_dirty_since = HostClock::now();
    // The shutdown must hand over the unsaved mix while the song is still loaded. Destroying the
    // state afterwards also destroys its MixSaver, whose destructor waits for the queue, so the
    // file can be read right after.
    shutdown_host_state(s);
    h->state.reset();
    EXPECT_FLOAT_EQ(stored_volume(h->songs() / "B", "VS.wav"), 0.25F);
}

TEST(HostPlayback, SnapshotAndPlainPollsDoNotFlushButOtherCommandsDo)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 2.0);
    h.start({"A"});
    HostState& s = *h.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    sync_song_groups(s);
    s.mix_dirty_since = HostClock::now();

    // Runs the request on the test's own thread, so the effect on the state can be checked as soon
    // as the reply is in. The callers test only that a reply came, not that the command succeeded.
    const auto send = [&](Cmd c) {
        auto [tx, rx] = platform::oneshot<Result<HostReply>>();
        handle_request(s, HostRequest{std::move(c), std::move(tx)});
        return rx.recv_for(std::chrono::seconds(30));
    };
    EXPECT_TRUE(send(cmd::Snapshot{}).has_value());
    EXPECT_TRUE(s.mix_dirty_since) << "a poll never saves";
    EXPECT_TRUE(send(cmd::SetAutoAdvance{true}).has_value());
    EXPECT_FALSE(s.mix_dirty_since) << "any other command saves first";
}

TEST(HostPlayback, FailingPreloadBacksOffAndIsListedOnce)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 2.0);
    fs::create_directories(h.songs() / "B");
    // Plain text under an audio file's name makes the preparation of B fail, and B is what gets
    // prepared once A is loaded.
    testing::write_text(h.songs() / "B" / "VS.wav", "isto nao e audio");
    h.start({"A", "B"});
    HostState& s = *h.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    Player& p = *s.player;
    // The preparation runs on its own thread; the tick takes its failure.
    ASSERT_TRUE(wait_until([&] {
        host_tick(s);
        return p.preload_failed_index == 1U;
    }));
    // Each settled failure moves preload_retry_at, so an unchanged value shows that no further
    // attempt has failed in the meantime.
    const auto retry_at = p.preload_retry_at;
    for (int i = 0; i < 5; ++i) host_tick(s);
    EXPECT_EQ(p.preload_retry_at, retry_at) << "no new attempt within the back-off";
    EXPECT_FALSE(p.preload_job) << "none started within the back-off";
    ASSERT_EQ(p.warnings.size(), 1U);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason after the colon is left open.
    EXPECT_EQ(p.warnings[0].rfind("nao consegui pre-carregar 'B': ", 0), 0U) << p.warnings[0];

    rebuild_player_list(s);  // the entries changed: try again at once
    // A later retry time can come only from a second failure, which proves that the rebuild lifted
    // the back-off.
    ASSERT_TRUE(wait_until([&] {
        host_tick(s);
        return p.preload_retry_at > retry_at;
    }));
    EXPECT_EQ(p.warnings.size(), 1U) << "an identical warning is not listed twice";

    // Each text differs from the one before, so none is skipped as a repeat and the list has to
    // shed its oldest entries to stay at the limit.
    for (int i = 0; i < 300; ++i) add_player_warning(p, "w" + std::to_string(i));
    EXPECT_EQ(p.warnings.size(), kMaxPlayerWarnings);
    EXPECT_EQ(p.warnings.back(), "w299");
}

TEST(HostPlayback, LoadsArrangedWholeAndBrokenArrangements)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "Arr", 12.0, three_section_map());
    write_song_folder(h.songs() / "Whole", 2.0);
    SongMap broken = three_section_map();
    // The added arrangement cannot be built from this map's three sections, and making it the
    // active one forces the loader to try.
    broken.arrangements.push_back({"Quebrado", {Item{9, 1, std::nullopt, false}}});
    broken.active = 1;
    write_song_folder(h.songs() / "Broken", 12.0, broken);
    h.start({"Arr", "Whole", "Broken"});
    HostState& s = *h.state;

    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    EXPECT_TRUE(s.player->loaded->is_arranged());
    ASSERT_TRUE(open_setlist_row(s, 1).ok());
    EXPECT_FALSE(s.player->loaded->is_arranged());
    // A song without an arrangement is an ordinary case and gives no warning, unlike the broken
    // one below.
    EXPECT_TRUE(s.player->warnings.empty());
    // Opening still succeeds: build_playable falls back to the whole file and reports the
    // arrangement as a warning.
    ASSERT_TRUE(open_setlist_row(s, 2).ok());
    EXPECT_FALSE(s.player->loaded->is_arranged());
    ASSERT_FALSE(s.player->warnings.empty());
    EXPECT_NE(s.player->warnings.back().find("a musica toca inteira, sem arranjo"), std::string::npos);
    ASSERT_FALSE(s.messages.empty());
    EXPECT_EQ(s.messages.back().rfind("Broken: o arranjo nao pode ser montado (", 0), 0U) << s.messages.back();

    // Row indexes start at 0 while messages count from 1, so index 3 is reported as position 4.
    EXPECT_EQ(row_entry_index(s, 3).error().message(), "nao ha musica na posicao 4 do setlist");
    // A name without a folder has a row but no player entry, so rows and entries drift apart: row
    // 1 now stands for entry 0.
    s.setlist.songs.insert(s.setlist.songs.begin(), "Sumiu");
    setlist_fit_rows(s.setlist);
    EXPECT_EQ(row_entry_index(s, 0).error().message(), "essa musica nao esta mais na biblioteca");
    EXPECT_EQ(*row_entry_index(s, 1), 0U);
    rebuild_player_list(s);
    EXPECT_EQ(current_entry(*s.player)->name, "Broken") << "the current song follows its name";
    // The new first row adds no entry, so the song keeps index 2 although its row is now 3.
    EXPECT_EQ(s.player->current, 2U);
}

TEST(HostPlayback, NavigationAndSeek)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "A", 2.0);
    write_song_folder(h.songs() / "B", 2.0);
    h.start({"A", "B"});
    HostState& s = *h.state;
    Cmd next = cmd::Next{};
    ASSERT_TRUE(host_handle_command(s, next).ok());
    EXPECT_EQ(current_entry(*s.player)->name, "A") << "next with nothing loaded loads the first";
    ASSERT_TRUE(host_handle_command(s, next).ok());
    EXPECT_EQ(current_entry(*s.player)->name, "B");
    auto last = host_handle_command(s, next);
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().message(), "esta e a ultima musica do setlist");
    EXPECT_EQ(current_entry(*s.player)->name, "B");
    Cmd prev = cmd::Prev{};
    // The first step goes from B to A. The second finds A at index 0 and loads it again, with no
    // error at the start of the list.
    ASSERT_TRUE(host_handle_command(s, prev).ok());
    ASSERT_TRUE(host_handle_command(s, prev).ok());
    EXPECT_EQ(current_entry(*s.player)->name, "A") << "prev at the first reloads the first";

    // Going to 1 s between the two bad values makes each return to 0 a real move and not a
    // position left over from before. NaN fails the comparison with 0 below, so it expects frame 0
    // as well.
    for (double seconds : {1.0, -4.0, 1.0, std::nan("")}) {
        Cmd seek = cmd::Seek{seconds};
        auto r = host_handle_command(s, seek);
        ASSERT_TRUE(r.ok()) << r.error().message();
        const std::uint64_t expected = seconds > 0 ? 44100U : 0U;
        EXPECT_TRUE(wait_until([&] { return s.engine->transport->position.load() == expected; }))
            << seconds << " gave " << s.engine->transport->position.load();
    }
    // 1e12 s is about 4.4e16 frames and still fits in 64 bits, while infinity saturates at the
    // largest value. Both lie far beyond the song.
    for (double beyond : {1e12, static_cast<double>(INFINITY)}) {
        Cmd seek = cmd::Seek{beyond};
        EXPECT_TRUE(host_handle_command(s, seek).ok()) << "past the end the song is simply over";
    }
    // Nothing has started the transport in this test, so the jump is refused before the
    // arrangement is looked at.
    Cmd jump = cmd::JumpToSection{1};
    EXPECT_EQ(host_handle_command(s, jump).error().message(), "so da para saltar com a musica tocando (ou pausada)");
}

TEST(HostPlayback, SnapshotOfALoadedSong)
{
    HostWithEngine h;
    SongMap six_eight = three_section_map();
    six_eight.grid->beats_per_bar = 6;
    six_eight.grid->first_beat = 4410;
    write_song_folder(h.songs() / "A", 19.0, six_eight);  // six bars of 3 s after the count-in
    // Three different rows: a song that exists, a loop prefix with no name after it, and a name
    // without a folder.
    h.start({"A", "Loop: ", "Sumiu"});
    HostState& s = *h.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    sync_song_groups(s);

    const Snapshot snap = build_snapshot(s);
    EXPECT_EQ(snap.song_name, "A");
    ASSERT_EQ(snap.tracks.size(), 2U);
    EXPECT_EQ(snap.tracks[0].file, "Click.wav");
    EXPECT_TRUE(snap.tracks[0].kind.is_click());
    EXPECT_EQ(snap.tracks[1].channels, 2U);
    // Nothing has been played yet, so the peak still shows the level reported for silence.
    EXPECT_EQ(snap.tracks[1].peak_db, -120.0F);
    ASSERT_EQ(snap.setlist.rows.size(), 3U);
    EXPECT_EQ(snap.setlist.rows[0].bpm, 60.0) << "6/8 shows the dotted beat";
    EXPECT_EQ(snap.setlist.rows[0].count_in, true);
    EXPECT_FALSE(snap.setlist.rows[1].is_loop) << "\"Loop: \" alone is a song row";
    EXPECT_TRUE(snap.setlist.rows[2].missing);
    EXPECT_EQ(snap.setlist.current, 0U);
    ASSERT_TRUE(snap.arrangement);
    EXPECT_TRUE(snap.arrangement->arranged);
    ASSERT_TRUE(snap.arrangement->status);
    EXPECT_EQ(snap.arrangement->status->section_name, "A") << "the count-in belongs to the first section";
    EXPECT_EQ(snap.arrangement->sample_rate, 44100U);
    EXPECT_EQ(snap.arrangement->file_frames, 19U * 44100U);
    ASSERT_TRUE(snap.arrangement->setlist);
    EXPECT_EQ(snap.arrangement->setlist->row, 0U);
    EXPECT_EQ(snap.transport.state, PlayState::stopped);
    EXPECT_EQ(snap.meters.size(), 1U);

    // Only the backing track feeds the waveform; the click is left out although it is among the
    // song's two tracks.
    const WaveSource wave = wave_source_view(*s.player);
    ASSERT_EQ(wave.paths.size(), 1U);
    EXPECT_EQ(wave.paths[0].filename(), "VS.wav");
    EXPECT_FALSE(wave.segments.empty());
    ASSERT_FALSE(wave.marks.empty());
    EXPECT_EQ(wave.marks[0].name, "A");
}

}  // namespace
}  // namespace tavrilen::library
