// The recording commands' checks, in the order the user meets them, on a host without a
// recording input.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "library/host/cmds_record.h"
#include "library/host/dispatch.h"
#include "library/host/testing/host_fixtures.h"

namespace tavrilen::library {
namespace {

using testing::HostWithEngine;

// Sends the command through host_handle_command, so the dispatcher's guards run as well as the
// handler, and flattens the result to text: "ok" for a reply of whatever kind, or the error's
// message.
std::string run(HostState& s, Cmd c)
{
    auto r = host_handle_command(s, c);
    return r ? std::string("ok") : r.error().message();
}

TEST(RecordCmds, GuardsAnswerInOrder)
{
    HostWithEngine h;
    HostState& s = *h.state;
    testing::write_song_folder(h.songs() / "Louvor", 1.0);

    EXPECT_EQ(run(s, cmd::RecordOpen{}), "o motor de audio nao esta rodando (configure as interfaces no Setup)");
    // Unlocked, the same RecordStart and RecordSave ask for an open input (below); locked, they
    // must name the lock first.
    s.locked = true;
    EXPECT_EQ(run(s, cmd::RecordStart{}), "o mixer esta bloqueado: desbloqueie para alterar");
    EXPECT_EQ(run(s, cmd::RecordSave{"Baixo", false}), "o mixer esta bloqueado: desbloqueie para alterar");
    s.locked = false;
    EXPECT_EQ(run(s, cmd::RecordStart{}), "abra a entrada de gravacao primeiro");
    EXPECT_EQ(run(s, cmd::RecordSave{"Baixo", false}), "abra a entrada de gravacao primeiro");
    // Closing and discarding succeed with nothing open, while stopping still needs a running
    // engine.
    EXPECT_EQ(run(s, cmd::RecordClose{}), "ok");
    EXPECT_EQ(run(s, cmd::RecordDiscard{}), "ok");
    EXPECT_EQ(run(s, cmd::RecordStop{}), "o motor de audio nao esta rodando (configure as interfaces no Setup)");

    h.start({"Louvor"});
    // The virtual interface has no input: the automatic choice names it.
    EXPECT_EQ(run(s, cmd::RecordOpen{}),
              "a interface 'Virtual A' nao tem entrada em ALSA compartilhado: escolha a entrada na lista");
    ASSERT_EQ(run(s, cmd::Select{0, std::nullopt}), "ok");
    ASSERT_EQ(run(s, cmd::Play{}), "ok");
    // Play takes effect asynchronously; without this wait the next commands could still see a
    // stopped transport.
    EXPECT_TRUE(engine::testing::wait_until([&] { return !transport_stopped(s); }));
    // The playing check wins over the missing input reported above for the same command.
    EXPECT_EQ(run(s, cmd::RecordOpen{}), "pare a musica antes (abrir a entrada pode reiniciar o driver da interface)");
    EXPECT_EQ(run(s, cmd::RecordSave{"x", false}), "pare a musica antes (a musica vai ser recarregada com a faixa nova)");
    EXPECT_EQ(run(s, cmd::RecordStop{}), "ok");
}

TEST(RecordCmds, OffsetBoundsAreKept)
{
    HostWithEngine h;
    HostState& s = *h.state;
    // Both ends of the range are accepted, and 12.5 comes last so that it is the value left
    // stored.
    for (double ok_ms : {500.0, -500.0, 0.0, 12.5}) EXPECT_EQ(run(s, cmd::RecordOffset{ok_ms}), "ok") << ok_ms;
    EXPECT_EQ(s.config.record.offset_ms, 12.5);
    // NaN compares false with both bounds, so a check made only of "too small or too large" would
    // let it in.
    for (double bad : {500.5, -501.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(run(s, cmd::RecordOffset{bad}), "o ajuste fino vai de -500 a +500 ms") << bad;
    }
    // Refused values must leave the last accepted one in place.
    EXPECT_EQ(s.config.record.offset_ms, 12.5);
}

}  // namespace
}  // namespace tavrilen::library
