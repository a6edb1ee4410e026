/*
 * Builds a loop's playback folder and keeps it on disk for later calls. prepare_loop_song derives
 * the folder from a hash of the path, returns it at once when the stored origin line matches, and
 * otherwise decodes the loop, passes it through resample_fixed if the rates differ, and writes the
 * WAV files before the origin line. No state is kept in memory, so the files themselves decide
 * whether a rebuild is needed.
 */
#include "library/loops/loop_playback.h"

#include <sys/stat.h>

#include <cstdio>
#include <numeric>
#include <optional>
#include <system_error>

#include <soxr.h>

#include "library/song/audio_file.h"
#include "platform/atomic_file.h"
#include "platform/hash.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

std::string hex16(std::uint64_t v)
{
    // Sixteen digits plus the terminating zero; the zero padding keeps every folder name the same
    // length.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Gives 0 when the file cannot be read by stat or its time lies before 1970, so a missing loop is
// reported later by the decoder and not here.
std::int64_t modified_seconds(const fs::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtime < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtime);
}

// The status is taken without following links, so a symbolic link does not count as a file and
// leads to a rebuild.
bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(p, ec)) && !ec;
}

}  // namespace

Result<std::vector<float>> resample_fixed(std::span<const float> samples, std::uint32_t channels,
                                          std::uint32_t in_rate, std::uint32_t out_rate)
{
    if (channels == 0 || in_rate == 0 || out_rate == 0) return Error{"taxa ou canais invalidos para converter"};
    // Samples beyond the last complete frame are dropped by the division.
    const std::uint64_t frames = samples.size() / channels;
    // Integer ceiling: 7 frames from 44100 to 96000 give (672000 + 44099) / 44100 = 16, where
    // plain division would give 15 and cut the tail.
    const std::uint64_t out_frames = (frames * out_rate + in_rate - 1) / in_rate;
    std::vector<float> out(out_frames * channels, 0.0F);
    if (frames == 0) return out;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    // One pass over the whole clip: soxr feeds it, flushes the tail and removes its own delay;
    // it may give one frame short of the ceiling, which stays silent.
    const soxr_error_t err = soxr_oneshot(in_rate, out_rate, channels, samples.data(), frames, nullptr,
                                          out.data(), out_frames, &done, &io, &quality, nullptr);
    if (err) return Error{std::string("soxr: ") + err};
    return out;
}

Result<fs::path> prepare_loop_song(const fs::path& data_folder, const fs::path& loop_path, std::uint32_t rate)
{
    platform::SipHasher13 hasher(0, 0);
    hasher.write(std::string_view(loop_path.native()));
    const fs::path folder = data_folder / "loops" / hex16(hasher.finish());
    // The full path is part of the line, so two loops whose paths hash alike cannot reuse each
    // other's audio; the later one rebuilds the folder.
    const std::string origin = platform::path_text(loop_path) + "|" + std::to_string(modified_seconds(loop_path)) +
                               "|" + std::to_string(rate);
    const fs::path click = folder / kLoopClickFile;
    const fs::path backing = folder / kLoopBackingFile;
    const fs::path origin_file = folder / "origem.txt";

    // Only a file holding exactly `origin` matters, so nothing longer is read.
    const Result<std::string> stored = platform::read_file_bytes(origin_file, origin.size());
    if (stored && *stored == origin && is_file(click) && is_file(backing)) return folder;

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()};

    auto audio = read_audio_file(loop_path);
    if (!audio) return std::move(audio).error();
    // Less than one complete frame counts as empty, and testing channels first keeps a zero count
    // away from the division in resample_fixed.
    if (audio->channels == 0 || audio->samples.size() < audio->channels) return Error{"o loop esta vazio"};
    std::vector<float> samples;
    if (audio->rate == rate) {
        samples = std::move(audio->samples);
    } else {
        auto converted = resample_fixed(audio->samples, audio->channels, audio->rate, rate);
        if (!converted) return std::move(converted).error();
        samples = std::move(*converted);
        audio->samples = {};
    }

    // The old click file may share its data with the old backing file through a hard link;
    // removing the name first lets the save start a new file.
    fs::remove(click, ec);
    if (auto saved = save_wav_file(click, samples, static_cast<std::uint16_t>(audio->channels), rate); !saved) {
        return std::move(saved).error();
    }
    // Creating a hard link fails when the target name exists, so the old backing file has to go
    // first.
    fs::remove(backing, ec);
    fs::create_hard_link(click, backing, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(click, backing, fs::copy_options::overwrite_existing, ec);
        if (ec) return Error{ec.message()};
    }
    // Stored only after both WAV files are in place, because the check at the top takes this line
    // as proof of a finished build.
    if (auto written = platform::write_file_atomic(origin_file, origin); !written) return std::move(written).error();
    return folder;
}

}  // namespace tavrilen::library
