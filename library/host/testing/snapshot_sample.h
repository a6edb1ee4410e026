// A deterministic status snapshot of realistic size for tests and benchmarks: `songs` library
// songs, a 40-row setlist, a loaded song whose map has 150 bars, 12 sections, 5 arrangements of
// 15 items and 12 + 12 cue clips, 12 section lyrics of about 300 characters, 60 loops, 16 tracks,
// 2 output devices of 8 channels, 30 messages. Names carry accents, quotes and line breaks; a few
// floats are NaN or infinite. The same (songs, seed) always gives the same snapshot.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "library/host/snapshot.h"

namespace tavrilen::library::testing {

// Fills one Snapshot from top to bottom, mixing index-based patterns with draws from a single
// seeded generator. The draws share one sequence, so adding, removing or reordering one shifts the
// random values after it; a different `songs` count also changes the setlist rows. Later parts
// read earlier ones: the opened streams feed the health and the meters, row 3 gives the song name,
// and the third loop is the one playing. Those sources must be filled first.
inline Snapshot sample_snapshot(std::size_t songs, std::uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    // Plain modulo gives 0 to n - 1 from a sequence the standard fixes; the library's
    // distributions may differ between implementations. `n` must not be 0.
    auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    // The first literal is split because a hex escape takes every hex digit that follows, so the
    // final "a" would join \xA7. The ten entries match the pick(10) and i % 10 used as indexes.
    const char* const words[] = {("Gra\xC3\xA7" "a"), "Cora\xC3\xA7\xC3\xA3o", "Luz", "Caminho", "Refr\xC3\xA3o",
                                 "Eterno", "Santo \"Deus\"", "Mar", "F\xC3\xA9", "Vida\ttoda"};
    // The number at the end keeps titles distinct when the same two words are drawn again.
    auto title = [&](std::size_t i) {
        return std::string(words[pick(10)]) + " " + words[pick(10)] + " " + std::to_string(i);
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    Snapshot s;
    s.groups = {{"Metais", {"Trompete.wav", "Sax.wav"}, 0.8F, false}, {"Cordas", {"Violino.wav"}, 1.0F, true}};

    s.engine.running = true;
    for (int d = 0; d < 2; ++d) {
        engine::OpenedDevice dev{d == 0 ? engine::Backend::Asio : engine::Backend::WasapiShared,
                                 "Interface " + std::to_string(d),
                                 44100,
                                 8,
                                 "F32",
                                 d == 0 ? std::optional<std::uint32_t>(256) : std::nullopt,
                                 {"canais 1-8"}};
        s.engine.streams.push_back(dev);
    }
    engine::EngineStatus health;
    for (const auto& dev : s.engine.streams) {
        health.devices.push_back({dev.device, dev.backend, false, pick(3), 0, 1000000 + pick(1000), dev});
    }
    health.track_underruns = 2;
    health.slave_correction_ppm = 12.5;
    health.slave_underruns = 0;
    s.engine.health = health;
    s.engine.warnings = {"a segunda interface atrasou"};

    s.transport = {PlayState::playing, 61.25, 245.0, false};

    LibraryView& library = s.library.edit();
    library.root = "/home/banda/M\xC3\xBAsicas";
    for (std::size_t i = 0; i < songs; ++i) {
        // Braces evaluate left to right, so the title's draws come before the four that follow.
        LibrarySong song{title(i), 6 + pick(12), pick(4) != 0, pick(3) != 0, pick(5) == 0, {}};
        // Songs 7, 57, 107 and so on get a warning; with seven songs or fewer there is none.
        if (i % 50 == 7) song.warnings.push_back("faixa 'x.wav' em 48000 Hz");
        library.songs.push_back(std::move(song));
    }
    library.warnings = {"pasta sem musicas"};
    library.empty_folders = {"Vazia"};

    s.setlist.name = "Culto de domingo";
    for (std::size_t i = 0; i < 40; ++i) {
        SetlistRowView row;
        // Rows 9, 19, 29 and 39 are loops and draw no title words.
        row.name = i % 10 == 9 ? "Loop " + std::to_string(i) : title(i);
        row.is_loop = i % 10 == 9;
        // Rows 0, 13, 26 and 39 are missing, so row 39 is both a loop and missing.
        row.missing = i % 13 == 0;
        row.own_arrangement = i % 4 == 0;
        if (!row.missing) row.count_in = i % 3 == 0;
        // The draw becomes an int before 3 is taken away, since an unsigned 0 - 3 would wrap; the
        // range is -3 to 3.
        row.transpose = static_cast<std::int8_t>(static_cast<int>(pick(7)) - 3);
        // Rows 0, 11, 22 and 33 get NaN and skip the draw; the others get 1.0, 1.05 or 1.1.
        row.speed = i % 11 == 0 ? kNaN : 1.0 + 0.05 * static_cast<double>(pick(3));
        if (i % 5 != 0) row.bpm = 60.0 + pick(100) * 0.5;
        row.click_sub = static_cast<std::uint8_t>(1 + pick(4));
        s.setlist.rows.push_back(row);
    }
    // The same 3 picks the song name below and appears in the arrangement's SetlistRowInfo, so the
    // three change together. Row 3 is neither a loop nor missing.
    s.setlist.current = 3;
    s.setlist.saved = {"Culto de domingo", "Ensaio", "Natal"};

    s.song_name = s.setlist.rows[3].name;
    for (std::uint64_t t = 0; t < 16; ++t) {
        TrackView v;
        v.index = t;
        v.file = "Faixa " + std::to_string(t) + ".wav";
        v.kind = t == 0 ? TrackRole::click() : t == 1 ? TrackRole::guide(Lang::Pt) : TrackRole::vs();
        v.detected = v.kind;
        v.channels = 1 + t % 2;
        v.volume = 0.8F;
        v.pan = t % 3 == 0 ? -0.25F : 0.0F;
        v.peak_db = t % 4 == 0 ? -120.0F : -6.5F - static_cast<float>(t);
        s.tracks.push_back(v);
    }
    for (const auto& dev : s.engine.streams) {
        OutputMeter m{dev.device, {}};
        // The last channel is negative infinity. Channel 0 comes out as negative zero, because
        // -3.1F is multiplied by 0.
        for (int c = 0; c < 8; ++c) m.channels_db.push_back(c == 7 ? -std::numeric_limits<float>::infinity() : -3.1F * c);
        s.meters.push_back(m);
    }
    s.vs_master = 0.9F;
    s.language = Lang::Pt;
    s.auto_advance = true;

    s.config.root = "/home/banda/M\xC3\xBAsicas";
    engine::EngineSettings settings;
    settings.master = {"Focusrite USB", engine::Backend::Asio, 30, 0.0};
    settings.slave = engine::InterfaceProfile{"Behringer", engine::Backend::WasapiShared, 40, 12.5};
    settings.mode = engine::EngineMode::TwoInterfaces;
    settings.routing.routes = {{engine::RouteSource::Click, 0, 0, 0.0F}, {engine::RouteSource::Guide, 0, 1, -3.1F},
                               {engine::RouteSource::VsL, 1, 0, 0.0F}, {engine::RouteSource::VsR, 1, 1, 0.0F}};
    s.config.engine = settings;
    s.config.record.channels = {0, 1};

    ArrangementView a;
    BeatGrid grid{120.0, 4, 22050, 44100, {}};
    // At 120 bpm in 4/4 a bar lasts 2 s, which is 88200 frames at 44100 Hz; bar 0 starts half a
    // second in, at 22050.
    for (std::uint64_t b = 0; b < 150; ++b) grid.bars.push_back(22050 + b * 88200);
    a.map.grid = grid;
    // Sections of 12 bars cover bars 0 to 143, so the last six bars belong to none. Sections 11
    // and 12 reuse the first two names.
    for (std::uint32_t i = 0; i < 12; ++i) a.map.sections.push_back({i + 1, words[i % 10], i * 12, 12});
    for (int k = 0; k < 5; ++k) {
        Arrangement arr{k == 0 ? "Original" : "Arranjo " + std::to_string(k), {}};
        for (std::uint32_t i = 0; i < 15; ++i) {
            // The modulo keeps the section ids within 1 to 12: items 12 to 14 return to sections 1
            // to 3.
            arr.items.push_back({1 + (i % 12), 1 + pick(2), i % 4 == 0 ? std::optional<std::uint32_t>(4) : std::nullopt,
                                 i == 14});
        }
        a.map.arrangements.push_back(arr);
    }
    for (std::uint32_t i = 0; i < 12; ++i) {
        a.map.cues.pt.push_back({i + 1, 1000u * i, 1000u * i + 800});
        a.map.cues.en.push_back({i + 1, 1000u * i + 50, 1000u * i + 700});
    }
    a.arranged = true;
    a.status = LiveStatus{3, "Refr\xC3\xA3o", 2, 8, 4, "Ponte", false, true, false, 2700000, std::nullopt,
                          std::nullopt, kNaN};
    a.has_click = a.has_guide_pt = true;
    a.file_frames = 150 * 88200;
    a.setlist = SetlistRowInfo{s.setlist.name, 3, false, false, 4, true};
    for (std::uint32_t i = 0; i < 12; ++i) {
        // The line is 25 bytes long, counting the accented letter as two, so twelve copies reach
        // exactly 300 and stop the loop.
        std::string text;
        while (text.size() < 300) text += "Santo, santo \xC3\xA9 o Senhor\n";
        a.lyrics.push_back({i + 1, text, i % 2 == 0});
    }
    s.arrangement = std::move(a);

    s.stems = JobProgress{"separacao-de-faixas", "Separando a voz", 42.5F};

    s.loops.dir = "/home/banda/M\xC3\xBAsicas/LOOPS";
    for (int i = 0; i < 60; ++i) {
        // Loops 0, 7, 14 and so on carry no tempo although their file name states one, and odd
        // ones are 6/8.
        s.loops.items.push_back({"Loops 6.8/Loop " + std::to_string(60 + i) + " bpm.wav", "Loop " + std::to_string(i),
                                 i % 7 == 0 ? std::nullopt : std::optional<double>(60 + i), i % 2 ? "6/8" : "4/4"});
    }
    s.loops.playing = s.loops.items[2].file;

    s.record.device = "Focusrite USB (ASIO)";
    s.record.channels = {0};
    s.record.status = engine::RecorderStatus{{-12.0F, -120.0F}, true, true, false, 3.5, 1.25, 0, false, 7.5};
    s.record.offset_ms = -4.0;

    for (int i = 0; i < 30; ++i) s.messages.push_back("mensagem " + std::to_string(i) + ": tudo certo");
    return s;
}

}  // namespace tavrilen::library::testing
