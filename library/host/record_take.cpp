#include "library/host/record_take.h"

#include <algorithm>
#include <system_error>

#include "library/song/audio_file.h"
#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

using Wide = __int128;

bool is_forbidden(char c)
{
    switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<std::string> sanitize_take_name(std::string_view name)
{
    std::string kept;
    for (char c : trim_white_space(name)) {
        if (!is_forbidden(c)) kept.push_back(c);
    }
    // Trailing dots and white space go together until neither is left, so that a name of
    // dots and spaces alone (". .") is refused rather than written as a hidden file.
    std::string_view text = trim_white_space(kept);
    while (!text.empty() && text.back() == '.') {
        while (!text.empty() && text.back() == '.') text.remove_suffix(1);
        text = trim_white_space(text);
    }
    if (text.empty()) return Error{"de um nome para a faixa (ex.: Baixo, Violao)"};
    return std::string(text);
}

namespace {

/** A stretch of the take that lands on the song: `frames` frames from take frame `from` onto song
    frame `to`.  */
struct TakeRun {
    std::uint64_t to = 0;
    std::uint64_t from = 0;
    std::uint64_t frames = 0;
};

/** Where the take falls on the song's file frames, segment by segment of the played plan.  */
std::vector<TakeRun> take_runs(const engine::Take& take, std::span<const engine::PlanSegment> segments,
                               std::uint64_t song_frames)
{
    const std::uint64_t channels = std::max<std::uint32_t>(take.channels, 1);
    const Wide take_frames = static_cast<Wide>(take.samples.size() / channels);
    const Wide s = take.take_start;
    Wide h = 0;
    std::vector<TakeRun> runs;
    for (const engine::PlanSegment& seg : segments) {
        const Wide length = seg.end > seg.start ? static_cast<Wide>(seg.end - seg.start) : 0;
        Wide from = std::max(h, s);
        Wide to = std::min(h + length, s + take_frames);
        // The overlap is one contiguous run of file frames; keep the part inside the song.
        const Wide shift = static_cast<Wide>(seg.start) - h;  // file frame = t + shift
        from = std::max(from, -shift);
        to = std::min(to, static_cast<Wide>(song_frames) - shift);
        if (from < to) {
            runs.push_back(TakeRun{static_cast<std::uint64_t>(from + shift), static_cast<std::uint64_t>(from - s),
                                   static_cast<std::uint64_t>(to - from)});
        }
        h += length;
    }
    return runs;
}

/** Song frames [first, first + frames) of the placed take into `out` (frames × channels).  */
void fill_placed(const engine::Take& take, std::span<const TakeRun> runs, std::uint64_t channels,
                 std::uint64_t first, std::uint64_t frames, std::span<float> out)
{
    std::fill(out.begin(), out.end(), 0.0F);
    for (const TakeRun& r : runs) {
        const std::uint64_t a = std::max(first, r.to);
        const std::uint64_t b = std::min(first + frames, r.to + r.frames);
        if (a >= b) continue;
        std::copy_n(take.samples.begin() + static_cast<std::ptrdiff_t>((r.from + (a - r.to)) * channels),
                    static_cast<std::ptrdiff_t>((b - a) * channels),
                    out.begin() + static_cast<std::ptrdiff_t>((a - first) * channels));
    }
}

}  // namespace

std::vector<float> place_take(const engine::Take& take, std::span<const engine::PlanSegment> segments,
                              std::uint64_t song_frames)
{
    const std::uint64_t channels = std::max<std::uint32_t>(take.channels, 1);
    std::vector<float> out(song_frames * channels, 0.0F);
    fill_placed(take, take_runs(take, segments, song_frames), channels, 0, song_frames, out);
    return out;
}

Result<std::filesystem::path> save_take(const std::filesystem::path& song_folder, std::string_view name,
                                        const engine::Take& take, std::span<const engine::PlanSegment> segments,
                                        std::uint64_t song_frames, bool overwrite)
{
    auto stem = sanitize_take_name(name);
    if (!stem) return std::move(stem).error();
    const std::filesystem::path target = song_folder / (*stem + ".wav");
    std::error_code ec;
    if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        return Error{"ja existe uma faixa '" + *stem + "' nesta musica: escolha outro nome ou marque para substituir"};
    }
    const std::uint64_t channels = std::max<std::uint32_t>(take.channels, 1);
    const std::vector<TakeRun> runs = take_runs(take, segments, song_frames);
    const bool heard = std::any_of(runs.begin(), runs.end(), [&](const TakeRun& r) {
        const auto first = take.samples.begin() + static_cast<std::ptrdiff_t>(r.from * channels);
        return std::any_of(first, first + static_cast<std::ptrdiff_t>(r.frames * channels),
                           [](float v) { return v != 0.0F; });
    });
    if (!heard) return Error{"o take ficou vazio (nada caiu dentro da musica)"};

    // The placed take goes to the writer block by block, never whole: a long song would
    // otherwise need a second copy of every sample in memory.
    const std::uint64_t total = song_frames * channels;
    if (auto fits = check_wav_size(target, total); !fits) return std::move(fits).error();
    const std::filesystem::path temp = partial_path(target);
    auto writer = dither_wav_create(temp, static_cast<std::uint16_t>(channels), take.rate);
    if (!writer) return std::move(writer).error();
    constexpr std::uint64_t kBlockFrames = 32768;
    std::vector<float> block(kBlockFrames * channels);
    for (std::uint64_t at = 0; at < song_frames; at += kBlockFrames) {
        const std::uint64_t n = std::min(kBlockFrames, song_frames - at);
        const std::span<float> part(block.data(), n * channels);
        fill_placed(take, runs, channels, at, n, part);
        if (auto w = dither_wav_write(*writer, part); !w) return std::move(w).error();
    }
    if (auto r = dither_wav_finish(std::move(*writer)); !r) return std::move(r).error();
    std::filesystem::rename(temp, target, ec);
    if (ec) return err_cannot_write(target, ec);
    return target;
}

}  // namespace tavrilen::library
