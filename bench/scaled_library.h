// A data folder with a songs folder of `songs` generated songs (two small WAV tracks each, a
// loops folder beside them) and a host without an engine polling it, as `tavrilen-hostctl
// --no-engine` runs; the setlist holds ten of the songs. For the benchmarks that time snapshots
// at library scale. Removed with the object.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/host/host.h"
#include "library/song/app_config.h"
#include "library/song/audio_file.h"

namespace tavrilen::bench {

struct ScaledHost {
    std::filesystem::path root;
    std::optional<library::Host> host;
    std::uint64_t cold = 0;  // the cold_rev of the first full snapshot

    explicit ScaledHost(int songs)
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "tavrilen-bench-scale-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        const std::vector<float> click(441, 0.25F);
        const std::vector<float> vs(882, 0.1F);
        for (int i = 0; i < songs; ++i) {
            const fs::path folder = root / "songs" / ("Cancao " + std::to_string(i));
            fs::create_directories(folder);
            (void)library::save_wav_file(folder / "Click.wav", click, 1, 44100);
            (void)library::save_wav_file(folder / "VS.wav", vs, 2, 44100);
        }
        fs::create_directories(root / "songs" / "Loops");
        library::AppConfig cfg;
        cfg.root = root / "songs";
        (void)library::save_config(cfg, root / "config.json");

        library::HostOptions o;
        o.config_path = root / "config.json";
        o.setlists_dir = root / "setlists";
        o.start_engine = false;
        o.auto_setup = false;
        o.after_start = [](library::HostState& s) {
            for (int i = 0; i < 10; ++i) s.setlist.songs.push_back("Cancao " + std::to_string(i * 7));
            library::setlist_fit_rows(s.setlist);
        };
        auto spawned = library::spawn_host(std::move(o));
        if (!spawned) std::abort();
        host = std::move(*spawned);
        auto first = library::call_host(*host, library::cmd::Snapshot{});
        if (first && std::holds_alternative<library::Snapshot>(*first)) cold = std::get<library::Snapshot>(*first).cold_rev;
    }
    ~ScaledHost()
    {
        host.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    ScaledHost(const ScaledHost&) = delete;
    ScaledHost& operator=(const ScaledHost&) = delete;
};

}  // namespace tavrilen::bench
