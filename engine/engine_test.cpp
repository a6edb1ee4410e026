// The engine on virtual devices: start and stop, playback control, the maintenance thread's
// re-opening and volume guard, and what a device plays against the offline render.
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/mixer.h"
#include "engine/offline_render.h"
#include "engine/song_control.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/converting_host.h"
#include "platform/audio/wav_file.h"

namespace tavrilen::engine {
namespace {

using namespace std::chrono_literals;
using testing::engine_device;
using testing::monitor_settings;
using testing::ScopedVirtualHost;
using testing::TempDir;
using testing::wait_until;

// A 3-second song therefore ends after about 0.75 s of real time, and a 50 ms sleep covers 0.2 s
// of audio, or 8820 frames at 44100 Hz.
constexpr double kSpeed = 4.0;  // the virtual clocks run four times faster than the wall

// Rises by one with each song installed in these tests, so a test can tell a re-opened song from
// the one before it. The lock is needed because the maintenance thread may be installing at that
// moment.
std::uint64_t installed_generation(Engine& e)
{
    const std::lock_guard lock{e.state->lock};
    return e.state->installed_generation;
}

// The tests below read 1 while playing, 2 once paused and 0 after a stop.
std::uint8_t state_of(const Engine& e) { return e.transport->state.load(); }

// Each case breaks a different stage of the start, and the exact text shows which stage refused
// and that the cause reached the caller unchanged.
TEST(EngineStart, RefusalsNameTheirCause)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")});
    struct Case {
        const char* name;
        EngineSettings settings;
        const char* message;
    };
    // Two problems in one set of settings, to show that both are reported and joined by a space.
    EngineSettings rate = monitor_settings("Placa");
    rate.sample_rate = 48000;
    rate.preroll_ms = -1;
    EngineSettings route = monitor_settings("Placa");
    // Device and output are counted from 0 here and from 1 in the message: device 0, output 3 is
    // reported as output 4 of device 1, which has just 2.
    route.routing.routes.push_back({RouteSource::Click, 0, 3, 0.0F});
    EngineSettings missing = monitor_settings("Behringer");
    const std::vector<Case> cases{
        {"settings", rate,
         "configuracao invalida: a taxa do projeto e 44100 Hz (veio 48000 Hz) o pre-roll deve "
         "ficar entre 0 e 2000 ms"},
        {"routing", route,
         "roteamento invalido: clique vai para a saida 4 do dispositivo 1, que so tem 2 saida(s)."},
        {"lookup", missing,
         "nao achei nenhuma interface de JACK com 'Behringer' no nome. Disponiveis: Placa"},
    };
    for (const Case& c : cases) {
        auto engine = start_engine(c.settings);
        ASSERT_FALSE(engine) << c.name;
        EXPECT_EQ(engine.error().message(), c.message) << c.name;
    }
    // Nothing stayed open: the device takes a new output.
    auto engine = start_engine(monitor_settings("Placa"));
    EXPECT_TRUE(engine) << engine.error().message();
}

TEST(EngineStart, OneInterfaceRunsUntilDropped)
{
    ScopedVirtualHost host({engine_device("Placa", "placa", 8, 0)}, kSpeed);
    // Written in lower case on purpose: the lookup still finds the device, and the report below
    // gives the name as listed.
    auto engine = start_engine(monitor_settings("placa"));
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    EXPECT_EQ(e.streams.size(), 1U);
    EXPECT_EQ(e.slave_status, nullptr);
    EXPECT_EQ(e.transport->offset_frames.load(), 0);
    // 1323 frames are 30 ms at 44100 Hz; the same figure appears as the buffer size in the report
    // below.
    EXPECT_EQ(e.output_latency->load(), 1323U);
    EXPECT_EQ(opened_devices(e),
              (std::vector<OpenedDevice>{{Backend::Asio, "Placa", 44100, 8, "F32", 1323, {}}}));
    // Waits for more than one second of audio, so the loss check below judges a stream that has
    // really run.
    ASSERT_TRUE(wait_until([&] { return engine_status(e).devices[0].frames > 44100; }));
    const EngineStatus status = engine_status(e);
    EXPECT_FALSE(status.any_lost);
    EXPECT_FALSE(status.slave_correction_ppm);
    EXPECT_EQ(status.devices[0].info, opened_devices(e)[0]);

    // Dropping the engine must close the stream. Had it stayed open, the 50 ms sleep would add
    // about 8820 frames to the count compared below.
    engine->reset();
    const auto stopped = host->device_stats("placa")->frames_played;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(host->device_stats("placa")->frames_played, stopped);
}

TEST(EngineStart, TwoInterfacesOpenTheSecondFirstAndListItSecond)
{
    ScopedVirtualHost host({engine_device("Principal", "a"), engine_device("Casa", "b")}, kSpeed);
    EngineSettings s = monitor_settings("Principal");
    // The last value is an offset in milliseconds: -50 ms at 44100 Hz gives the -2205 frames
    // checked in the transport below.
    s.slave = InterfaceProfile{"Casa", Backend::Asio, 30, -50.0};
    set_mode(s, EngineMode::TwoInterfaces);
    {
        auto engine = start_engine(s);
        ASSERT_TRUE(engine) << engine.error().message();
        Engine& e = **engine;
        ASSERT_EQ(e.streams.size(), 2U);
        EXPECT_EQ(e.streams[0].report().device, "Principal");
        EXPECT_EQ(e.streams[1].report().device, "Casa");
        EXPECT_EQ(e.transport->offset_frames.load(), -2205);
        ASSERT_NE(e.slave_status, nullptr);
        // The second interface starts on its own time, so its counters are checked after it
        // reports having started.
        ASSERT_TRUE(wait_until([&] { return e.slave_status->started.load(); }));
        EXPECT_TRUE(engine_status(e).slave_underruns.has_value());
    }
    // A main interface that cannot open leaves the second one closed.
    auto only_exclusive = engine_device("Principal", "a");
    // Offering the exclusive backend alone leaves plan B without a shared device of the same name,
    // so the failed opening becomes a failed start.
    only_exclusive.backends = {Backend::WasapiExclusive};
    only_exclusive.faults.exclusive_error = audio::AUDCLNT_E_DEVICE_IN_USE;
    // The first engine ended with its block, so it holds no device when this second host is set
    // up.
    ScopedVirtualHost failing({only_exclusive, engine_device("Casa", "b")}, kSpeed);
    s.master.backend = Backend::WasapiExclusive;
    auto engine = start_engine(s);
    ASSERT_FALSE(engine);
    // Only the ending is compared, since the text before it comes from the failed exclusive
    // opening.
    EXPECT_TRUE(engine.error().message().ends_with(
        "| nao ha dispositivo compartilhado de mesmo nome para o plano B"))
        << engine.error().message();
    EngineSettings alone = monitor_settings("Casa");
    EXPECT_TRUE(start_engine(alone)) << "the second interface was closed again";
}

TEST(EngineStart, ASecondInterfaceAt48kIsConvertedUnderItsDriftCorrection)
{
    ScopedVirtualHost host({engine_device("Principal", "a"), audio::testing::device_spec("Casa", "b", 2, 0, 48000)},
                           kSpeed);
    // Wraps the virtual host in one that converts rates. It has to be in place before
    // start_engine, which negotiates the formats of both devices.
    audio::set_process_audio_host(audio::make_converting_host(host.shared()));
    EngineSettings s = monitor_settings("Principal");
    s.slave = InterfaceProfile{"Casa", Backend::Asio, 30, 0.0};
    set_mode(s, EngineMode::TwoInterfaces);
    auto engine = start_engine(s);
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    ASSERT_EQ(e.streams.size(), 2U);
    // A device rate of 0 means that no conversion takes place; the second device reports its own
    // 48000 Hz.
    EXPECT_EQ(e.streams[0].report().device_rate, 0U);
    EXPECT_EQ(e.streams[1].report().device_rate, 48000U);
    // The buffer is counted in the device's own frames: 30 ms at 48000 Hz are 1440, not the 1323
    // of the engine's rate.
    EXPECT_EQ(e.streams[1].report().buffer_frames, 1440U);
    ASSERT_TRUE(wait_until([&] { return e.slave_status->started.load(); }));
    // The second device takes the drift-corrected feed at the engine's rate, as the main one
    // plays it: its converter asks for 44,100 frames a second of its 48,000.
    const auto frames = [&](std::size_t k) { return static_cast<double>(e.streams[k].counters()->frames.load()); };
    // The first second is left out, so the start-up of the two devices does not enter the ratio.
    ASSERT_TRUE(wait_until([&] { return frames(0) > 44100; }));
    const double main_from = frames(0);
    const double second_from = frames(1);
    ASSERT_TRUE(wait_until([&] { return frames(0) > main_from + 4 * 44100; }));
    // Both counters should advance alike over these four seconds of audio. If the second one took
    // 48000 frames a second, the ratio would be about 1.088, well outside the 0.03 allowed; one
    // buffer of 1440 frames shifts it by less than 0.01.
    EXPECT_NEAR((frames(1) - second_from) / (frames(0) - main_from), 1.0, 0.03);
    EXPECT_FALSE(engine_status(e).any_lost);
}

TEST(EngineStart, ForcedFullVolumeRestoresTheEndpointAtStart)
{
    // The run without the option is the control: it shows that the volume and mute change because
    // of the setting and not through opening the device.
    for (const bool force : {true, false}) {
        ScopedVirtualHost host({engine_device("Placa", "placa")}, kSpeed);
        ASSERT_TRUE(host->set_endpoint_volume("placa", 0.3F));
        ASSERT_TRUE(host->set_endpoint_mute("placa", true));
        EngineSettings s = monitor_settings("Placa", Backend::WasapiShared);
        s.force_full_volume = force;
        auto engine = start_engine(s);
        ASSERT_TRUE(engine) << engine.error().message();
        if (force) {
            EXPECT_TRUE(wait_until([&] { return *host->endpoint_volume("placa") == 1.0F; }));
            EXPECT_TRUE(wait_until([&] { return !*host->endpoint_mute("placa"); }));
        } else {
            // A change that must not happen cannot be waited for, so the engine gets a fixed time
            // in which it could have made one.
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(*host->endpoint_volume("placa"), 0.3F);
            EXPECT_TRUE(*host->endpoint_mute("placa"));
        }
    }
}

TEST(EngineStart, TheVolumeIsRaisedAgainWhilePlaying)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")}, kSpeed);
    TempDir dir;
    auto engine = start_engine(monitor_settings("Placa", Backend::WasapiShared));
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    // Twenty seconds of audio last about 5 s of real time, which keeps the song playing while the
    // volume is lowered and restored.
    ASSERT_TRUE(load_song(e, {{testing::write_song(dir / "s", 44100 * 20) / "VS.wav", StripKind::Vs}},
                          std::nullopt));
    ASSERT_TRUE(start_playback(e));
    ASSERT_TRUE(wait_until([&] { return state_of(e) == 1; }));
    std::this_thread::sleep_for(100ms);  // after the "play" check
    const auto session = host->sessions("placa")->front();
    // Lowered after the check made at play has passed; otherwise that check could restore the
    // volume and the repeated one would go untested.
    ASSERT_TRUE(host->set_session_volume("placa", session.id, 0.5F));
    EXPECT_TRUE(wait_until([&] { return host->sessions("placa")->front().volume == 1.0F; }))
        << "checked again while playing";
}

