// Fuzz target: the speech model file. An input that starts with the model's magic ("lmgg") is the
// file itself; any other input is a list of edits of a small valid model, six bytes each: the
// kind (cut the file there, set one byte, set a 32-bit value), a part of the model to start from
// (its start, its vocabulary, one of its tensor records), a signed 16-bit distance from it and a
// signed 16-bit value. Whatever the file holds, loading it answers with the loader's words and
// never stops the program, and a file the check accepts loads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "library/speech/whisper/model_file.h"
#include "library/speech/whisper/testing/tiny_model.h"
#include "library/speech/whisper/whisper_model.h"

using namespace tavrilen::library;

namespace {

std::string edited_model(const std::uint8_t* data, std::size_t size)
{
    static const testing::TinyModel base = testing::tiny_whisper_model({.width = 2, .words = 300});
    static const std::vector<std::size_t> anchors = [] {
        std::vector<std::size_t> a{0, base.vocab};
        a.insert(a.end(), base.records.begin(), base.records.end());
        return a;
    }();
    std::string file = base.bytes;
    for (std::size_t i = 0; i + 6 <= size; i += 6) {
        const std::uint8_t* op = data + i;
        std::int16_t delta = 0;
        std::int16_t value = 0;
        std::memcpy(&delta, op + 2, 2);
        std::memcpy(&value, op + 4, 2);
        const auto at = static_cast<std::int64_t>(anchors[op[1] % anchors.size()]) + delta;
        const std::size_t pos = at < 0 ? 0 : std::min(static_cast<std::size_t>(at), file.size());
        switch (op[0] % 3) {
        case 0: file.resize(pos); break;
        case 1: if (pos < file.size()) file[pos] = static_cast<char>(value); break;
        default: {
            const std::int32_t wide = value;
            if (pos + 4 <= file.size()) std::memcpy(file.data() + pos, &wide, 4);
        }
        }
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tavrilen::fuzz::require;
    const bool whole = size >= 4 && std::memcmp(data, "lmgg", 4) == 0;
    const std::string file = whole ? std::string(reinterpret_cast<const char*>(data), size) : edited_model(data, size);
    const std::string path = (tavrilen::fuzz::work_folder("tavrilen-fuzz-speech-model", true) / "modelo.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));

    std::FILE* f = std::fopen(path.c_str(), "rb");
    require(f != nullptr, "the written model opens");
    const bool accepted = check_model_file(f).ok();
    std::fclose(f);

    const CpuFeatures cpu = probe_cpu_features();
    if (!check_speech_cpu(cpu)) return 0;  // the recogniser cannot run here: the check alone
    const auto loaded = load_speech_model(path, cpu, 1);
    require(loaded.ok() == accepted, "a model loads exactly when the check accepts it");
    if (!loaded) {
        require(loaded.error().message().starts_with("nao consegui abrir o modelo de voz '" + path + "': "),
                "a refusal names the model file");
    }
    return 0;
}
