// tavrilen-gen: the generated material of a song from the command line.
//
//   tavrilen-gen [--data DIR] SUB ...
//     recordings OUT                 the carried Portuguese words as OUT/<key>.wav, byte for byte
//     countin pt|en OUT              the count-in clips as OUT/countin-<j>.wav
//     words pt|en OUT NAME...        one clip per part name as OUT/word-<i>.wav
//     shift WAV FRAMES               silence before the audio (FRAMES > 0) or frames cut (< 0)
//     take FOLDER NAME TAKE.wav --start F --plan A:B[,...] --length N [--overwrite]
//                                    a take placed on the song and saved as a track
//
// DIR is the data folder (its "voz" cache); without it the program's own. The last line is
// "ok [JSON or text]" or "err <text with causes>".
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_folder.h"
#include "library/host/record_take.h"
#include "library/loops/recorded_words.h"
#include "library/loops/spoken_words.h"
#include "library/loops/wav_edit.h"
#include "library/song/audio_file.h"
#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;

constexpr std::string_view kUsage =
    "uso: tavrilen-gen [--data PASTA] recordings SAIDA | countin pt|en SAIDA | words pt|en SAIDA NOME... | "
    "shift WAV QUADROS | take PASTA NOME TAKE.wav --start F --plan A:B[,...] --length N [--overwrite]";

int fail(const std::string& text)
{
    std::printf("err %s\n", text.c_str());
    return 1;
}

template <class T>
bool parse_number(std::string_view text, T& out)
{
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && ptr == text.data() + text.size();
}

std::optional<library::Lang> parse_lang(std::string_view s)
{
    if (s == "pt") return library::Lang::Pt;
    if (s == "en") return library::Lang::En;
    return std::nullopt;
}

int write_clips(const Result<std::vector<std::vector<float>>>& clips, const fs::path& out, std::string_view prefix)
{
    if (!clips) return fail(clips.error().message());
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return fail("nao consegui criar '" + platform::path_text(out) + "': " + ec.message());
    std::string json = "{\"clips\":[";
    for (std::size_t i = 0; i < clips->size(); ++i) {
        const auto& clip = (*clips)[i];
        auto written = library::write_mono_wav(out / (std::string(prefix) + std::to_string(i) + ".wav"), clip);
        if (!written) return fail(written.error().message());
        json += (i ? "," : "") + std::to_string(clip.size());
    }
    std::printf("ok %s]}\n", json.c_str());
    return 0;
}

int cmd_recordings(const fs::path& out)
{
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) return fail("nao consegui criar '" + platform::path_text(out) + "': " + ec.message());
    for (const auto& [key, wav] : library::recorded_words()) {
        std::ofstream f(out / (std::string(key) + ".wav"), std::ios::binary | std::ios::trunc);
        f.write(wav.data(), static_cast<std::streamsize>(wav.size()));
        if (!f) return fail("nao consegui gravar '" + platform::path_text(out / (std::string(key) + ".wav")) + "'");
    }
    std::printf("ok\n");
    return 0;
}

int cmd_take(const std::vector<std::string>& a)
{
    if (a.size() < 3) return fail(std::string(kUsage));
    std::int64_t start = 0;
    std::uint64_t length = 0;
    bool overwrite = false;
    bool have_start = false;
    bool have_length = false;
    std::vector<engine::PlanSegment> plan;
    for (std::size_t i = 3; i < a.size(); ++i) {
        if (a[i] == "--overwrite") {
            overwrite = true;
        } else if (a[i] == "--start" && i + 1 < a.size()) {
            have_start = parse_number(a[++i], start);
            if (!have_start) return fail("--start invalido: " + a[i]);
        } else if (a[i] == "--length" && i + 1 < a.size()) {
            have_length = parse_number(a[++i], length);
            if (!have_length) return fail("--length invalido: " + a[i]);
        } else if (a[i] == "--plan" && i + 1 < a.size()) {
            std::string_view rest = a[++i];
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view item = rest.substr(0, comma);
                const std::size_t colon = item.find(':');
                engine::PlanSegment seg;
                if (colon == std::string_view::npos || !parse_number(item.substr(0, colon), seg.start) ||
                    !parse_number(item.substr(colon + 1), seg.end) || seg.end < seg.start) {
                    return fail("--plan invalido: " + std::string(item));
                }
                plan.push_back(seg);
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else {
            return fail(std::string(kUsage));
        }
    }
    if (!have_start || !have_length || plan.empty()) return fail(std::string(kUsage));
    auto audio = library::read_audio_file(a[2]);
    if (!audio) return fail(audio.error().message());
    engine::Take take{std::move(audio->samples), start, audio->channels, audio->rate};
    auto saved = library::save_take(a[0], a[1], take, plan, length, overwrite);
    if (!saved) return fail(saved.error().message());
    std::printf("ok %s\n", platform::path_text(saved->filename()).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path data = engine::data_folder();
    if (args.size() >= 2 && args[0] == "--data") {
        data = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return fail(std::string(kUsage));
    const std::string sub = args[0];
    args.erase(args.begin());
    const fs::path cache = data / "voz";
    if (sub == "recordings" && args.size() == 1) return cmd_recordings(args[0]);
    if ((sub == "countin" && args.size() == 2) || (sub == "words" && args.size() >= 2)) {
        const auto lang = parse_lang(args[0]);
        if (!lang) return fail("idioma invalido: " + args[0] + " (use pt ou en)");
        if (sub == "countin") return write_clips(library::count_in_clips(*lang, cache), args[1], "countin-");
        const std::vector<std::string> names(args.begin() + 2, args.end());
        return write_clips(library::section_word_clips(*lang, names, cache), args[1], "word-");
    }
    if (sub == "shift" && args.size() == 2) {
        std::int64_t frames = 0;
        if (!parse_number(args[1], frames)) return fail("quadros invalidos: " + args[1]);
        auto shifted = library::shift_wav_frames(args[0], frames);
        if (!shifted) return fail(shifted.error().message());
        std::printf("ok\n");
        return 0;
    }
    if (sub == "take") return cmd_take(args);
    return fail(std::string(kUsage));
}
