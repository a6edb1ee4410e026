/*
 * Finds the speech model file and checks whether the processor can run recognition. The search is
 * split in two: process_speech_model_places gathers the environment value and starting folders,
 * and find_speech_model_in works only from that struct and the file system, so it can be given
 * other places. The processor check is divided the same way, into a probe and a verdict on its
 * result.
 */
#include "library/speech/speech_model.h"

#include <cpuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "engine/data_folder.h"
#include "engine/logging.h"
#include "library/song/model_place.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Order is preference within one folder; a base model in a nearer folder still wins over a small
// one further up.
constexpr const char* kModelNames[] = {"ggml-small.bin", "ggml-base.bin"};

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<fs::path> model_in(const fs::path& folder)
{
    for (const char* name : kModelNames) {
        ModelLookup found = safe_model_file(folder, name, "library::speech");
        // An unsafe folder ends the lookup here without trying the second name; if no file came
        // with it, the caller goes on to the parent folder.
        if (found.file || found.folder_unsafe) return std::move(found.file);
    }
    return std::nullopt;
}

}  // namespace

SpeechModelPlaces process_speech_model_places()
{
    SpeechModelPlaces p;
    if (const char* v = std::getenv(std::string(kSpeechModelVariable).c_str())) p.env_value = v;
    p.program_folder = engine::executable_folder();
    std::error_code ec;
    if (fs::path cwd = fs::current_path(ec); !ec) p.current_folder = cwd;
    p.data_folder = engine::data_folder();
    return p;
}

std::optional<fs::path> find_speech_model_in(const SpeechModelPlaces& places)
{
    // A value that is empty, not valid UTF-8 or not a regular file is passed over without an
    // error, and the folder search follows.
    if (places.env_value && platform::is_valid_utf8(*places.env_value) && !places.env_value->empty() &&
        is_file(*places.env_value)) {
        return fs::path(*places.env_value);
    }
    for (const auto& base : {places.program_folder, places.current_folder, std::optional<fs::path>(places.data_folder)}) {
        if (!base) continue;
        fs::path folder = *base;
        // Climbs to the top: /a/b, /a, then /. The root is its own parent and a one-part relative
        // path has an empty one; both end the loop.
        while (true) {
            if (auto found = model_in(folder)) return found;
            const fs::path parent = folder.parent_path();
            if (parent.empty() || parent == folder) break;
            folder = parent;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_speech_model() { return find_speech_model_in(process_speech_model_places()); }

CpuFeatures probe_cpu_features()
{
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool osxsave = (c & bit_OSXSAVE) != 0;
    const bool avx = (c & bit_AVX) != 0;
    bool avx_state = false;
    // xgetbv faults unless the system has enabled OSXSAVE, so that bit must be tested first.
    if (osxsave && avx) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // Both bits are needed: a low word of 7 passes, 3 (no YMM) does not.
        avx_state = (lo & 0x6) == 0x6;  // XMM and YMM state enabled by the system
    }
    f.fma = avx_state && (c & bit_FMA) != 0;
    f.f16c = (c & bit_F16C) != 0;
    // This call overwrites a to d, so the leaf 1 flags in c have to be read before it.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) f.avx2 = avx_state && (b & bit_AVX2) != 0;
    return f;
}

Result<void> check_speech_cpu(const CpuFeatures& features)
{
    if (features.avx2 && features.fma && features.f16c) return ok();
    return Error{"este processador nao tem AVX2/FMA, que o reconhecimento de voz exige"};
}

Error err_open_voice_model(std::string_view path, std::string_view cause)
{
    return Error{"nao consegui abrir o modelo de voz '" + std::string(path) + "': " + std::string(cause)};
}

}  // namespace tavrilen::library
