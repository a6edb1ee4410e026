// tavrilen-stems: the stem separation services from the command line, one line on stdout:
// "ok <payload>" or "err <text>" (causes joined by ": ").
//
//   tavrilen-stems separate IN OUTDIR [--best] [--simple] [--no-keys-live]
//       separates IN into OUTDIR (the working folder); models from TAVRILEN_STEM_MODEL,
//       TAVRILEN_VOCAL_MODEL, TAVRILEN_NO_VOCAL_MODEL, TAVRILEN_FT_MODELS, else the lookup and the
//       download. Prints {"kept_files":[...],"silent_stems":[...],"stem_notes":[...]}; every
//       progress change goes to stderr as "<percent> <stage>".
//   tavrilen-stems stem-wav OUT.wav [L R ...]
//       writes one stem file from the given sample pairs; prints {"frames":N,"sum_squares":X}.
//   tavrilen-stems model FILE URL ENV LABEL
//       finds or downloads a model file; prints its path.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/stems/model_files.h"
#include "library/stems/separation.h"
#include "library/stems/stem_wav.h"
#include "platform/json/text_writer.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;

int ok(const std::string& payload)
{
    std::printf("ok %s\n", payload.c_str());
    return 0;
}

int err(const std::string& text)
{
    std::printf("err %s\n", text.c_str());
    return 1;
}

int usage()
{
    return err("uso: tavrilen-stems separate IN OUTDIR [--best] [--simple] [--no-keys-live] | "
               "stem-wav OUT.wav [L R ...] | model FILE URL ENV LABEL");
}

void string_list(json::TextWriter& w, std::string_view key, const std::vector<std::string>& items)
{
    w.key(key);
    w.begin_array();
    for (const std::string& s : items) w.string(s);
    w.end_array();
}

int separate(const std::vector<std::string>& args)
{
    if (args.size() < 2) return usage();
    bool best = false;
    bool simple = false;
    bool keys_live = true;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--best") best = true;
        else if (args[i] == "--simple") simple = true;
        else if (args[i] == "--no-keys-live") keys_live = false;
        else return usage();
    }
    const JobProgressFn progress = [](const std::string& stage, float percent) {
        std::string text;
        json::TextWriter w(text);
        w.f32(percent);
        std::fprintf(stderr, "%s %s\n", text.c_str(), stage.c_str());
    };
    Result<SeparationResult> r = run_stem_separation(args[0], args[1], progress, best, simple, keys_live);
    if (!r) return err(r.error().message());
    std::vector<std::string> kept;
    for (const fs::path& p : r->kept_files) kept.push_back(p.string());
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    string_list(w, "kept_files", kept);
    string_list(w, "silent_stems", r->silent_stems);
    string_list(w, "stem_notes", r->stem_notes);
    w.end_object();
    return ok(out);
}

int stem_wav(const std::vector<std::string>& args)
{
    if (args.empty() || (args.size() - 1) % 2 != 0) return usage();
    std::vector<float> left;
    std::vector<float> right;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        char* end_l = nullptr;
        char* end_r = nullptr;
        const float l = std::strtof(args[i].c_str(), &end_l);
        const float r = std::strtof(args[i + 1].c_str(), &end_r);
        if (end_l == args[i].c_str() || *end_l != '\0' || end_r == args[i + 1].c_str() || *end_r != '\0') {
            return err("amostra invalida: '" + (end_l == args[i].c_str() || *end_l != '\0' ? args[i] : args[i + 1]) + "'");
        }
        left.push_back(l);
        right.push_back(r);
    }
    Result<StemWav> wav = wav_create(args[0]);
    if (!wav) return err(wav.error().message());
    if (Result<void> wrote = wav_write_stereo(*wav, left, right); !wrote) return err(wrote.error().message());
    const std::uint64_t frames = wav->frames;
    const double sum = wav->sum_squares;
    if (Result<void> done = wav_finish(*wav); !done) return err(done.error().message());
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("frames");
    w.u64(frames);
    w.key("sum_squares");
    w.f64(sum);
    w.end_object();
    return ok(out);
}

int model(const std::vector<std::string>& args)
{
    if (args.size() != 4) return usage();
    const ModelSpec spec{args[0], args[1], args[2], args[3]};
    const JobProgressFn progress = [](const std::string& stage, float percent) {
        std::string text;
        json::TextWriter w(text);
        w.f32(percent);
        std::fprintf(stderr, "%s %s\n", text.c_str(), stage.c_str());
    };
    Result<fs::path> path = ensure_model_file(spec, progress);
    if (!path) return err(path.error().message());
    return ok(path->string());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "separate") return separate(args);
    if (command == "stem-wav") return stem_wav(args);
    if (command == "model") return model(args);
    return usage();
}
