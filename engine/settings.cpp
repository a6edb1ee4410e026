/*
 * Builds, changes and checks the engine's settings. Default settings go through set_mode like a
 * later change of mode, so the route presets have a single source in preset_routes. The preset for
 * one interface depends on vs_fold at that moment, so the fold has to be stored before set_mode is
 * called. Validation changes nothing and looks at the profiles and numbers, not at the routes.
 */
#include "engine/settings.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/utf8.h"

namespace tavrilen::engine {

namespace {

/** Unicode White_Space.  */
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

/** True when the text holds nothing but Unicode white space.  */
bool is_blank(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The loop relies on next_code_point moving pos past the character it reads; an empty text
        // never gets here and counts as blank.
        if (!is_white_space(platform::next_code_point(text, pos))) return false;
    }
    return true;
}

Route route(RouteSource source, std::uint64_t device, std::uint64_t channel, float gain_db)
{
    return Route{source, device, channel, gain_db};
}

std::vector<Route> preset_routes(EngineMode mode, VsFold fold)
{
    using S = RouteSource;
    switch (mode) {
    case EngineMode::TwoInterfaces:
        return {route(S::Click, 0, 0, 0), route(S::Guide, 0, 1, 0), route(S::VsL, 1, 0, 0),
                route(S::VsR, 1, 1, 0)};
    case EngineMode::SingleInterface: {
        // The single VS channel takes one side or, for Sum, the mono bus.
        const S folded = fold == VsFold::Left ? S::VsL : fold == VsFold::Right ? S::VsR : S::VsMono;
        return {route(S::Click, 0, 0, 0), route(S::Guide, 0, 0, 0), route(folded, 0, 1, 0)};
    }
    case EngineMode::Monitor:
        return {route(S::VsL, 0, 0, 0),    route(S::VsR, 0, 1, 0),    route(S::Click, 0, 0, -3),
                route(S::Click, 0, 1, -3), route(S::Guide, 0, 0, -3), route(S::Guide, 0, 1, -3)};
    case EngineMode::Multichannel:
        break;
    }
    // Multichannel ends up here, and so would a value outside the enumeration; the four sources
    // need channels 0 to 3 of the main device.
    return {route(S::Click, 0, 0, 0), route(S::Guide, 0, 1, 0), route(S::VsL, 0, 2, 0),
            route(S::VsR, 0, 3, 0)};
}

void check_profile(const InterfaceProfile& profile, std::string_view label,
                   std::vector<std::string>& problems)
{
    if (is_blank(profile.name)) problems.push_back(fmt::format("{} esta sem nome", label));
    if (profile.buffer_ms < 5 || profile.buffer_ms > 500) {
        problems.push_back(fmt::format("o buffer de {} deve ficar entre 5 e 500 ms (veio {} ms)",
                                       label, profile.buffer_ms));
    }
}

}  // namespace

std::string shortest_decimal(double v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // The largest double has 309 digits in fixed notation and the smallest ones need under 330
    // characters, so 400 hold any finite value and to_chars cannot run out of room.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

EngineSettings settings_for_master(InterfaceProfile master)
{
    EngineSettings s;
    s.version = kSettingsVersion;
    s.master = std::move(master);
    s.slave.reset();
    s.vs_fold = VsFold::Sum;
    s.preroll_ms = kDefaultPrerollMs;
    s.fade_ms = kDefaultFadeMs;
    s.force_full_volume = true;
    s.sample_rate = kProjectSampleRate;
    set_mode(s, EngineMode::Monitor);
    return s;
}

void set_mode(EngineSettings& settings, EngineMode mode)
{
    settings.mode = mode;
    // Stands before the early return below, so Multichannel drops the second interface even when
    // it keeps its routes.
    if (mode != EngineMode::TwoInterfaces) settings.slave.reset();
    if (mode == EngineMode::Multichannel) {
        const auto& routes = settings.routing.routes;
        // An empty table starts as false and therefore gets the preset; starting from true, a loop
        // over no rows would leave the table empty.
        bool all_main = !routes.empty();
        for (const Route& r : routes) all_main = all_main && r.device == 0;
        if (all_main) return;
    }
    settings.routing.routes = preset_routes(mode, settings.vs_fold);
}

std::vector<std::string> validate_settings(const EngineSettings& s)
{
    std::vector<std::string> problems;
    if (s.sample_rate != kProjectSampleRate) {
        problems.push_back(
            fmt::format("a taxa do projeto e 44100 Hz (veio {} Hz)", s.sample_rate));
    }
    if (s.mode == EngineMode::TwoInterfaces && !s.slave) {
        problems.emplace_back("o modo de duas interfaces precisa do perfil da segunda interface");
    } else if (s.mode != EngineMode::TwoInterfaces && s.slave) {
        problems.emplace_back("este modo usa uma interface so e nao usa a segunda");
    }
    check_profile(s.master, "a interface principal", problems);
    if (s.slave) check_profile(*s.slave, "a interface secundária", problems);
    if (s.slave && std::fabs(s.slave->offset_ms) > 200.0) {
        problems.push_back(
            fmt::format("o offset da secundária deve ficar entre -200 e 200 ms (veio {} ms)",
                        shortest_decimal(s.slave->offset_ms)));
    }
    // Written as a negated range because NaN fails both comparisons and is reported this way.
    if (!(s.preroll_ms >= 0.0 && s.preroll_ms <= 2000.0)) {
        problems.emplace_back("o pre-roll deve ficar entre 0 e 2000 ms");
    }
    return problems;
}

}  // namespace tavrilen::engine
