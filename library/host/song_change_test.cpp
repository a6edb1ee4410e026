// Song changes on a running engine: the next song prepared on its own thread while the host goes
// on answering (and its result dropped when the setlist changed meanwhile), a `select` of a song
// that is not ready answered once it is installed while the host goes on answering (and dropped
// by a later load), a `next` or a song's end waiting for the next song the same way, and next
// and prev naming the row they were pressed on, so a press as a song ends never skips the one
// that began.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "engine/transport.h"
#include "library/host/build_snapshot.h"
#include "library/host/dispatch.h"
#include "library/host/host.h"
#include "library/host/testing/host_fixtures.h"
#include "library/host/tick.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;
using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::write_song_folder;

constexpr std::string_view kConflict = "o setlist mudou (outro aparelho mexeu nele): confira e tente de novo";

/** A track file replaced by a named pipe. The track reader refuses it at once (not a regular
    file) and the song is built without it; a reader that opened it the blocking way would wait
    until its writing end is opened, then read nothing.  */
class StuckTrack {
public:
    explicit StuckTrack(fs::path path) : path_(std::move(path))
    {
        fs::remove(path_);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~StuckTrack() { release(); }
    StuckTrack(const StuckTrack&) = delete;
    StuckTrack& operator=(const StuckTrack&) = delete;

    [[nodiscard]] bool made() const { return made_; }

    /** Opens and closes the writing end once, which lets a reader waiting on the pipe go on.  */
    void release()
    {
        if (std::exchange(released_, true) || !made_) return;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    fs::path path_;
    bool made_ = false;
    bool released_ = false;
};

TEST(SongChange, TheNextSongIsPreparedWhileTheHostGoesOnAndAStaleOneIsDropped)
{
    HostWithEngine h;
    for (const char* name : {"A", "B", "C"}) write_song_folder(h.songs() / name, 2.0);
    h.start({"A", "B", "C"});
    HostState& s = *h.state;
    Player& p = *s.player;
    std::future<Result<void>> loading;
    StuckTrack stuck(h.songs() / "B" / "VS.wav");  // released before `loading` is waited for at the end
    ASSERT_TRUE(stuck.made());

    loading = std::async(std::launch::async, [&] { return open_setlist_row(s, 0); });
    const bool loaded = wait_until([&] { return loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!loaded) stuck.release();
    ASSERT_TRUE(loaded) << "loading A waited for B to be prepared";
    ASSERT_TRUE(loading.get().ok());
    EXPECT_EQ(current_entry(p)->name, "A");

    // B's preparation is still waiting on its track; the host ticks and answers meanwhile.
    host_tick(s);
    Cmd poll = cmd::Snapshot{};
    ASSERT_TRUE(host_handle_command(s, poll).ok());
    EXPECT_FALSE(build_snapshot(s).setlist.next_preloaded);
    ASSERT_TRUE(p.preload_job);
    EXPECT_EQ(p.preload_job->index, 1U);

    // The setlist changes before B is ready: C comes next now, and B's preparation is of no use.
    s.setlist.songs = {"A", "C", "B"};
    setlist_fit_rows(s.setlist);
    rebuild_player_list(s);
    stuck.release();
    ASSERT_TRUE(wait_until([&] {
        host_tick(s);
        return p.preload.has_value() && !p.preload_job;
    }));
    EXPECT_EQ(p.preload->index, 1U);
    ASSERT_FALSE(p.preload->playable.song.tracks.empty());
    EXPECT_EQ(p.preload->playable.song.tracks.front().parent_path(), h.songs() / "C");
    EXPECT_TRUE(build_snapshot(s).setlist.next_preloaded);

    // next installs the prepared C.
    Cmd next = cmd::Next{};
    ASSERT_TRUE(host_handle_command(s, next).ok());
    EXPECT_EQ(current_entry(p)->name, "C");
    EXPECT_EQ(p.loaded->tracks.size(), 2U);
}

/** A request through the host's receive loop; its reply channel.  */
platform::OneshotReceiver<Result<HostReply>> request(HostState& s, Cmd c)
{
    auto [tx, rx] = platform::oneshot<Result<HostReply>>();
    handle_request(s, HostRequest{std::move(c), std::move(tx)});
    return std::move(rx);
}

/** The reply, the host ticking until it comes: "" for ok, else the error text.  */
std::optional<std::string> reply_text(HostState& s, platform::OneshotReceiver<Result<HostReply>>& rx)
{
    std::optional<Result<HostReply>> got;
    (void)wait_until([&] {
        host_tick(s);
        answer_held_selects(s);
        auto r = rx.recv_for(std::chrono::milliseconds(0));
        if (r.has_value()) got = std::move(r.value);
        return got.has_value() || r.status == platform::RecvStatus::disconnected;
    });
    if (!got) return std::nullopt;
    return *got ? std::string() : got->error().message();
}

TEST(SongChange, ASelectAnswersOnceItsSongIsInstalledAndALaterLoadDropsIt)
{
    struct Case {
        const char* what;
        std::optional<Cmd> later;  // sent while D is still being prepared; none: D is waited for
        std::string d_reply;       // "" for ok
        std::string current;       // once everything answered
    };
    const Case cases[] = {
        {"D waited for", std::nullopt, "", "D"},
        {"D asked for twice", Cmd{cmd::Select{3, "D"}}, "", "D"},
        {"another row selected", Cmd{cmd::Select{2, "C"}}, "outra musica foi escolhida antes de 'D' carregar", "C"},
        {"next pressed", Cmd{cmd::Next{0, "A"}}, "outra musica foi carregada antes de 'D' ficar pronta", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWithEngine h;
        for (const char* name : {"A", "B", "C", "D"}) write_song_folder(h.songs() / name, 2.0);
        h.start({"A", "B", "C", "D"});
        HostState& s = *h.state;
        Player& p = *s.player;
        ASSERT_TRUE(open_setlist_row(s, 0).ok());
        StuckTrack stuck(h.songs() / "D" / "VS.wav");
        ASSERT_TRUE(stuck.made());

        // D is far from the prepared next song: its preparation waits on its track, and the host
        // answers meanwhile.
        auto d = request(s, cmd::Select{3, "D"});
        host_tick(s);
        EXPECT_FALSE(d.recv_for(std::chrono::milliseconds(0)).has_value()) << "the select answered before D was ready";
        auto poll = request(s, cmd::Snapshot{});
        EXPECT_TRUE(poll.recv_for(std::chrono::milliseconds(0)).has_value()) << "a snapshot waited for D";
        EXPECT_EQ(current_entry(p)->name, "A");

        std::optional<platform::OneshotReceiver<Result<HostReply>>> later;
        if (c.later) later = request(s, *c.later);
        stuck.release();
        EXPECT_EQ(reply_text(s, d), c.d_reply);
        if (later) {
            EXPECT_EQ(reply_text(s, *later), "");
        }
        // A dropped preparation that finishes later changes nothing.
        for (int i = 0; i < 5; ++i) host_tick(s);
        EXPECT_EQ(current_entry(p)->name, c.current);
        EXPECT_TRUE(s.held_selects.empty());
    }
}

TEST(SongChange, ANextOrASongEndWaitsForTheNextSongOffTheHostThread)
{
    struct Case {
        const char* what;
        bool song_ends;            // the engine finishes A (the tick moves on by itself)
        bool next_pressed;         // `next` pressed on A's row
        std::uint64_t plays_after;  // starts of the transport once B is in
    };
    const Case cases[] = {
        {"next pressed", false, true, 0},
        {"the song ended", true, false, 1},
        {"the song ended and next pressed as it did", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostWithEngine h;
        for (const char* name : {"A", "B", "C"}) write_song_folder(h.songs() / name, 10.0);
        h.start({"A", "B", "C"});
        HostState& s = *h.state;
        Player& p = *s.player;
        engine::Transport& t = *s.engine->transport;
        // B's preparation, started as A is opened, waits on its track.
        StuckTrack stuck(h.songs() / "B" / "VS.wav");
        ASSERT_TRUE(stuck.made());
        ASSERT_TRUE(open_setlist_row(s, 0).ok());
        if (c.song_ends) start_transport(*s.engine);
        const std::uint64_t plays = t.play_count.load();

        if (c.song_ends) {
            t.completed_songs.fetch_add(1);
            host_tick(s);
        }
        std::optional<platform::OneshotReceiver<Result<HostReply>>> next;
        if (c.next_pressed) {
            next = request(s, cmd::Next{0, "A"});
            EXPECT_FALSE(next->recv_for(std::chrono::milliseconds(0)).has_value()) << "next answered before B was ready";
        }
        auto poll = request(s, cmd::Snapshot{});
        EXPECT_TRUE(poll.recv_for(std::chrono::milliseconds(0)).has_value()) << "a snapshot waited for B";
        EXPECT_EQ(current_entry(p)->name, "A");

        stuck.release();
        if (next) {
            EXPECT_EQ(reply_text(s, *next), "");
        } else {
            EXPECT_TRUE(wait_until([&] {
                host_tick(s);
                return current_entry(p)->name == "B";
            }));
        }
        // Installed once, played once when it moved on by itself, and nothing skipped after.
        for (int i = 0; i < 5; ++i) host_tick(s);
        EXPECT_EQ(current_entry(p)->name, "B");
        EXPECT_EQ(t.play_count.load() - plays, c.plays_after);
        EXPECT_EQ(p.advanced_at.has_value(), c.song_ends);
        EXPECT_TRUE(s.held_selects.empty());
    }
}

TEST(SongChange, NextAndPrevMoveFromTheRowTheyWerePressedOn)
{
    HostWithEngine h;
    for (const char* name : {"A", "B", "C", "D"}) write_song_folder(h.songs() / name, 10.0);
    h.start({"A", "B", "C", "D"});
    HostState& s = *h.state;
    Player& p = *s.player;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    start_transport(*s.engine);
    // What the engine does at the end of a song, and the tick that follows it.
    const auto song_ends = [&] {
        s.engine->transport->completed_songs.fetch_add(1);
        ASSERT_TRUE(wait_until([&] {
            host_tick(s);
            return !p.selecting;
        }));
    };
    const auto press = [&](Cmd c) -> std::string {
        auto r = host_handle_command(s, c);
        if (!r) return r.error().message();
        return current_entry(p)->name;
    };

    song_ends();
    ASSERT_EQ(current_entry(p)->name, "B");
    ASSERT_TRUE(p.advanced_at);
    // Pressed on A as it ended, arriving after B began: already done, and B plays on.
    EXPECT_EQ(press(cmd::Next{0, "A"}), "B");
    // The same press from a caller that names no row.
    EXPECT_EQ(press(cmd::Next{}), "B");
    EXPECT_EQ(s.engine->transport->command.load(), static_cast<std::uint8_t>(engine::TransportCommand::Play));
    // Pressed on B: moves on, and a second press from the same view is already done.
    EXPECT_EQ(press(cmd::Next{1, "B"}), "C");
    EXPECT_EQ(press(cmd::Next{1, "B"}), "C");
    EXPECT_EQ(press(cmd::Prev{2, "C"}), "B");
    EXPECT_EQ(press(cmd::Prev{1, "B"}), "A");
    EXPECT_EQ(press(cmd::Prev{1, "B"}), "A");
    // prev on the first row reloads it; next on the last row refuses.
    EXPECT_EQ(press(cmd::Prev{0, "A"}), "A");
    EXPECT_EQ(press(cmd::Next{3, "D"}), "esta e a ultima musica do setlist");
    // The row shows another song now: the setlist changed under the press.
    EXPECT_EQ(press(cmd::Next{1, "X"}), kConflict);
    EXPECT_EQ(current_entry(p)->name, "A");

    // Long after the advance, a next without a row steps from the current song again.
    ASSERT_EQ(press(cmd::Next{0, "A"}), "B");
    song_ends();
    ASSERT_EQ(current_entry(p)->name, "C");
    p.advanced_at = std::chrono::steady_clock::now() - kNextAfterAdvance - std::chrono::milliseconds(1);
    EXPECT_EQ(press(cmd::Next{}), "D");
}

}  // namespace
}  // namespace tavrilen::library
