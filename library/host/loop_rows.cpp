/*
 * Turns a loop reference from a setlist into a playable two-track song and works out how often a
 * loop file must repeat to last about three hours. For a song, the reference is resolved inside
 * the loops folder, a song folder is prepared at the rate in use, and the result is built like an
 * ordinary song before its roles are fixed. The repeat plan is separate and needs only a file and
 * a rate.
 */
#include "library/host/loop_rows.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/data_folder.h"
#include "engine/logging.h"
#include "engine/reader.h"
#include "engine/song_control.h"
#include "library/loops/loop_library.h"
#include "library/loops/loop_playback.h"
#include "platform/saturate.h"

namespace tavrilen::library {

namespace {

constexpr std::uint32_t kDefaultLoopRate = 48000;
constexpr double kLoopSeconds = 10800.0;
constexpr std::uint64_t kMaxLoopRepeats = 20000;

/** The click first, then the backing track; a role stored in song.json stays.  */
void force_loop_roles(Song& song)
{
    // Roles go by position, so the click file must stay the first track of the song.
    for (std::size_t i = 0; i < song.tracks.size() && i < 2; ++i) {
        SongTrack& t = song.tracks[i];
        t.detected_role = i == 0 ? TrackRole::click() : TrackRole::vs();
        t.ambiguous = false;
        t.role = t.stored_role ? *t.stored_role : t.detected_role;
    }
}

}  // namespace

std::uint64_t loop_repeats(std::uint64_t frames, std::uint32_t rate)
{
    // Guards the division below.
    if (frames == 0) return 1;
    const double reps = std::floor(static_cast<double>(rate) * kLoopSeconds / static_cast<double>(frames));
    // At 48,000 Hz a loop of 384,000 frames (8 s) gives 518,400,000 / 384,000 = 1,350 passes. A
    // loop longer than three hours floors to 0 and is raised to 1; one shorter than 25,920 frames
    // meets the upper limit.
    return std::clamp<std::uint64_t>(platform::saturate_cast<std::uint64_t>(reps), 1, kMaxLoopRepeats);
}

Result<std::vector<engine::PlanSegment>> loop_repeat_plan(std::uint32_t rate, const std::filesystem::path& file)
{
    auto reader = engine::open_reader(file);
    if (!reader) return std::move(reader).error();
    const std::optional<std::uint64_t> length = reader->frames();
    if (!length || *length == 0) return Error{"nao consegui medir o loop"};
    return engine::validate_plan(std::vector<engine::PlanSegment>(
        loop_repeats(*length, rate), engine::PlanSegment{0, *length}));
}

Result<std::filesystem::path> loops_dir(const HostState& s)
{
    if (!s.config.root) return Error{"escolha a pasta das musicas no Setup antes"};
    return loops_folder(*s.config.root);
}

std::uint32_t loop_target_rate(const HostState& s)
{
    if (s.engine) {
        // An engine without an open device falls through to the configured rate.
        const auto devices = engine::opened_devices(*s.engine);
        if (!devices.empty()) return devices.front().sample_rate;
    }
    if (s.config.engine) return s.config.engine->sample_rate;
    return kDefaultLoopRate;
}

std::optional<Song> loop_row_song(const HostState& s, std::string_view reference)
{
    auto dir = loops_dir(s);
    if (!dir) return std::nullopt;
    auto file = resolve_loop_file(*dir, reference);
    if (!file) return std::nullopt;
    auto folder = prepare_loop_song(engine::data_folder(), *file, loop_target_rate(s));
    if (!folder) {
        engine::logger("library::host")->warn("loop {}: {}", reference, folder.error().message());
        return std::nullopt;
    }
    auto stored = read_song_config(*folder);
    // When the stored configuration cannot be read, the loop still plays with default settings.
    const SongConfig cfg = stored ? std::move(*stored) : SongConfig{};
    SongFolder sf;
    sf.name = loop_title(reference);
    sf.path = *folder;
    // The order matters: force_loop_roles gives the first track the click role and the second the
    // backing track.
    for (std::string_view name : {kLoopClickFile, kLoopBackingFile}) {
        sf.files.push_back(TrackFile{std::string(name), *folder / name});
    }
    Song song = build_song(sf, s.config, cfg);
    // Has to follow build_song, since it overwrites the roles and ambiguity marks found there.
    force_loop_roles(song);
    song.warnings.clear();
    song.is_loop = true;
    return song;
}

}  // namespace tavrilen::library
