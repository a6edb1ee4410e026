/*
 * Carries out one command by using its variant index as the position of a row in a constant table.
 * The row's guards run in order, and the first failure is returned before the handler is called;
 * otherwise the handler's outcome is the answer. The same table tells the receive loop, through
 * flushes_first, which kinds need the pending mix saved beforehand; that flush is the caller's
 * step and does not happen here. Because position alone ties a command to its row, a static_assert
 * compares the row names with the list of kinds. No state is kept here: guards and handlers work
 * on the HostState passed in.
 */
#include "library/host/dispatch.h"

#include <initializer_list>
#include <utility>

#include "engine/engine.h"
#include "library/host/handlers.h"

namespace tavrilen::library {

namespace {

using Handler = HostOutcome (*)(HostState&, Cmd&);

/** Calls the kind's handler overload.  */
template <class K>
HostOutcome ready(HostState& s, Cmd& c)
{
    // Each instance has the same plain function type, so handlers for different command types fit
    // in one table. std::get throws if c holds another kind, so ready<K> must stand in the row
    // whose position is K's index. The handler receives the command itself, not a copy.
    return handle_cmd(s, std::get<K>(c));
}

// guard_count tells how many of the two guard slots count; a slot beyond it holds a value that is
// not run. A kind with three guards would need a larger array and another row overload.
struct KindRow {
    std::string_view name;
    bool flush_first;
    std::array<Guard, 2> guards;
    std::uint8_t guard_count;
    Handler handler;
};

// The empty braces set both slots to the zero value, which is Guard::engine, so only the count of
// 0 keeps that guard from running.
constexpr KindRow row(std::string_view name, bool flush, Handler h) { return {name, flush, {}, 0, h}; }
// The guard fills both slots just to give the second a value; with a count of 1 it runs once.
constexpr KindRow row(std::string_view name, bool flush, Guard g, Handler h) { return {name, flush, {g, g}, 1, h}; }
// g1 runs before g2, so the order decides which text is shown when both would fail. With
// detect_beats, a song that is playing gets the "pare a musica antes" text, and the missing song
// is reported only once the transport is stopped.
constexpr KindRow row(std::string_view name, bool flush, Guard g1, Guard g2, Handler h)
{
    return {name, flush, {g1, g2}, 2, h};
}

// Names for the flag, so that a table row can be read without counting arguments. The kNoFlush
// rows must agree with the list in the FlushExemptKinds test.
constexpr bool kFlush = true;
constexpr bool kNoFlush = false;

// clang-format off
constexpr std::array<KindRow, kCmdKindCount> kTable{{
    row("snapshot",                kNoFlush, ready<cmd::Snapshot>),
    row("lyrics",                  kNoFlush, ready<cmd::Lyrics>),
    row("set_section_lyrics",      kFlush, Guard::unlocked, ready<cmd::SetSectionLyrics>),
    row("set_chart_text",          kFlush, Guard::unlocked, ready<cmd::SetChartText>),
    row("list_devices",            kFlush, ready<cmd::ListDevices>),
    row("apply_engine_settings",   kFlush, Guard::stopped_reopen, ready<cmd::ApplyEngineSettings>),
    row("stop_engine",             kFlush, Guard::stopped_engine, ready<cmd::StopEngine>),
    row("set_root",                kFlush, ready<cmd::SetRoot>),
    row("set_rules",               kFlush, ready<cmd::SetRules>),
    row("set_language",            kFlush, ready<cmd::SetLanguage>),
    row("refresh",                 kFlush, ready<cmd::Refresh>),
    row("setlist_new",             kFlush, ready<cmd::SetlistNew>),
    row("setlist_add",             kFlush, ready<cmd::SetlistAdd>),
    row("open_song",               kFlush, ready<cmd::OpenSong>),
    row("setlist_remove",          kFlush, ready<cmd::SetlistRemove>),
    row("setlist_move",            kFlush, ready<cmd::SetlistMove>),
    row("setlist_save",            kFlush, ready<cmd::SetlistSave>),
    row("setlist_load",            kFlush, ready<cmd::SetlistLoad>),
    row("select",                  kFlush, ready<cmd::Select>),
    row("play",                    kFlush, Guard::engine, ready<cmd::Play>),
    row("pause",                   kFlush, Guard::engine, ready<cmd::Pause>),
    row("stop",                    kFlush, Guard::engine, ready<cmd::Stop>),
    row("next",                    kFlush, ready<cmd::Next>),   // clears a loop before its guard
    row("prev",                    kFlush, ready<cmd::Prev>),   // clears a loop before its guard
    row("set_auto_advance",        kFlush, ready<cmd::SetAutoAdvance>),
    row("set_track",               kNoFlush, Guard::unlocked, ready<cmd::SetTrack>),
    row("set_vs_master",           kNoFlush, Guard::unlocked, ready<cmd::SetVsMaster>),
    row("set_groups",              kFlush, Guard::unlocked, ready<cmd::SetGroups>),
    row("set_group",               kNoFlush, Guard::unlocked, ready<cmd::SetGroup>),
    row("save_adjustments",        kNoFlush, ready<cmd::SaveAdjustments>),
    row("set_track_role",          kFlush, Guard::unlocked, ready<cmd::SetTrackRole>),
    row("set_offset",              kFlush, Guard::engine, ready<cmd::SetOffset>),
    row("tone",                    kFlush, Guard::engine, ready<cmd::Tone>),
    row("set_locked",              kFlush, ready<cmd::SetLocked>),
    row("clear_messages",          kFlush, ready<cmd::ClearMessages>),
    row("auto_configure",          kFlush, Guard::stopped_interfaces, ready<cmd::AutoConfigure>),
    row("use_pc_playback_output",  kFlush, Guard::stopped_interfaces, ready<cmd::UsePcPlaybackOutput>),
    row("set_map",                 kFlush, ready<cmd::SetMap>),
    row("auto_map",                kFlush, Guard::unlocked, Guard::stopped_analysis, ready<cmd::AutoMap>),
    row("apply_auto_map",          kFlush, ready<cmd::ApplyAutoMap>),
    row("separate_stems",          kFlush, ready<cmd::SeparateStems>),
    row("sections_from_chart",     kFlush, Guard::unlocked, Guard::stopped_analysis, ready<cmd::SectionsFromChart>),
    row("set_transpose",           kFlush, ready<cmd::SetTranspose>),
    row("set_tempo",               kFlush, ready<cmd::SetTempo>),
    row("set_click_sub",           kFlush, ready<cmd::SetClickSub>),
    row("set_count_in",            kFlush, ready<cmd::SetCountIn>),
    row("detect_beats",            kFlush, Guard::stopped_analysis, Guard::song, ready<cmd::DetectBeats>),
    row("detect_cues",             kFlush, Guard::stopped_analysis, Guard::song, ready<cmd::DetectCues>),
    row("jump_to_section",         kFlush, Guard::player, ready<cmd::JumpToSection>),
    row("queue_jump",              kFlush, Guard::player, ready<cmd::QueueJump>),
    row("wave_source",             kFlush, ready<cmd::WaveSource>),
    row("seek",                    kFlush, Guard::player, ready<cmd::Seek>),
    row("exit_loop",               kFlush, Guard::player, ready<cmd::ExitLoop>),
    row("loop_play",               kFlush, ready<cmd::LoopPlay>),
    row("loop_stop",               kFlush, ready<cmd::LoopStop>),
    row("setlist_peek",            kFlush, ready<cmd::SetlistPeek>),
    row("loop_to_setlist",         kFlush, ready<cmd::LoopToSetlist>),
    row("loop_import",             kFlush, ready<cmd::LoopImport>),
    row("set_loop",                kFlush, Guard::player, ready<cmd::SetLoop>),
    row("env_check",               kFlush, ready<cmd::EnvCheck>),
    row("set_row_arrangement",     kFlush, ready<cmd::SetRowArrangement>),
    row("save_row_arrangement",    kFlush, ready<cmd::SaveRowArrangement>),
    row("delete_song_arrangement", kFlush, ready<cmd::DeleteSongArrangement>),
    row("record_inputs",           kFlush, ready<cmd::RecordInputs>),
    row("record_open",             kFlush, ready<cmd::RecordOpen>),
    row("record_close",            kFlush, ready<cmd::RecordClose>),
    row("record_start",            kFlush, ready<cmd::RecordStart>),
    row("record_stop",             kFlush, ready<cmd::RecordStop>),
    row("record_discard",          kFlush, ready<cmd::RecordDiscard>),
    row("record_save",             kFlush, ready<cmd::RecordSave>),
    row("record_offset",           kFlush, ready<cmd::RecordOffset>),
}};
// clang-format on

constexpr bool table_matches_kinds()
{
    // Runs at compile time. If the table has too few rows, the remaining ones have empty names and
    // fail here too. Only names are compared, so the handler beside each name still has to be
    // matched by hand.
    for (std::size_t i = 0; i < kCmdKindCount; ++i) {
        if (kTable[i].name != kCmdKindNames[i]) return false;
    }
    return true;
}
static_assert(table_matches_kinds(), "the dispatch table must list the kinds in kind order");

// Gives, for example, "pare a musica antes (a analise le o arquivo inteiro)". The guards below
// differ only in the reason they pass.
Error refuse_while_playing(std::string_view reason)
{
    return Error{"pare a musica antes (" + std::string(reason) + ")"};
}

/** Nothing, or the guard's error text.  */
Result<void> run_guard(HostState& s, Guard g)
{
    switch (g) {
        case Guard::engine:
            if (auto e = require_engine(s); !e) return std::move(e).error();
            return ok();
        case Guard::unlocked:
            return require_unlocked(s);
        case Guard::player:
            // Needs both a player and an engine, and answers a shorter text than Guard::engine
            // does.
            if (!s.player || !s.engine) return Error{"o motor de audio nao esta rodando"};
            return ok();
        case Guard::song:
            // The player is tested first because loaded is read through it. No player and no
            // loaded song give the same answer.
            if (!s.player || !s.player->loaded) return Error{"nenhuma musica carregada"};
            return ok();
        case Guard::stopped_reopen:
            // With a lost device the interfaces may be reopened even while the transport is not
            // stopped. In other cases, including no engine at all, control falls through to the
            // ordinary stopped check and its text.
            if (s.engine && engine::engine_status(*s.engine).any_lost) return ok();
            [[fallthrough]];
        case Guard::stopped_interfaces:
            if (!transport_stopped(s)) return refuse_while_playing("as interfaces vao ser fechadas e abertas de novo");
            return ok();
        case Guard::stopped_engine:
            if (!transport_stopped(s)) return refuse_while_playing("o motor de audio vai ser desligado");
            return ok();
        case Guard::stopped_analysis:
            if (!transport_stopped(s)) return refuse_while_playing("a analise le o arquivo inteiro");
            return ok();
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enum.
    return ok();
}

}  // namespace

// An index past the table answers false instead of reading beyond its end.
bool flushes_first(std::size_t kind) { return kind < kTable.size() && kTable[kind].flush_first; }

HostOutcome host_handle_command(HostState& s, Cmd& cmd)
{
    // The index is used directly, so the command must hold a value: a variant left valueless by an
    // exception has no row.
    const KindRow& r = kTable[cmd.index()];
    for (std::uint8_t i = 0; i < r.guard_count; ++i) {
        // Returning here skips the later guards and the handler, so a refused command has not
        // begun its work.
        if (auto passed = run_guard(s, r.guards[i]); !passed) return std::move(passed).error();
    }
    return r.handler(s, cmd);
}

Result<HostReply> outcome_for_caller(HostOutcome outcome)
{
    // The error is built anew from its message, so the text is all that is passed on; a reply goes
    // through unchanged.
    if (!outcome) return Error{outcome.error().message()};
    return outcome;
}

}  // namespace tavrilen::library
