/*
 * Checks the model lookup against a temporary folder tree and the processor check against
 * hand-made feature sets; both get their inputs as arguments instead of probing the process. The
 * lookup test grows one tree step by step: a file put in a place of higher rank must win over
 * those already there. Later steps reuse the earlier files, so the order of the statements
 * matters.
 */
#include "library/speech/speech_model.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

fs::path put(const fs::path& folder, const char* name)
{
    fs::create_directories(folder / "models");
    // Set outright, because a loose umask could leave group write on and the lookup would then
    // skip the folder.
    fs::permissions(folder / "models", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path file = folder / "models" / name;
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    return file;
}

TEST(SpeechModel, TheSearchOrder)
{
    engine::testing::TempDir dir;
    const fs::path program = dir / "a" / "b" / "bin";
    const fs::path cwd = dir / "work";
    const fs::path data = dir / "data";
    fs::create_directories(program);
    fs::create_directories(cwd);
    SpeechModelPlaces places{std::nullopt, program, cwd, data};
    // The walk also climbs above the temporary folder, so this holds only while no ancestor has a
    // usable model.
    EXPECT_EQ(find_speech_model_in(places), std::nullopt);

    const fs::path small_in_data = put(data, "ggml-small.bin");
    EXPECT_EQ(find_speech_model_in(places), small_in_data);
    const fs::path small_in_cwd = put(cwd, "ggml-small.bin");
    EXPECT_EQ(find_speech_model_in(places), small_in_cwd);
    // two levels above the program's folder comes before the current folder; a nearer folder
    // beats the preferred name
    const fs::path base_above = put(dir / "a", "ggml-base.bin");
    EXPECT_EQ(find_speech_model_in(places), base_above);
    const fs::path small_above = put(dir / "a", "ggml-small.bin");
    EXPECT_EQ(find_speech_model_in(places), small_above);

    // the variable wins when it names a file; a folder or a missing file is passed over
    places.env_value = small_in_cwd.string();
    EXPECT_EQ(find_speech_model_in(places), small_in_cwd);
    places.env_value = (dir / "work").string();
    EXPECT_EQ(find_speech_model_in(places), small_above);
    places.env_value = (dir / "nada.bin").string();
    EXPECT_EQ(find_speech_model_in(places), small_above);
    // A lone 0xFF byte is not valid UTF-8; it must fall through to the folders like a missing
    // file.
    places.env_value = std::string("\xFF");
    EXPECT_EQ(find_speech_model_in(places), small_above);

    // a file or models folder another user could have written is skipped
    fs::permissions(small_above, fs::perms::group_write, fs::perm_options::add);
    // Only the small file gained group write, so the base file beside it is next.
    EXPECT_EQ(find_speech_model_in(places), base_above);
    fs::permissions(dir / "a" / "models", fs::perms::others_write, fs::perm_options::add);
    // Write access on the folder rules out both files in it, whatever their own modes.
    EXPECT_EQ(find_speech_model_in(places), small_in_cwd);
}

TEST(SpeechModel, TheProcessorCheck)
{
    const std::string message = "este processador nao tem AVX2/FMA, que o reconhecimento de voz exige";
    EXPECT_TRUE(check_speech_cpu({true, true, true}).ok());
    // Each set lacks one feature; the first lacks only F16C and still gets the same text.
    for (const CpuFeatures f : {CpuFeatures{true, true, false}, CpuFeatures{false, true, true}, CpuFeatures{true, false, true}}) {
        const auto checked = check_speech_cpu(f);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().message(), message);
    }
    EXPECT_EQ(err_open_voice_model("/m.bin", "corrompido").message(), "nao consegui abrir o modelo de voz '/m.bin': corrompido");
}

}  // namespace
}  // namespace tavrilen::library
