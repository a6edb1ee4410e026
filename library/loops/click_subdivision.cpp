/*
 * Writes copies of click recordings with extra ticks mixed in. apply_click_subdivision walks the
 * song's click tracks and passes over copies that already exist; for the rest,
 * subdivide_click_file reads the audio, finds the onsets on a mono mix, asks subdivision_ticks for
 * positions and adds the ticks to the original channels before saving. A failure turns into a
 * warning and the next track is still tried.
 */
#include "library/loops/click_subdivision.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include "library/analysis/click_onsets.h"
#include "library/song/audio_file.h"
#include "library/song/prepared.h"
#include "library/song/song_library.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

std::vector<std::uint64_t> subdivision_ticks(const std::vector<std::uint64_t>& onsets, unsigned n)
{
    std::vector<std::uint64_t> ticks;
    if (onsets.size() < 2 || n < 2) return ticks;
    std::vector<std::uint64_t> d(onsets.size() - 1);
    for (std::size_t i = 0; i + 1 < onsets.size(); ++i) d[i] = onsets[i + 1] - onsets[i];
    const auto add_ticks = [&](std::uint64_t from, std::uint64_t interval) {
        for (unsigned j = 1; j < n; ++j) {
            // Rounded from its own product, so rounding errors do not add up: an interval of 100
            // with n = 3 gives 33 and 67.
            const double step = static_cast<double>(j) * static_cast<double>(interval) / static_cast<double>(n);
            ticks.push_back(from + static_cast<std::uint64_t>(std::llround(step)));
        }
    };
    std::vector<std::uint64_t> window;
    for (std::size_t i = 0; i < d.size(); ++i) {
        // The window holds d[i] and up to four intervals on either side, cut at the ends of the
        // list. An even count takes the upper of the two middle values as the median.
        const std::size_t lo = i >= 4 ? i - 4 : 0;
        const std::size_t hi = std::min(i + 5, d.size());
        window.assign(d.begin() + static_cast<std::ptrdiff_t>(lo), d.begin() + static_cast<std::ptrdiff_t>(hi));
        std::sort(window.begin(), window.end());
        const double median = static_cast<double>(window[window.size() / 2]);
        const double di = static_cast<double>(d[i]);
        // With intervals 100, 100, 200, 100, 100 the median is 100, so the 200 lies above the
        // limit of 130 and stays without ticks.
        if (0.75 * median <= di && di <= 1.3 * median) add_ticks(onsets[i], d[i]);
    }
    // The last click has no interval after it, so it borrows the length of the one before, without
    // the median test.
    add_ticks(onsets.back(), d.back());
    return ticks;
}

namespace {

/** Subdivides one click file into `cache`; the error text for the warning.  */
Result<void> subdivide_click_file(const fs::path& file, const fs::path& cache, unsigned n)
{
    auto audio = read_audio_file(file);
    if (!audio) return std::move(audio).error();
    // A channel count of 0 becomes 1, which keeps the divisions below defined.
    const std::uint32_t channels = std::max<std::uint32_t>(audio->channels, 1);
    const std::uint32_t rate = audio->rate;
    std::vector<float>& samples = audio->samples;
    const std::size_t frames = samples.size() / channels;

    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0F;
        for (std::uint32_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
        mono[f] = sum / static_cast<float>(channels);
    }
    const std::vector<ClickOnset> onsets = click_onsets(mono, rate);
    std::vector<std::uint64_t> at;
    at.reserve(onsets.size());
    for (const ClickOnset& o : onsets) at.push_back(o.frame);
    const std::vector<std::uint64_t> ticks = subdivision_ticks(at, n);
    if (ticks.empty()) return Error{"nao achei cliques regulares no arquivo"};

    std::vector<float> levels;
    levels.reserve(onsets.size());
    for (const ClickOnset& o : onsets) levels.push_back(o.level);
    std::sort(levels.begin(), levels.end());
    // Ticks exist only when there are at least two onsets, so levels is not empty here.
    const double level = levels[levels.size() / 2];

    // A tick lasts rate / 50 frames, 882 at 44,100 Hz. Below 50 Hz that would be 0 frames.
    if (rate >= 50) {
        const std::uint64_t length = rate / 50;
        const double r = rate;
        for (std::uint64_t p : ticks) {
            // Ticks after the last click can run past the end of the file; the second test cuts
            // them off there.
            for (std::uint64_t l = 0; l < length && p + l < frames; ++l) {
                const double t = static_cast<double>(l) / r;
                const auto v = static_cast<float>(0.45 * level * std::sin(2.0 * std::numbers::pi * 2400.0 * t) *
                                                  std::exp(-260.0 * t));
                for (std::uint32_t c = 0; c < channels; ++c) samples[(p + l) * channels + c] += v;
            }
        }
    }

    std::error_code ec;
    fs::create_directories(cache.parent_path(), ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar '" + platform::path_text(cache.parent_path()) + "'");
    // Drops the samples of an incomplete last frame.
    samples.resize(frames * channels);
    return save_wav_file(cache, samples, static_cast<std::uint16_t>(channels), rate);
}

}  // namespace

std::vector<std::string> apply_click_subdivision(const Song& song)
{
    std::vector<std::string> warnings;
    const unsigned n = song.click_sub;
    if (n < 2 || n > 4) return warnings;
    const double speed = play_speed(song);
    for (const SongTrack& track : song.tracks) {
        if (!track.role.is_click()) continue;
        const fs::path file = playback_file_for_track(track, song.transpose, speed);
        const auto cache = subdivided_click_path(file, static_cast<std::uint8_t>(n));
        if (!cache) continue;
        std::error_code ec;
        // Existence is the whole test: a file already at this path is taken as the finished copy
        // and its content is not read.
        if (fs::exists(*cache, ec) && !fs::is_directory(*cache, ec)) continue;
        if (auto made = subdivide_click_file(file, *cache, n); !made) {
            warnings.push_back("nao consegui subdividir o clique '" + track.file + "': " + made.error().message());
        }
    }
    return warnings;
}

}  // namespace tavrilen::library
