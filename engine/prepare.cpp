/*
 * Turns a list of track files into a song that is ready to play. The cheap refusals come first:
 * open files, then the plan and the memory, and only after them are buffers and feeders made and
 * the track reader started. Lengths are converted to frames at the engine's rate before they are
 * compared or planned with. Strips, taps, feeders, controls and tracks share one index order, with
 * the guide last. Controls are looked up by path in the previous song, so a track that stays keeps
 * its own.
 */
#include "engine/prepare.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <string>

#include <fmt/format.h>

#include "engine/callback_timing.h"
#include "engine/rate_matched_reader.h"
#include "platform/join_texts.h"
#include "platform/open_files.h"
#include "platform/utf8.h"

namespace tavrilen::engine {

namespace {

/** The components of a path as Windows compares them.  */
std::vector<std::string> components(const std::string& text)
{
    // Either slash separates, and empty and "." parts are dropped, so "a/./b//c" gives a, b, c. A
    // leading slash becomes a part of its own, which keeps "/a" different from "a". ".." stays as
    // it is and letter case counts.
    std::vector<std::string> parts;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) parts.emplace_back("/");
    std::string part;
    auto flush = [&] {
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    };
    for (const char c : text) {
        if (c == '/' || c == '\\') {
            flush();
        } else {
            part.push_back(c);
        }
    }
    // The last part has no separator after it, so it is still pending here.
    flush();
    return parts;
}

/** Decodes the whole track to count its frames.  */
Result<std::uint64_t> count_frames(const std::filesystem::path& path)
{
    // Opens a reader of its own, so the one kept for playback stays at its start.
    auto reader = open_reader(path);
    if (!reader.ok()) return std::move(reader).error();
    std::uint64_t frames = 0;
    std::vector<float> chunk;
    for (;;) {
        chunk.clear();
        auto got = read_chunk(*reader, chunk);
        if (!got.ok()) return std::move(got).error();
        if (*got == 0) return frames;
        frames += *got;
    }
}

/** MemAvailable of /proc/meminfo in bytes; none when it cannot be read.  */
std::optional<std::uint64_t> available_memory()
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (in >> key >> kib) {
        // Drops the rest of the line, usually the "kB" unit, so that the next read starts at a
        // key.
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    return std::nullopt;
}

// Each track holds two readers open while it plays (its own and the one of its segment heads);
// the spare covers a reader opened to count a track's frames, the log, sockets and the like.
constexpr std::uint64_t kFilesPerTrack = 2;
constexpr std::uint64_t kSpareFiles = 64;

/** Refuses a song whose tracks cannot all be opened under the open-file limit, before any is,
    rather than losing tracks (and everything else the process opens) to "Too many open files".  */
Result<void> check_open_files(const PrepareRequest& request)
{
    // A limit of 0 in the request means none was given, and the process's own limit is used.
    const std::optional<std::uint64_t> limit =
        request.open_file_limit > 0 ? std::optional{request.open_file_limit} : platform::open_file_limit();
    const std::optional<std::uint64_t> open = platform::open_file_count();
    // When either figure is unknown the song is let through, as there is nothing to compare with.
    if (!limit || !open) return ok();
    const std::uint64_t need = request.tracks.size() * kFilesPerTrack;
    // The comparison comes first because the subtraction is unsigned and would wrap. With a limit
    // of 1024 and 100 files open, 860 are free, enough for 430 tracks.
    const std::uint64_t free = *limit > *open + kSpareFiles ? *limit - *open - kSpareFiles : 0;
    if (need <= free) return ok();
    return Error{fmt::format("a musica tem {} faixas e precisa de {} arquivos abertos, e so ha {} livres (limite do "
                             "sistema: {})",
                             request.tracks.size(), need, free, *limit)};
}

/** `frames` of a file at `file_rate` counted at `rate` (as the track's reader gives them), rounded
    up; unchanged where nothing converts.  */
std::uint64_t engine_frames(std::uint64_t frames, std::uint32_t file_rate, std::uint32_t rate)
{
    if (!converts_rate(file_rate, rate)) return frames;
    // Reducing the ratio and converting whole groups of `down` frames apart from the rest keeps
    // the products small, and only the rest is rounded up. From 48000 to 44100 Hz the ratio is
    // 147/160: 1000 frames are 6 groups, giving 882, and 40 left over, giving 36.75 rounded up to
    // 37, so 919 in all.
    const std::uint64_t g = std::gcd(file_rate, rate);
    const std::uint64_t up = rate / g;
    const std::uint64_t down = file_rate / g;
    return frames / down * up + (frames % down * up + down - 1) / down;
}

// Hands back the same shared object and not a copy, so whoever still holds it from the previous
// song acts on the new one too.
std::shared_ptr<StripControls> controls_for(const std::vector<PreviousControls>& previous,
                                            const std::filesystem::path& path)
{
    if (auto found = find_strip_controls(previous, path)) return found;
    return std::make_shared<StripControls>();
}

}  // namespace