// Follows one song through its whole life by its generation: 1 when loaded, still in use after the
// pause, 2 when re-opened after its end and 3 when re-opened after a stop.
TEST(Playback, PlayPauseStopAndTheReopeningAfterTheEnd)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")}, kSpeed);
    TempDir dir;
    auto engine = start_engine(monitor_settings("Placa"));
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    EXPECT_EQ(song_duration_s(e), 0.0);
    EXPECT_FALSE(plan_segments(e));

    const auto folder = testing::write_song(dir / "song", 44100 * 3);
    auto warnings = load_song(e, {{folder / "VS.wav", StripKind::Vs}}, std::nullopt);
    ASSERT_TRUE(warnings) << warnings.error().message();
    EXPECT_TRUE(warnings->empty());
    EXPECT_EQ(installed_generation(e), 1U);
    EXPECT_DOUBLE_EQ(song_duration_s(e), 3.0);
    // Without a plan the song counts as a single segment from frame 0 to its end, here 132300
    // frames.
    EXPECT_EQ(plan_segments(e), (std::vector<PlanSegment>{{0, 44100 * 3}}));
    ASSERT_EQ(track_list(e).size(), 1U);
    EXPECT_EQ(track_list(e)[0].description.channels, 2U);

    ASSERT_TRUE(start_playback(e));
    EXPECT_EQ(e.transport->play_count.load(), 1U);
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 20000; }));
    pause_playback(*e.transport);
    // The position is taken once the state reads paused, because the request alone does not mean
    // that the callback has stopped advancing.
    ASSERT_TRUE(wait_until([&] { return state_of(e) == 2; }));
    const std::uint64_t paused = e.transport->position.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(e.transport->position.load(), paused);

    ASSERT_TRUE(start_playback(e));
    // Going past the paused position shows that playing resumed; the song was not installed again
    // in between.
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > paused + 4410; }));
    ASSERT_TRUE(wait_until([&] { return e.transport->finished.load(); }, 10s));
    EXPECT_EQ(e.transport->completed_songs.load(), 1U);
    // The end is noticed by another thread, so the new generation is waited for, not expected at
    // once.
    ASSERT_TRUE(wait_until([&] { return installed_generation(e) == 2; }))
        << "the maintenance thread re-opened the song from its start";
    EXPECT_EQ(e.transport->position.load(), 0U);

    ASSERT_TRUE(start_playback(e));
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 4410; }));
    stop_playback(*e.transport);
    // A stop leads to a re-opening as the end does, so the next play starts from frame 0.
    ASSERT_TRUE(wait_until([&] { return installed_generation(e) == 3; }));
    EXPECT_EQ(state_of(e), 0);
    EXPECT_EQ(engine_status(e).track_underruns, 0U);
}

