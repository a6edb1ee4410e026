/*
 * Pins down the presets, the limits and the message texts of the engine settings. The tests start
 * from settings_for_master, which gives a valid Monitor setup here when the name is not blank,
 * then change fields or call set_mode and compare whole route tables, message lists or message
 * counts. Order therefore matters in both routes and messages.
 */
#include "engine/settings.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tavrilen::engine {
namespace {

using S = RouteSource;

// The default buffer and offset lie inside their limits, so a test names just the value it wants
// to push out of range.
InterfaceProfile profile(std::string name, std::uint32_t buffer_ms = 30, double offset_ms = 0.0)
{
    return InterfaceProfile{std::move(name), Backend::Asio, buffer_ms, offset_ms};
}

TEST(EngineSettings, DefaultsForMasterAreMonitorWithSixRoutes)
{
    const EngineSettings s = settings_for_master(profile("Focusrite"));
    EXPECT_EQ(s.version, 1U);
    EXPECT_EQ(s.mode, EngineMode::Monitor);
    EXPECT_EQ(s.master.name, "Focusrite");
    EXPECT_FALSE(s.slave);
    EXPECT_EQ(s.vs_fold, VsFold::Sum);
    EXPECT_EQ(s.sample_rate, 44100U);
    EXPECT_EQ(s.preroll_ms, 300.0);
    EXPECT_EQ(s.fade_ms, 20.0);
    EXPECT_TRUE(s.force_full_volume);
    const std::vector<Route> expected{{S::VsL, 0, 0, 0},    {S::VsR, 0, 1, 0},
                                      {S::Click, 0, 0, -3}, {S::Click, 0, 1, -3},
                                      {S::Guide, 0, 0, -3}, {S::Guide, 0, 1, -3}};
    EXPECT_EQ(s.routing.routes, expected);
    // A default configuration reports nothing; routes play no part in that, since
    // validate_settings does not read them.
    EXPECT_TRUE(validate_settings(s).empty());
}

TEST(EngineSettings, SingleInterfaceFollowsTheFoldAtTheMomentOfTheCall)
{
    struct Case {
        VsFold fold;
        RouteSource folded;
    };
    for (const Case c : {Case{VsFold::Sum, S::VsMono}, Case{VsFold::Left, S::VsL},
                         Case{VsFold::Right, S::VsR}}) {
        EngineSettings s = settings_for_master(profile("a"));
        s.slave = profile("b");
        s.vs_fold = c.fold;
        // Reads vs_fold during the call: Sum gives VsMono, Left gives VsL, Right gives VsR, each
        // on channel 1 beside click and guide on channel 0.
        set_mode(s, EngineMode::SingleInterface);
        const std::vector<Route> expected{{S::Click, 0, 0, 0}, {S::Guide, 0, 0, 0},
                                          {c.folded, 0, 1, 0}};
        EXPECT_EQ(s.routing.routes, expected);
        EXPECT_FALSE(s.slave);
        s.vs_fold = VsFold::Sum;  // a later change does not rebuild
        EXPECT_EQ(s.routing.routes, expected);
    }
}

TEST(EngineSettings, TwoInterfacesKeepsTheSecondProfileOtherModesDropIt)
{
    EngineSettings s = settings_for_master(profile("a"));
    s.slave = profile("b");
    set_mode(s, EngineMode::TwoInterfaces);
    ASSERT_TRUE(s.slave);
    const std::vector<Route> two{{S::Click, 0, 0, 0}, {S::Guide, 0, 1, 0}, {S::VsL, 1, 0, 0},
                                 {S::VsR, 1, 1, 0}};
    EXPECT_EQ(s.routing.routes, two);
    for (const EngineMode m :
         {EngineMode::SingleInterface, EngineMode::Monitor, EngineMode::Multichannel}) {
        // A fresh copy for each mode, because the first call drops the second interface and the
        // later ones would then prove nothing.
        EngineSettings t = s;
        set_mode(t, m);
        EXPECT_FALSE(t.slave) << engine_mode_name(m);
        EXPECT_EQ(t.mode, m);
    }
}

TEST(EngineSettings, MultichannelKeepsRoutesOnlyWhenAllAreOnTheMainDevice)
{
    const std::vector<Route> four{{S::Click, 0, 0, 0}, {S::Guide, 0, 1, 0}, {S::VsL, 0, 2, 0},
                                  {S::VsR, 0, 3, 0}};
    EngineSettings monitor = settings_for_master(profile("a"));
    const auto monitor_routes = monitor.routing.routes;
    set_mode(monitor, EngineMode::Multichannel);
    // Monitor's six rows all target device 0, so they survive although they use just channels 0
    // and 1.
    EXPECT_EQ(monitor.routing.routes, monitor_routes);

    EngineSettings two = settings_for_master(profile("a"));
    set_mode(two, EngineMode::TwoInterfaces);
    set_mode(two, EngineMode::Multichannel);
    // The two VS rows sat on device 1, so the table is not kept and the four-channel preset
    // replaces it.
    EXPECT_EQ(two.routing.routes, four);

    EngineSettings empty = settings_for_master(profile("a"));
    empty.routing.routes.clear();
    set_mode(empty, EngineMode::Multichannel);
    EXPECT_EQ(empty.routing.routes, four);
}

TEST(EngineSettings, SetModeAlwaysRebuilds)
{
    EngineSettings s = settings_for_master(profile("a"));
    // Five rows are left; the same mode set again must bring back the sixth.
    s.routing.routes.pop_back();
    set_mode(s, EngineMode::Monitor);
    EXPECT_EQ(s.routing.routes.size(), 6U);
}

// Values on a bound must pass and values just beyond it must fail; a NaN pre-roll has to fail as
// well.
TEST(EngineSettings, BoundsOfBufferOffsetAndPreroll)
{
    struct Case {
        const char* what;
        std::uint32_t buffer_ms;
        double offset_ms;
        double preroll_ms;
        std::size_t problems;
    };
    const Case cases[] = {
        {"buffer 5", 5, 0, 300, 0},          {"buffer 500", 500, 0, 300, 0},
        {"buffer 4", 4, 0, 300, 2},          {"buffer 501", 501, 0, 300, 2},
        {"offset 200", 30, 200, 300, 0},     {"offset -200", 30, -200, 300, 0},
        {"offset 200.5", 30, 200.5, 300, 1}, {"preroll 0", 30, 0, 0, 0},
        {"preroll 2000", 30, 0, 2000, 0},    {"preroll -1", 30, 0, -1, 1},
        {"preroll 2000.5", 30, 0, 2000.5, 1}, {"preroll NaN", 30, 0, std::nan(""), 1},
    };
    for (const Case& c : cases) {
        EngineSettings s = settings_for_master(profile("a", c.buffer_ms));
        // Both profiles get the same buffer, so a buffer of 4 or 501 ms counts twice, while the
        // offset is checked on the second profile alone.
        s.slave = profile("b", c.buffer_ms, c.offset_ms);
        // With the second profile present, another mode would add a complaint of its own and shift
        // the counts.
        s.mode = EngineMode::TwoInterfaces;
        s.preroll_ms = c.preroll_ms;
        EXPECT_EQ(validate_settings(s).size(), c.problems) << c.what;
    }
}

TEST(EngineSettings, EveryProblemInOrder)
{
    EngineSettings s = settings_for_master(profile("Principal"));
    s.sample_rate = 48000;
    // This profile's values cause three messages: a blank name, 1000 ms above 500 and 300 above
    // 200. Its mere presence causes another, as the mode is still Monitor.
    s.slave = InterfaceProfile{"   ", Backend::WasapiShared, 1000, 300.0};
    s.preroll_ms = 5000;
    const std::vector<std::string> expected{
        "a taxa do projeto e 44100 Hz (veio 48000 Hz)",
        "este modo usa uma interface so e nao usa a segunda",
        "a interface secundária esta sem nome",
        "o buffer de a interface secundária deve ficar entre 5 e 500 ms (veio 1000 ms)",
        "o offset da secundária deve ficar entre -200 e 200 ms (veio 300 ms)",
        "o pre-roll deve ficar entre 0 e 2000 ms",
    };
    EXPECT_EQ(validate_settings(s), expected);
}

TEST(EngineSettings, TwoInterfacesWithoutSecondProfileAndBlankMainName)
{
    // Tab, no-break space, ideographic space and space: blank by Unicode's rules, though two of
    // them are several bytes long in UTF-8.
    EngineSettings s = settings_for_master(profile("\t\u00A0\u3000 "));
    s.mode = EngineMode::TwoInterfaces;
    s.master.buffer_ms = 0;
    const std::vector<std::string> expected{
        "o modo de duas interfaces precisa do perfil da segunda interface",
        "a interface principal esta sem nome",
        "o buffer de a interface principal deve ficar entre 5 e 500 ms (veio 0 ms)",
    };
    EXPECT_EQ(validate_settings(s), expected);
}

TEST(EngineSettings, OffsetIsShownAsItsShortestDecimal)
{
    EngineSettings s = settings_for_master(profile("a"));
    set_mode(s, EngineMode::TwoInterfaces);
    s.slave = profile("b", 30, -250.5);
    EXPECT_EQ(validate_settings(s),
              std::vector<std::string>{
                  "o offset da secundária deve ficar entre -200 e 200 ms (veio -250.5 ms)"});
    EXPECT_EQ(shortest_decimal(250.0), "250");
    EXPECT_EQ(shortest_decimal(0.1), "0.1");
    // No exponent appears, because the fixed notation writes out the zeros.
    EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
}

}  // namespace
}  // namespace tavrilen::engine