// Compares text alone and never asks the file system, so two links to one file count as different
// paths.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return components(a.string()) == components(b.string());
}

// The first match wins when a path appears twice; null means that the path is new.
std::shared_ptr<StripControls> find_strip_controls(const std::vector<PreviousControls>& previous,
                                                   const std::filesystem::path& path)
{
    for (const PreviousControls& p : previous) {
        if (paths_equal(p.path, path)) return p.controls;
    }
    return nullptr;
}

// Files that cannot be converted come first, then one note per converted rate in rising order,
// then the mix of formats and the difference in length.
std::vector<std::string> song_warnings(const std::vector<TrackDescription>& descriptions,
                                       std::uint32_t engine_rate)
{
    std::vector<std::string> warnings;
    // One note per rate that converts, naming its files; a rate the reader cannot convert keeps
    // the warning that the file plays at the wrong speed.
    std::map<std::uint32_t, std::vector<std::string>> converted;
    for (const TrackDescription& d : descriptions) {
        if (d.rate == engine_rate) continue;
        const std::string name = platform::path_text(d.path.filename());
        if (converts_rate(d.rate, engine_rate)) {
            converted[d.rate].push_back(name);
        } else {
            warnings.push_back(fmt::format(
                "{} esta a {} Hz e o projeto usa {} Hz: converta o arquivo, senao toca no tom e "
                "na velocidade errados.",
                name, d.rate, engine_rate));
        }
    }
    for (const auto& [rate, names] : converted) {
        constexpr std::size_t kNamed = 3;
        std::vector<std::string> shown(names.begin(),
                                       names.begin() + static_cast<std::ptrdiff_t>(std::min(kNamed, names.size())));
        std::string list = platform::join_texts(shown, ", ");
        // At most three names are listed: five files read as three names followed by "e mais 2".
        if (names.size() > kNamed) list += fmt::format(" e mais {}", names.size() - kNamed);
        warnings.push_back(fmt::format("{} {} a {} Hz e {} convertid{} para os {} Hz do projeto.", list,
                                       names.size() == 1 ? "esta" : "estao", rate,
                                       names.size() == 1 ? "toca" : "tocam", names.size() == 1 ? "a" : "as",
                                       engine_rate));
    }
    const bool any_mp3 = std::any_of(descriptions.begin(), descriptions.end(),
                                     [](const auto& d) { return d.is_mp3; });
    const bool any_other = std::any_of(descriptions.begin(), descriptions.end(),
                                       [](const auto& d) { return !d.is_mp3; });
    if (any_mp3 && any_other) {
        warnings.emplace_back(
            "Esta musica mistura MP3 e WAV. O MP3 tem um atraso de codificacao e pode ficar "
            "alguns milissegundos fora de tempo em relacao ao WAV. Prefira o mesmo formato em "
            "todas as faixas.");
    }
    std::optional<std::uint64_t> longest;
    std::optional<std::uint64_t> shortest;
    for (const TrackDescription& d : descriptions) {
        // Tracks that declare no length are left out of the comparison, since finding it would
        // take a full decode.
        if (!d.declared_frames) continue;
        const std::uint64_t frames = engine_frames(*d.declared_frames, d.rate, engine_rate);
        longest = std::max(longest.value_or(0), frames);
        shortest = shortest ? std::min(*shortest, frames) : frames;
    }
    if (longest && shortest) {
        const double diff_ms =
            static_cast<double>(*longest - *shortest) * 1000.0 / static_cast<double>(engine_rate);
        // Measured at the engine's rate, so files of different rates compare by duration. At 44100
        // Hz a difference of 22050 frames is exactly 500 ms and gives no warning; one frame more
        // does.
        if (diff_ms > 500.0) {
            warnings.push_back(fmt::format(
                "As faixas tem duracoes diferentes ({:.1f} s de diferenca). As mais curtas "
                "terminam em silencio.",
                diff_ms / 1000.0));
        }
    }
    return warnings;
}

