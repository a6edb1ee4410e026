/*
 * Checks how the result of listening to a song's guide reaches its document, and how the listening
 * job is started, refused and collected. The first tests feed ready-made outcomes through the
 * dispatcher and read the stored config back, so they need neither engine nor model. The later
 * ones start real jobs on an open row and poll collect_jobs until the job is gone, because its
 * result is applied only then. The last one puts a local model server in place of the real one to
 * count download attempts.
 */
#include <gtest/gtest.h>

#include "engine/testing/audio_fixtures.h"
#include "library/host/cmds_mixer.h"
#include "library/host/dispatch.h"
#include "library/host/library.h"
#include "library/host/testing/host_fixtures.h"
#include "library/host/tick.h"
#include "library/songmaker/chart_listening.h"
#include "library/speech/speech_model.h"
#include "library/stems/testing/model_server.h"

namespace tavrilen::library {
namespace {

using engine::testing::wait_until;
using testing::HostWithEngine;
using testing::three_section_map;
using testing::write_song_folder;
using testing::kTestRate;

// "<ok>" cannot be mistaken for an error text, so success and failure can be compared as plain
// strings.
std::string error_of(const HostOutcome& o) { return o.ok() ? std::string("<ok>") : o.error().message(); }

// Goes through the dispatcher rather than calling apply_auto_outcome directly. The command needs a
// named variable because the dispatcher takes it by non-const reference.
HostOutcome apply(HostState& s, std::string song, AutoOutcome outcome)
{
    Cmd c = cmd::ApplyAutoMap{std::move(song), std::move(outcome)};
    return host_handle_command(s, c);
}

// An outcome with a one-bar Início, cues and a lead of 4 beats: the parts that are treated
// differently depending on whether the app made the song. The sections cover bars 0, 1 to 3, and 4
// to 5 without a gap.
BuiltOutcome built_with_inicio()
{
    BuiltOutcome b;
    b.map.grid = BeatGrid{120.0, 4, 0, kTestRate, {}};
    b.map.sections = {{1, "Início", 0, 1}, {2, "Verso", 1, 3}, {3, "Refrão", 4, 2}};
    ensure_original_arrangement(b.map);
    b.map.cues.pt = {{2, 100, 200}, {3, 300, 400}};
    b.map.cue_lead_beats = 4;
    b.role_changes = {{"Guia.wav", TrackRole::guide(Lang::Pt)}};
    b.notes = {"3 secoes montadas escutando o guia 'Guia.wav' (portugues)."};
    return b;
}

// Applies the same outcome to two songs that differ in made_by_app, so any difference in the
// stored maps comes from that flag.
TEST(AutoMap, BuiltOutcomeIsStored)
{
    HostWithEngine h;
    SongMap stored;
    // Differs from the 4 in the built outcome, so the check below can tell which of the two was
    // kept.
    stored.cue_lead_beats = 2;
    write_song_folder(h.songs() / "Song", 6.0, stored);
    write_song_folder(h.songs() / "Mine", 6.0, [] {
        SongMap m;
        m.made_by_app = true;
        return m;
    }());
    reload_library(*h.state);
    HostState& s = *h.state;

    EXPECT_EQ(error_of(apply(s, "Nada", built_with_inicio())), "essa musica nao esta na biblioteca");

    ASSERT_TRUE(apply(s, "Song", built_with_inicio()).ok());
    auto cfg = read_song_config(h.songs() / "Song");
    ASSERT_TRUE(cfg.ok());
    // Início (bar 0, 1 bar) and Verso (bar 1, 3 bars) become Verso from bar 0 with 1 + 3 = 4 bars.
    // It keeps id 2, and Refrão does not move.
    const std::vector<Section> merged = {{2, "Verso", 0, 4}, {3, "Refrão", 4, 2}};
    EXPECT_EQ(cfg->map.sections, merged) << "a song not made by the app loses its Início";
    EXPECT_TRUE(cfg->map.cues.pt.empty());
    EXPECT_EQ(cfg->map.cue_lead_beats, 2U);
    EXPECT_TRUE(cfg->map.auto_tried);
    ASSERT_EQ(cfg->tracks.count("Guia.wav"), 1U);
    // The document had no entry for this track; the one made while setting its role must have the
    // default volume.
    EXPECT_EQ(cfg->tracks["Guia.wav"].volume, 1.0F);
    EXPECT_EQ(cfg->tracks["Guia.wav"].role, TrackRole::guide(Lang::Pt));
    EXPECT_EQ(s.messages.back(), "Song: 3 secoes montadas escutando o guia 'Guia.wav' (portugues).");

    ASSERT_TRUE(apply(s, "Mine", built_with_inicio()).ok());
    cfg = read_song_config(h.songs() / "Mine");
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->map.sections.size(), 3U) << "a song made by the app keeps the map as it came";
    EXPECT_EQ(cfg->map.cues.pt.size(), 2U);
}

// Sends one grid to a song with sections and to a song without. The first keeps its own, as its
// sections are counted on it; the second takes the new one.
TEST(AutoMap, NoDynamicKeepsTheSectionsGrid)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "Song", 6.0, three_section_map());
    write_song_folder(h.songs() / "Bare", 6.0);
    reload_library(*h.state);
    HostState& s = *h.state;
    // Differs from the fixture's grid, so keeping and replacing cannot look alike.
    const BeatGrid other{90.0, 3, 10, kTestRate, {}};

    ASSERT_TRUE(apply(s, "Song", NoDynamicOutcome{"a musica nao tem faixa de guia", other}).ok());
    auto cfg = read_song_config(h.songs() / "Song");
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->map.grid, three_section_map().grid);
    EXPECT_TRUE(cfg->map.auto_tried);
    EXPECT_EQ(cfg->map.no_dynamic, "a musica nao tem faixa de guia");
    EXPECT_EQ(s.messages.back(), "Song: esta multitrack nao possui sessoes dinamicas (a musica nao tem faixa de guia).");

    ASSERT_TRUE(apply(s, "Bare", NoDynamicOutcome{"x", other}).ok());
    cfg = read_song_config(h.songs() / "Bare");
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->map.grid, other);
}

