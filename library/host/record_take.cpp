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

std::vector<float> place_take(const engine::Take& take, std::span<const engine::PlanSegment> segments,
                              std::uint64_t song_frames)
{
    const std::uint64_t channels = std::max<std::uint32_t>(take.channels, 1);
    std::vector<float> out(song_frames * channels, 0.0F);
    const Wide take_frames = static_cast<Wide>(take.samples.size() / channels);
    const Wide s = take.take_start;
    Wide h = 0;
    for (const engine::PlanSegment& seg : segments) {
        const Wide length = seg.end > seg.start ? static_cast<Wide>(seg.end - seg.start) : 0;
        Wide from = std::max(h, s);
        Wide to = std::min(h + length, s + take_frames);
        // The overlap is one contiguous run of file frames; keep the part inside the song.
        const Wide shift = static_cast<Wide>(seg.start) - h;  // file frame = t + shift
        from = std::max(from, -shift);
        to = std::min(to, static_cast<Wide>(song_frames) - shift);
        if (from < to) {
            const auto src = static_cast<std::ptrdiff_t>((from - s) * static_cast<Wide>(channels));
            const auto dst = static_cast<std::ptrdiff_t>((from + shift) * static_cast<Wide>(channels));
            const auto count = static_cast<std::ptrdiff_t>((to - from) * static_cast<Wide>(channels));
            std::copy_n(take.samples.begin() + src, count, out.begin() + dst);
        }
        h += length;
    }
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
    const std::vector<float> placed = place_take(take, segments, song_frames);
    if (std::all_of(placed.begin(), placed.end(), [](float v) { return v == 0.0F; })) {
        return Error{"o take ficou vazio (nada caiu dentro da musica)"};
    }
    const auto channels = static_cast<std::uint16_t>(std::max<std::uint32_t>(take.channels, 1));
    if (auto saved = save_wav_file(target, placed, channels, take.rate); !saved) return std::move(saved).error();
    return target;
}

}  // namespace tavrilen::library
