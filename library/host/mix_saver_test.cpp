/*
 * Runs MixSaver against real temporary folders and reads song.json back to see what landed. The
 * tests queue PendingMix values and then wait in one of three ways: the destructor, wait_idle, or
 * save_and_wait. That wait has to come before the document or take_failures is looked at, because
 * the writing happens on the saver's worker thread. Failures are provoked with a document that
 * cannot be parsed and with a folder that cannot be written.
 */
#include "library/host/mix_saver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "library/song/song_edits.h"
#include "library/song/testing/library_fixtures.h"
#include "library/song/testing/unprivileged.h"

namespace tavrilen::library {
namespace {

using testing::TempDir;

// The mix has one track without a role and no groups, so saving it leaves a stored role alone but
// empties the stored groups.
PendingMix mix_of(const std::filesystem::path& folder, float vs_master, float volume)
{
    PendingMix m;
    m.folder = folder;
    m.vs_master = vs_master;
    m.tracks["VS.wav"] = TrackCfg{volume, 0.0F, false, false, std::nullopt};
    return m;
}

TEST(MixSaver, SavesLandInTheOrderTheyWereQueued)
{
    TempDir dir;
    {
        MixSaver saver;
        // Each save carries its own number as vs_master, so the value left in the file names the
        // save that landed last: 60 only if the order held.
        for (int i = 1; i <= 60; ++i) saver.save(mix_of(dir.path(), static_cast<float>(i), 0.5F));
    }  // the destructor waits for the queue
    auto cfg = read_song_config(dir.path());
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->vs_master, 60.0F);
}

TEST(MixSaver, MergesIntoTheStoredDocument)
{
    TempDir dir;
    SongConfig stored;
    // The stored role differs from the one the mix brings below, otherwise the test could not tell
    // which of the two won.
    stored.tracks["VS.wav"] = TrackCfg{1.0F, 0.0F, false, false, TrackRole::click()};
    stored.tracks["Outra.wav"] = TrackCfg{0.3F, 0.0F, true, false, std::nullopt};
    stored.groups = {GroupCfg{"Banda", {"VS.wav"}, 1.0F, false}};
    stored.transpose = 2;
    ASSERT_TRUE(write_song_config(dir.path(), stored).ok());

    MixSaver saver;
    PendingMix mix = mix_of(dir.path(), 0.8F, NAN);
    mix.tracks["VS.wav"].role = TrackRole::vs();
    mix.tracks["VS.wav"].pan = INFINITY;
    mix.tracks["Nova.wav"] = TrackCfg{0.7F, -0.5F, false, true, TrackRole::guide(Lang::En)};
    ASSERT_TRUE(saver.save_and_wait(mix).ok());

    auto cfg = read_song_config(dir.path());
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->tracks["VS.wav"].volume, 0.0F) << "a NaN gain is written as 0";
    // An infinite pan ends at the edge, unlike the NaN gain: clamping +infinity to [-1, 1] gives
    // 1, as pan_from_command does.
    EXPECT_EQ(cfg->tracks["VS.wav"].pan, 1.0F);
    EXPECT_EQ(cfg->tracks["VS.wav"].role, TrackRole::click()) << "a stored role stays";
    EXPECT_EQ(cfg->tracks["Nova.wav"].role, TrackRole::guide(Lang::En));
    EXPECT_TRUE(cfg->tracks["Outra.wav"].mute) << "files outside the mix keep their entries";
    EXPECT_TRUE(cfg->groups.empty()) << "the mix's groups replace the stored ones";
    EXPECT_EQ(cfg->transpose, 2);
    EXPECT_FLOAT_EQ(cfg->vs_master, 0.8F);
}

