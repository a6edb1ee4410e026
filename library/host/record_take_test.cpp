// Takes placed on the song's file frames through the plan that played, names of the take's
// file, and the WAV written into the song folder.
#include "library/host/record_take.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library/song/audio_file.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;

engine::Take ramp_take(std::int64_t start, std::uint64_t frames, std::uint32_t channels = 1)
{
    engine::Take t;
    t.take_start = start;
    t.channels = channels;
    t.rate = 44100;
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) t.samples.push_back(static_cast<float>(i + 1) + 0.5F * c);
    }
    return t;
}

TEST(TakeName, Sanitized)
{
    struct Case { const char* in; const char* out; };
    for (const Case& c : {Case{"Baixo.", "Baixo"}, Case{"  Vio:l*ão? ", "Violão"}, Case{"a . .", "a"},
                          Case{"x<>|\"/\\y", "xy"}}) {
        auto r = sanitize_take_name(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(*r, c.out);
    }
    for (const char* bad : {" . . ", "***", "", ":?"}) {
        auto r = sanitize_take_name(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "de um nome para a faixa (ex.: Baixo, Violao)");
    }
}

TEST(TakePlacement, FollowsThePlanLaterPassWins)
{
    // Song of 10 frames played as [0,4) then the "chorus" [6,8) twice.
    const std::vector<engine::PlanSegment> plan{{0, 4}, {6, 8}, {6, 8}};
    const auto placed = place_take(ramp_take(2, 6), plan, 10);
    // Timeline 2..7 -> files 2,3 | 6,7 | 6,7 (second pass wins).
    const std::vector<float> want{0, 0, 1, 2, 0, 0, 5, 6, 0, 0};
    EXPECT_EQ(placed, want);

    // A take starting before the song and running past its end is cut to the song.
    const auto wide = place_take(ramp_take(-2, 20, 2), std::vector<engine::PlanSegment>{{0, 3}}, 3);
    EXPECT_EQ(wide, (std::vector<float>{3, 3.5F, 4, 4.5F, 5, 5.5F}));
}

TEST(TakeSave, WritesRefusesExistingAndEmpty)
{
    TempDir song;
    const std::vector<engine::PlanSegment> plan{{0, 100}};
    auto first = save_take(song.path(), "Baixo.", ramp_take(10, 20), plan, 100, false);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, song.path() / "Baixo.wav");
    auto back = read_audio_file(*first);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->samples.size(), 100U);

    auto again = save_take(song.path(), "Baixo", ramp_take(10, 20), plan, 100, false);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(),
              "ja existe uma faixa 'Baixo' nesta musica: escolha outro nome ou marque para substituir");
    EXPECT_TRUE(save_take(song.path(), "Baixo", ramp_take(10, 20), plan, 100, true).ok());

    // A take that ended before the plan reached it leaves nothing.
    auto empty = save_take(song.path(), "Cedo", ramp_take(-50, 20), plan, 100, false);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "o take ficou vazio (nada caiu dentro da musica)");
    EXPECT_FALSE(std::filesystem::exists(song / "Cedo.wav"));

    // Written block by block, a long stereo take gives the same bytes as the placed take saved
    // whole.
    engine::Take take = ramp_take(5000, 70000, 2);
    for (float& v : take.samples) v = 0.5F * std::sin(v * 0.01F);
    const std::vector<engine::PlanSegment> twice{{0, 40000}, {20000, 100000}};
    ASSERT_TRUE(save_take(song.path(), "Longo", take, twice, 100000, false).ok());
    ASSERT_TRUE(save_wav_file(song / "whole.wav", place_take(take, twice, 100000), 2, 44100).ok());
    EXPECT_EQ(testing::read_text(song / "Longo.wav"), testing::read_text(song / "whole.wav"));
}

}  // namespace
}  // namespace tavrilen::library
