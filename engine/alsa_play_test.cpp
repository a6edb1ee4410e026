// The engine on ALSA PCMs of a test-only configuration: the exclusive probe over what a PCM
// accepts, and a song played through the shared path into a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "engine/output.h"
#include "engine/play_song.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/alsa_host.h"

namespace tavrilen::engine {
namespace {

/** ALSA pointed at PCMs of its own (null and file plugins, no card) and an AlsaHost as the
    process's host, "Placa sem float" being an exclusive endpoint that takes integers only.  */
class AlsaPcms : public ::testing::Test {
protected:
    // Points alsa-lib at the fixture's own file before the host is built, so that whatever the
    // host opens is one of these PCMs. Even "default" is a null PCM, so a stream that falls back
    // to it reaches no sound card.
    void SetUp() override
    {
        // The file plugin copies what is played on "Gravador" into this file and passes it on to a
        // null slave; the shared test reads it back.
        const std::string out = (dir_ / "saida.raw").string();
        testing::write_bytes(dir_ / "alsa.conf",
                             "pcm.null { type null }\n"
                             "pcm.default { type null }\n"
                             "pcm.tavrilen_arquivo { type file slave.pcm \"null\" file \"" + out +
                                 "\" format \"raw\" hint { show on description \"Gravador\" } }\n"
                                 "pcm.tavrilen_sem_float { type linear slave { pcm \"null\" format S16_LE }"
                                 " hint { show on description \"Placa sem float\" } }\n");
        ::setenv("ALSA_CONFIG_PATH", (dir_ / "alsa.conf").c_str(), 1);
        audio::set_process_audio_host(
            std::make_shared<audio::AlsaHost>(std::vector<std::string>{"tavrilen_sem_float"}));
    }
    void TearDown() override
    {
        audio::set_process_audio_host(nullptr);
        ::unsetenv("ALSA_CONFIG_PATH");
    }
    // Destroyed after TearDown has run, so the configuration and the recording are still on disk
    // while the host is being replaced.
    testing::TempDir dir_;
};

TEST_F(AlsaPcms, ExclusiveProbeSettlesOnWhatThePcmAccepts)
{
    const OutputDevice device{"Placa sem float", "tavrilen_sem_float", Backend::WasapiExclusive};
    auto plan = negotiate_format(device, StreamRequest{44100, 30, false});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->format, "32 bits inteiro");
    EXPECT_EQ(plan->channels, 2);
    // The linear plugin converts between integer formats but not to or from float. The float
    // attempt is therefore refused, while 32-bit integers pass even though the slave itself is
    // S16_LE.
    EXPECT_EQ(plan->notes, std::vector<std::string>{"formatos recusados antes deste: 2ch 32 bits float"});
}

TEST_F(AlsaPcms, SongPlaysExclusiveAndShared)
{
    const auto folder = testing::write_song(dir_ / "song", 44100);
    // One second of a constant 0.25, which a float holds exactly, so the recording can later be
    // searched with ==.
    testing::write_wav(folder / "Click.wav", testing::WavFormat::Float32, 1, 44100,
                       std::vector<float>(44100, 0.25F));
    const auto by_name = [](std::string_view n) { return n.starts_with("Click") ? StripKind::Click : StripKind::Vs; };

    EngineSettings exclusive = testing::monitor_settings("sem float", Backend::WasapiExclusive);
    exclusive.force_full_volume = false;
    // This run passes 0.5 as its last field and does not assert `finished`; the shared run below
    // leaves the field empty and does.
    auto played = play_song_folder({folder, exclusive, by_name, 0.5});
    ASSERT_TRUE(played) << played.error().message();
    ASSERT_EQ(played->status.devices.size(), 1U);
    EXPECT_EQ(played->status.devices[0].info.format, "32 bits inteiro");
    EXPECT_GT(played->status.devices[0].frames, 0U);
    EXPECT_FALSE(played->status.any_lost);

    EngineSettings shared = testing::monitor_settings("Gravador", Backend::WasapiShared);
    shared.force_full_volume = false;
    // The click is the only source routed, so the other strips cannot add to the 0.25 that is
    // looked for in the recording.
    shared.routing.routes = {{RouteSource::Click, 0, 0, 0.0F}};
    played = play_song_folder({folder, shared, by_name, std::nullopt});
    ASSERT_TRUE(played) << played.error().message();
    EXPECT_TRUE(played->finished);
    EXPECT_EQ(played->status.devices[0].info.format, "F32");

    std::ifstream in(dir_ / "saida.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::size_t click = 0;
    // Samples are interleaved left and right. Testing i + 1 keeps the right sample in range and
    // also covers an empty recording.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] == 0.25F) {
            ++click;
            ASSERT_EQ(samples[i + 1], 0.0F) << i;  // nothing routed to the right
        }
    }
    // More than 22050 of the 44100 click frames must arrive at exactly 0.25; the rest may differ,
    // for instance where a level is still ramping.
    EXPECT_GT(click, 44100U / 2);
}

}  // namespace
}  // namespace tavrilen::engine