// Starts the job on a song that already has sections: refused without force, accepted with it, and
// refused again while the first job is pending.
TEST(AutoMap, JobListensToTheLoadedSong)
{
    HostWithEngine h;
    write_song_folder(h.songs() / "Song", 13.0, three_section_map());
    h.start({"Song"});
    HostState& s = *h.state;
    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    // This loader skips the search for a model file and fails if it is called. The final message
    // is about the missing guide track and not "sem modelo", which proves that it was not called.
    s.speech_loader = [](const std::string&) -> Result<SpeechModel> { return Error{"sem modelo"}; };

    Cmd plain = cmd::AutoMap{false};
    EXPECT_EQ(error_of(host_handle_command(s, plain)),
              "esta musica ja tem secoes; apague-as antes de pedir para o app montar de novo");
    Cmd forced = cmd::AutoMap{true};
    ASSERT_EQ(error_of(host_handle_command(s, forced)), "<ok>");
    // Cannot race with a quick job: listen_job stays set until collect_jobs runs, and this thread
    // has not called it yet.
    EXPECT_EQ(error_of(host_handle_command(s, forced)), "ja estou escutando o guia de uma musica: espere terminar");
    ASSERT_TRUE(wait_until([&] {
        collect_jobs(s);
        return !s.listen_job;
    }));
    // The click is steady but the song has no guide track: the job answers without the model.
    EXPECT_EQ(s.messages.back(), "Song: esta multitrack nao possui sessoes dinamicas (a musica nao tem faixa de guia).");
}