TEST(MixSaver, FailureIsReturnedToTheWaiterAndNothingIsWritten)
{
    TempDir dir;
    // The merge has to read the stored document first, so text that does not parse fails the save
    // before anything is written.
    testing::write_text(dir / "song.json", "{ quebrado");
    MixSaver saver;
    auto r = saver.save_and_wait(mix_of(dir.path(), 1.0F, 1.0F));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("esta corrompido"), std::string::npos);
    // The broken text must survive: replacing it with defaults plus the mix would lose whatever
    // else the song had stored.
    EXPECT_EQ(testing::read_text(dir / "song.json"), "{ quebrado");

    // The same saver is used again on purpose: a failed save must leave the worker able to take
    // the next one.
    TempDir fresh;
    ASSERT_TRUE(saver.save_and_wait(mix_of(fresh.path(), 1.0F, 0.9F)).ok()) << "a folder without song.json";
    EXPECT_FLOAT_EQ(read_song_config(fresh.path())->tracks["VS.wav"].volume, 0.9F);
}

TEST(MixSaver, AQueuedSaveThatFailsIsKeptOncePerRunOfFailures)
{
    TempDir dir;
    testing::write_text(dir / "song.json", "{ quebrado");
    MixSaver saver;
    // Three failures in a row for one folder are a single run, hence one kept entry and not three.
    for (int i = 0; i < 3; ++i) saver.save(mix_of(dir.path(), 1.0F, 0.5F));
    ASSERT_TRUE(saver.wait_idle(std::chrono::seconds(10)));
    auto failures = saver.take_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].folder, dir.path());
    EXPECT_NE(failures[0].reason.find("esta corrompido"), std::string::npos) << failures[0].reason;
    EXPECT_TRUE(saver.take_failures().empty()) << "taken once";

    // A save someone waits for tells its own caller; it is not kept.
    EXPECT_FALSE(saver.save_and_wait(mix_of(dir.path(), 1.0F, 0.5F)).ok());
    // Written again once the document is fixed; the next failure starts a new run.
    std::filesystem::remove(dir / "song.json");
    // This success ends the folder's run. Without it the failure provoked below would belong to
    // the run already taken and would not be listed.
    saver.save(mix_of(dir.path(), 1.0F, 0.5F));
    ASSERT_TRUE(saver.wait_idle(std::chrono::seconds(10)));
    EXPECT_TRUE(saver.take_failures().empty());
    testing::write_text(dir / "song.json", "{ quebrado");
    saver.save(mix_of(dir.path(), 1.0F, 0.5F));
    ASSERT_TRUE(saver.wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(saver.take_failures().size(), 1u);
}

TEST(MixSaver, AFolderTheUserMayNotWriteIsAFailureKept)
{
    TempDir dir;
    // Open to read for everyone, to write for its owner only (root, or the test's user made
    // unable to write it).
    const bool root = ::geteuid() == 0;
    // Read and execute stay allowed in both cases, so the folder can still be entered and looked
    // into; only creating or changing files in it is refused.
    std::filesystem::permissions(dir.path(), root ? std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec
                                                  : std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The saver is built inside the callback, so its worker starts there too. Outcomes come back
    // as text, one line per failure, which lets the newline count below stand for the number of
    // failures.
    const std::string seen = testing::as_unprivileged_user(
        dir.path(),
        [&] {
            MixSaver saver;
            saver.save(mix_of(dir.path(), 1.0F, 0.5F));
            if (!saver.wait_idle(std::chrono::seconds(10))) return std::string("still saving");
            std::string out;
            for (const MixSaveFailure& f : saver.take_failures()) out += f.reason + "\n";
            return out;
        },
        W_OK);
    // Rights are restored before the skip and the checks, since GTEST_SKIP leaves the test at once
    // and the temporary folder still has to be removed.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    if (seen.starts_with("skip: ")) GTEST_SKIP() << seen;
    EXPECT_NE(seen.find("Permission denied"), std::string::npos) << seen;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
    EXPECT_FALSE(std::filesystem::exists(dir / "song.json"));
}

}  // namespace
}  // namespace tavrilen::library