TEST(Playback, SeekWhilePlayingGoesOnFromTheNewFrame)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")}, kSpeed);
    TempDir dir;
    auto engine = start_engine(monitor_settings("Placa"));
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    EXPECT_EQ(seek_to_frame(e, 100, true).error().message(), "nenhuma musica carregada");
    ASSERT_TRUE(load_song(e, {{testing::write_song(dir / "s", 44100 * 20) / "VS.wav", StripKind::Vs}},
                          std::nullopt));
    ASSERT_TRUE(start_playback(e));
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 4410; }));
    // 441000 is the 10-second mark. The seek prepares and installs the song before it returns,
    // which is why the generation is checked without waiting.
    ASSERT_TRUE(seek_to_frame(e, 441000, true));
    EXPECT_EQ(installed_generation(e), 2U);
    // Passing the target by 4410 frames, 0.1 s, proves that the audio runs on from there and that
    // the position was not merely set.
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 441000 + 4410; }));
    EXPECT_EQ(state_of(e), 1);

    ASSERT_TRUE(seek_to_frame(e, 88200, false));  // waits there, paused
    // Exact equality can hold only because the song waits at the target, the 2-second mark,
    // instead of playing on.
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() == 88200; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(e.transport->position.load(), 88200U);
    // Command 2 is the pause: a seek that does not play leaves the song ready to resume.
    EXPECT_EQ(e.transport->command.load(), 2);
}