// With no speech model on the machine and a model server that fails, the first song opened
// tries the server once and says so in our words, naming the file and where to put it. The songs
// opened after it start the listening by themselves and are refused at once: no fetch, no
// message. The user asking fetches again; the file turning up lets the next start go ahead.
TEST(AutoMap, AFailedModelFetchIsToldOnceAndTriedAgainWhenAsked)
{
    // Gives the host a data folder of the test's own, so that a model can be put there later. The
    // skip below is for machines where a model is found elsewhere, since no fetch would happen
    // then.
    testing::DataFolderScope data;
    if (find_speech_model() || find_model_file("ggml-small.bin", process_model_places("TAVRILEN_MODEL"))) {
        GTEST_SKIP() << "ha um modelo de voz nesta maquina";
    }
    testing::ModelServer server(std::map<std::string, std::string>{});  // every path answers 404
    HostWithEngine h;
    const std::vector<std::string> songs{"Alfa", "Beta", "Gama"};
    for (const std::string& name : songs) write_song_folder(h.songs() / name, 6.0);
    h.start(songs);
    HostState& s = *h.state;
    s.speech_model_url = server.url("/voz/ggml-small.bin");
    // The first flag is force, which these songs do not need because they have no sections. The
    // second says whether the start was made without the user asking.
    const auto listen = [&s](bool unasked) {
        Cmd c = cmd::AutoMap{false, unasked};
        return error_of(host_handle_command(s, c));
    };
    // collect_jobs has to be called inside the wait: it takes the finished job and logs its
    // result.
    const auto finished = [&s] {
        return wait_until([&s] {
            collect_jobs(s);
            return !s.listen_job;
        });
    };
    // Counted from here because opening the library and the setlist may have logged messages
    // already.
    const std::size_t said = s.messages.size();

    ASSERT_TRUE(open_setlist_row(s, 0).ok());
    ASSERT_EQ(listen(true), "<ok>");
    ASSERT_TRUE(finished());
    // The songs have no guide track, yet the server is asked: the model is sought before the
    // tracks are examined.
    EXPECT_EQ(server.requests, 1);
    ASSERT_EQ(s.messages.size(), said + 1);
    const std::string models = (data.data_folder() / "models").string();
    EXPECT_EQ(s.messages.back(),
              "Alfa: nao consegui escutar o guia: nao consegui baixar o modelo de voz do guia (precisa de internet so "
              "desta vez): o servidor de modelos respondeu com o erro 404. Falta o arquivo ggml-small.bin: ponha-o "
              "numa pasta models ao lado do programa, na pasta de onde voce abre o programa ou em " + models +
                  " (ou indique o caminho dele em TAVRILEN_MODEL)");

    // Row 0, whose fetch failed, is among them, so the refusal belongs to the whole process and
    // not to one song. The loop ends on row 1, which is why the next message is about Beta.
    for (std::size_t row : {1, 2, 0, 1}) {
        ASSERT_TRUE(open_setlist_row(s, row).ok());
        EXPECT_EQ(listen(true), "o modelo de voz do guia nao esta neste computador e o download falhou: so tento de "
                                "novo quando voce pedir ou quando o arquivo estiver no lugar")
            << songs[row];
        EXPECT_FALSE(s.listen_job);
    }
    // Neither the request count nor the message count has moved: the refusals were returned to the
    // caller and logged nowhere.
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(s.messages.size(), said + 1);

    // Asking lifts the refusal for this one start. It fails again, so there is a second request
    // and a second message.
    ASSERT_EQ(listen(false), "<ok>");  // the user asks
    ASSERT_TRUE(finished());
    EXPECT_EQ(server.requests, 2);
    ASSERT_EQ(s.messages.size(), said + 2);
    EXPECT_TRUE(s.messages.back().starts_with("Beta: nao consegui escutar o guia: nao consegui baixar"));

    // The file turns up: the next start goes ahead without the server (the song has no guide).
    testing::write_text(data.data_folder() / "models" / "ggml-small.bin", "um modelo");
    // The file holds plain text, not a model. That is enough, because being found lets the start
    // go ahead and a song without a guide never gets as far as loading it.
    ASSERT_TRUE(open_setlist_row(s, 2).ok());
    ASSERT_EQ(listen(true), "<ok>");
    ASSERT_TRUE(finished());
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(s.messages.back(), "Gama: esta multitrack nao possui sessoes dinamicas (a musica nao tem faixa de guia).");
}

}  // namespace
}  // namespace tavrilen::library