// Takes the request by value because the cue clips are moved out of it. A track that cannot be
// opened costs only a warning, while later failures end the whole preparation.
Result<PreparedSong> build_prepared_song(PrepareRequest request)
{
    const ActivityScope preparing(Activity::SongPreparation);
    PreparedSong song;
    if (auto files = check_open_files(request); !files) return std::move(files).error();
    std::vector<AudioReader> readers;
    std::vector<TrackEntry> opened;
    for (const TrackEntry& t : request.tracks) {
        auto reader = open_reader(t.path);
        if (!reader.ok()) {
            song.warnings.push_back("faixa ignorada: " + reader.error().message());
            continue;
        }
        readers.push_back(std::move(*reader));
        // `opened` grows together with `readers`, so one index serves both; request.tracks would
        // be out of step after a skipped track.
        opened.push_back(t);
    }
    // Also reached with an empty track list, where there are no warnings to add as detail.
    if (readers.empty()) {
        const std::string detail =
            song.warnings.empty() ? std::string{} : ": " + platform::join_texts(song.warnings, " | ");
        return Error{"nenhuma faixa pode ser aberta" + detail};
    }

    // Gathered now because the readers are moved into their feeders further down.
    std::vector<TrackDescription> descriptions;
    for (const AudioReader& r : readers) {
        descriptions.push_back(
            TrackDescription{r.frames(), r.path(), r.channels(), r.sample_rate(), r.is_mp3()});
    }
    for (std::string& w : song_warnings(descriptions, request.rate)) {
        song.warnings.push_back(std::move(w));
    }

    std::uint64_t song_length = 0;
    for (const TrackDescription& d : descriptions) {
        std::uint64_t frames = 0;
        if (d.declared_frames) {
            frames = *d.declared_frames;
        } else {
            // Without a declared length the track is decoded to its end, which takes time but
            // gives the exact count.
            auto counted = count_frames(d.path);
            if (!counted.ok()) return std::move(counted).error();
            frames = *counted;
        }
        song_length = std::max(song_length, engine_frames(frames, d.rate, request.rate));
    }

    std::vector<PlanSegment> plan;
    if (request.plan) {
        auto checked = validate_plan(*request.plan);
        if (!checked.ok()) return std::move(checked).error();
        plan = std::move(*checked);
    } else {
        // Without a plan the song is one segment from 0 to the end of its longest track.
        plan = {PlanSegment{0, song_length}};
    }
    std::uint64_t timeline = 0;
    // A segment that does not end after its start adds nothing, where the unsigned subtraction
    // would wrap. Refusing a total of 0 also keeps `timeline - 1` valid below.
    for (const PlanSegment& s : plan) timeline += s.end > s.start ? s.end - s.start : 0;
    if (timeline == 0) return Error{"a musica esta vazia"};

    // Every track's buffers are made before playing; a song whose buffers cannot fit is refused
    // here rather than left to run the system out of memory.
    std::set<std::uint64_t> starts;
    // A set, so segments that start at the same frame count once: starts 0, 200 and 0 make two.
    for (const PlanSegment& s : plan) starts.insert(s.start);
    std::uint64_t need = 0;
    for (const TrackDescription& d : descriptions) {
        // A file whose rate cannot be converted is read frame for frame, so its buffers are sized
        // at its own rate.
        const std::uint32_t rate = converts_rate(d.rate, request.rate) ? request.rate : d.rate;
        TrackBufferPlan p;
        p.channels = d.channels;
        p.rate = rate;
        // For an undeclared length the song's length serves as an upper bound, since no track is
        // longer.
        p.file_frames = d.declared_frames ? engine_frames(*d.declared_frames, d.rate, rate) : song_length;
        p.timeline = timeline;
        p.read_ahead = read_ahead_frames(request.read_ahead_seconds, rate);
        p.segment_starts = starts.size();
        need += file_track_bytes(p);
    }
    const std::optional<std::uint64_t> limit =
        request.memory_limit > 0 ? std::optional{request.memory_limit} : available_memory();
    if (limit && need > *limit) {
        constexpr std::uint64_t kMb = 1024 * 1024;
        // The need is rounded up and the free memory down, so the message cannot show equal
        // figures: 100.2 MB needed with 100.1 MB free reads as 101 and 100.
        return Error{fmt::format("a musica precisa de {} MB de memoria para as faixas e so ha {} MB "
                                 "disponiveis",
                                 (need + kMb - 1) / kMb, *limit / kMb)};
    }

    const bool with_guide = request.cue_clips.has_value();
    auto live = std::make_unique<LiveSong>();
    live->gain_cell = std::make_shared<GainCell>(1.0F);
    live->total_frames = timeline;
    // The guide takes one slot more than the files, so the count has to be settled before any
    // feeder is attached.
    live->bus = new_song_bus(plan, readers.size() + (with_guide ? 1 : 0), request.rate,
                             kJoinCrossfadeMs);
    // A start past the end is pulled back to the last frame. The consumer position is set to it
    // before the feeders attach, which are given the same frame.
    live->start_frame = std::min(request.start_frame, timeline - 1);
    live->bus->consumer_position.store(live->start_frame);

    std::vector<std::unique_ptr<Feeder>> feeders;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto controls = controls_for(request.previous, opened[i].path);
        // Read before the reader is moved into its feeder a few lines below.
        const std::uint32_t channels = readers[i].channels();
        live->strips.emplace_back(opened[i].kind, channels, controls);
        auto made = create_file_feeder(std::move(readers[i]), plan, request.read_ahead_seconds,
                                       kJoinCrossfadeMs, kHeadMs, request.rate);
        if (!made.ok()) return std::move(made).error();
        live->taps.emplace_back(std::move(made->ring), channels, request.block_frames);
        // The index given to the bus has to be the one under which the strip and the tap were just
        // added.
        made->feeder->attach(live->bus, i, live->start_frame);
        feeders.push_back(std::move(made->feeder));
        song.controls.push_back(std::move(controls));
        song.tracks.push_back(opened[i]);
    }
    song.descriptions = descriptions;

    if (with_guide) {
        // The guide has no file, so its fixed name stands in for the path and lets its controls
        // carry over between songs.
        auto controls = controls_for(request.previous, kDynamicGuideName);
        live->strips.emplace_back(StripKind::Guide, 1, controls);
        auto made = create_guide_feeder(std::move(*request.cue_clips), timeline,
                                        read_ahead_frames(request.read_ahead_seconds, request.rate));
        live->taps.emplace_back(std::move(made.ring), 1, request.block_frames);
        // The readers have been moved from, but the vector keeps its size, so this is the first
        // index after the files.
        made.feeder->attach(live->bus, readers.size(), live->start_frame);
        feeders.push_back(std::move(made.feeder));
        song.controls.push_back(std::move(controls));
        song.tracks.push_back(TrackEntry{kDynamicGuideName, StripKind::Guide});
        song.descriptions.push_back(
            TrackDescription{timeline, kDynamicGuideName, 1, request.rate, false});
    }

    // Started last, once every feeder is attached to the bus and has its start frame.
    auto reader = start_track_reader(std::move(feeders));
    if (!reader.ok()) return std::move(reader).error();
    song.reader = std::move(*reader);
    song.live = std::move(live);
    return song;
}

}  // namespace tavrilen::engine