TEST(Playback, AFailedReopeningIsKeptAndReportedByThePlay)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")}, kSpeed);
    TempDir dir;
    auto engine = start_engine(monitor_settings("Placa"));
    ASSERT_TRUE(engine) << engine.error().message();
    Engine& e = **engine;
    const auto folder = testing::write_song(dir / "song", 44100 * 20);
    // A second track, so that deleting one file still leaves a song that can be opened.
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Pcm16, 1, 44100,
                       std::vector<float>(44100 * 20, 0.1F));
    ASSERT_TRUE(load_song(e, {{folder / "VS.wav", StripKind::Vs}, {folder / "Click.wav", StripKind::Click}},
                          std::nullopt));
    // Negative gains are held at 0, both in the state, which the next song takes its gain from,
    // and in the cell of the song already installed.
    set_master_gain(e, -0.5F);
    {
        const std::lock_guard lock{e.state->lock};
        EXPECT_EQ(e.state->master_gain, 0.0F);
        EXPECT_EQ(e.state->gain_cell->load(), 0.0F);
    }
    // Values above 1 are accepted; this one is recognisable when it is looked for in the re-opened
    // song.
    set_master_gain(e, 1.5F);

    ASSERT_TRUE(start_playback(e));
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 4410; }));
    // Losing one of two tracks is not an error: the song is installed without it, and the skipped
    // file is reported as a message.
    std::filesystem::remove(folder / "Click.wav");
    stop_playback(*e.transport);
    ASSERT_TRUE(wait_until([&] { return installed_generation(e) == 2; }));
    EXPECT_EQ(take_message(e).value_or(""),
              "faixa ignorada: nao consegui abrir " + (folder / "Click.wav").string() +
                  ": No such file or directory");
    EXPECT_FALSE(take_message(e));
    {
        const std::lock_guard lock{e.state->lock};
        EXPECT_EQ(e.state->gain_cell->load(), 1.5F) << "the master gain moves to the new song";
    }

    // With the last file gone no track can be opened, so this time the re-opening fails. The play
    // below still works, as it uses the song already prepared.
    std::filesystem::remove(folder / "VS.wav");
    ASSERT_TRUE(start_playback(e));
    ASSERT_TRUE(wait_until([&] { return e.transport->position.load() > 4410; }));
    stop_playback(*e.transport);
    // A failed re-opening installs nothing, so the generation would not move; the stored error is
    // the sign to wait for. The lock is released between polls, which lets the maintenance thread
    // write it.
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock{e.state->lock};
        return e.state->reopen_error.has_value();
    }));
    const auto played = e.transport->play_count.load();
    // Gives a known starting value, so that a play command written by the refused start would show
    // in the last check.
    e.transport->command.store(0);
    auto again = start_playback(e);
    ASSERT_FALSE(again);
    // Compares the start of the text, which carries the causes of both levels; the file's own
    // error follows.
    EXPECT_TRUE(again.error().message().starts_with(
        "nao consegui abrir a musica de novo: nenhuma faixa pode ser aberta: faixa ignorada: "))
        << again.error().message();
    EXPECT_EQ(e.transport->play_count.load(), played);
    EXPECT_EQ(e.transport->command.load(), 0) << "the transport is not touched";
}

