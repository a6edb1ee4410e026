// Fixtures for the host's tests: song folders written in code (a click on every beat and a
// stereo backing track, optionally a song map with three sections), and a host state with a
// running engine on a virtual device installed for the test.
#pragma once

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "engine/testing/device_fixtures.h"
#include "library/host/engine.h"
#include "library/host/library.h"
#include "library/host/state.h"
#include "library/song/arrangement.h"
#include "library/song/song_config.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library::testing {

/** A map at 120 bpm 4/4 from frame 0 with sections A (bars 0-1), B (2-3), C (4-5).  */
inline SongMap three_section_map()
{
    SongMap map;
    map.grid = BeatGrid{120.0, 4, 0, kTestRate, {}};
    map.sections = {{1, "A", 0, 2}, {2, "B", 2, 2}, {3, "C", 4, 2}};
    ensure_original_arrangement(map);
    return map;
}

/** A song folder "Click.wav" (mono clicks at 120 bpm) + "VS.wav" (stereo, never silent), and a
    song.json holding `map` when given.  */
inline std::filesystem::path write_song_folder(const std::filesystem::path& folder, double seconds,
                                               std::optional<SongMap> map = std::nullopt)
{
    const auto frames = static_cast<std::uint64_t>(seconds * kTestRate);
    std::filesystem::create_directories(folder);
    engine::testing::write_wav(folder / "Click.wav", engine::testing::WavFormat::Float32, 1, kTestRate,
                               click_signal(frames, 120.0));
    engine::testing::write_wav(folder / "VS.wav", engine::testing::WavFormat::Float32, 2, kTestRate,
                               engine::testing::sine(frames, 2, kTestRate, 220.0, 0.2F));
    if (map) {
        SongConfig cfg;
        cfg.map = std::move(*map);
        EXPECT_TRUE(write_song_config(folder, cfg).ok());
    }
    return folder;
}

/** A host state with a songs folder, a setlist and an engine on the virtual device "Virtual A",
    whose clock runs `speed` times faster than real time.  */
class HostWithEngine {
public:
    explicit HostWithEngine(double speed = 1.0)
        : devices_({engine::testing::engine_device("Virtual A", "virtual-a", 2, 0)}, speed)
    {
        state = std::make_unique<HostState>();
        init_host_state(*state, config_dir_ / "config.json", config_dir_ / "setlists");
        state->config.root = songs_.path();
        state->config.engine = engine::settings_for_master(
            engine::InterfaceProfile{"Virtual A", engine::Backend::WasapiShared, 30, 0.0});
    }

    ~HostWithEngine()
    {
        if (state) shutdown_host_state(*state);
        state.reset();
    }

    HostWithEngine(const HostWithEngine&) = delete;
    HostWithEngine& operator=(const HostWithEngine&) = delete;

    [[nodiscard]] std::filesystem::path songs() const { return songs_.path(); }

    /** Scans the songs folder, sets the rows and starts the engine (which builds the player).  */
    void start(std::vector<std::string> rows)
    {
        reload_library(*state);
        state->setlist.songs = std::move(rows);
        setlist_fit_rows(state->setlist);
        auto started = start_engine_from_config(*state);
        ASSERT_TRUE(started.ok()) << started.error().message();
        ASSERT_TRUE(state->player);
    }

    std::unique_ptr<HostState> state;

private:
    engine::testing::ScopedVirtualHost devices_;
    DataFolderScope data_;
    TempDir songs_;
    TempDir config_dir_;
};

}  // namespace tavrilen::library::testing