TEST(Playback, WhatTheDevicePlaysIsTheOfflineRender)
{
    TempDir dir;
    auto spec = engine_device("Placa", "placa");
    // The virtual device writes what it plays to this file, which is compared with the offline
    // render below.
    spec.capture = dir / "capture.wav";
    constexpr std::uint64_t kFrames = 44100;
    const auto folder = testing::write_song(dir / "song", kFrames);
    // A mono guide beside the main track, so the comparison also covers mixing and routing of two
    // sources.
    testing::write_wav(folder / "Guia PT.wav", testing::WavFormat::Pcm16, 1, 44100,
                       testing::sine(kFrames, 1, 44100, 330.0, 0.3F));
    const std::vector<TrackEntry> tracks{{folder / "VS.wav", StripKind::Vs},
                                         {folder / "Guia PT.wav", StripKind::Guide}};
    EngineSettings settings = monitor_settings("Placa");
    settings.fade_ms = 0.0;  // a one-frame fade: the device plays the render untouched

    {
        ScopedVirtualHost host({spec}, kSpeed);
        auto engine = start_engine(settings);
        ASSERT_TRUE(engine) << engine.error().message();
        Engine& e = **engine;
        auto ready = prepare_song(e, tracks, std::nullopt, std::nullopt);
        ASSERT_TRUE(ready) << ready.error().message();
        // The whole song is in the rings before it starts.
        ASSERT_TRUE(wait_until([&] {
            return std::ranges::all_of(ready->prepared.live->taps, [](const TrackTap& tap) {
                // Counted in samples: a stereo track of 44100 frames needs 88200. A ring smaller
                // than that counts as ready once it is full. Starting earlier could cause an
                // underrun, and the capture would then differ from the render.
                return tap.ring.available_rt() >= std::min<std::size_t>(tap.ring.capacity(), kFrames * tap.channels);
            });
        }));
        // The live part moves to the callback here, so the rings can be inspected through the
        // prepared song only before this line.
        install_song(e, std::move(*ready));
        ASSERT_TRUE(start_playback(e));
        ASSERT_TRUE(wait_until([&] { return e.transport->completed_songs.load() == 1; }));
        // Lets the device record about 8820 frames of silence after the song, of which the checks
        // below need 1000. The end of this block then drops the engine and the host before the
        // capture is read.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(engine_status(e).track_underruns, 0U);
    }

    std::vector<float> offline;
    // Takes the same tracks and settings as the device run, so the playing path is the only
    // difference. The blocks are appended to one list, which suits a single output device.
    auto summary = render_offline({tracks, std::nullopt, settings},
                                  [&](std::size_t, std::span<const float> block) -> Result<void> {
                                      offline.insert(offline.end(), block.begin(), block.end());
                                      return ok();
                                  });
    ASSERT_TRUE(summary) << summary.error().message();
    ASSERT_EQ(summary->channel_counts, (std::vector<std::uint32_t>{2}));
    ASSERT_EQ(offline.size(), kFrames * 2);

    auto captured = audio::read_wav_file(dir / "capture.wav");
    ASSERT_TRUE(captured) << captured.error().message();
    ASSERT_EQ(captured->spec.channels, 2);
    const std::vector<float>& cap = captured->samples;
    // The device was running before the play, so the capture opens with silence. The first frame
    // with a sound in either channel is taken as the song's first, which lines up only if the
    // render does not begin with a silent frame.
    std::size_t first = 0;
    while (first < cap.size() / 2 && cap[2 * first] == 0.0F && cap[2 * first + 1] == 0.0F) ++first;
    // Also keeps the indexes of both loops below inside the capture.
    ASSERT_GE(cap.size() / 2, first + kFrames + 1000) << "the capture holds the whole song";
    std::size_t differing = 0;
    // The samples must be equal bit for bit in value, with no tolerance. Counting the differences
    // gives one failure with their number instead of one for each sample.
    for (std::size_t i = 0; i < kFrames * 2; ++i) differing += cap[2 * first + i] != offline[i] ? 1 : 0;
    EXPECT_EQ(differing, 0U);
    // These 2000 samples are the 1000 stereo frames after the song's last, where nothing may
    // sound.
    for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(cap[2 * (first + kFrames) + i], 0.0F);
}

}  // namespace
}  // namespace tavrilen::engine
