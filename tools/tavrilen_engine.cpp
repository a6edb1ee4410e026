// tavrilen-engine: the audio engine from the command line.
//
//   tavrilen-engine validate SETTINGS.json
//       Reads engine settings (the value config.json keeps under "engine") and prints each
//       problem on its own line, or "ok". Exit status 0 when ok, 1 with problems, 2 when the
//       file cannot be read as engine settings (the reader's error is printed).
//
//   tavrilen-engine render SONG_FOLDER --settings SETTINGS.json [--plan START:END[,...]]
//                   --out OUT.wav
//       Prepares the song folder's tracks as the engine does (roles from the file names by the
//       default role words), renders the plan (file frames, end excluded; without --plan each
//       file whole) through the settings' routing as fast as possible, and writes one 32-bit
//       float WAV per device with one channel per device output: OUT.wav for the main
//       interface, OUT.2.wav for the second one.
//
//   tavrilen-engine devices [--settings SETTINGS.json]
//       Prints the answer of the list_devices command on one line, exactly as the command gives
//       it: the outputs of the hosts in use (JACK servers under Asio, ALSA PCMs under
//       WasapiShared and WasapiExclusive; the virtual devices when TAVRILEN_VIRTUAL_DEVICES is
//       set). With --settings, ASIO interfaces named there are looked for as JACK servers too.
//
//   tavrilen-engine play SONG_FOLDER --settings SETTINGS.json [--seconds S]
//       Starts the engine on the devices (JACK and ALSA, or the virtual ones when
//       TAVRILEN_VIRTUAL_DEVICES is set), loads the folder's tracks as render does, plays for S seconds of the
//       main device's time (or to the song's end), stops, and prints one JSON line with the
//       engine's status as the status snapshot gives it: per device name, backend, lost,
//       underruns, errors, frames and the opened format; the track underruns; the second
//       interface's correction and underruns (null without one); whether any device was lost.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/offline_render.h"
#include "engine/play_song.h"
#include "engine/settings.h"
#include "app/codec/encode.h"
#include "library/host/cmd.h"
#include "library/host/cmds_mixer.h"
#include "library/host/snapshot_json.h"
#include "library/host/state.h"
#include "library/song/engine_settings_json.h"
#include "library/song/app_config.h"
#include "library/song/roles.h"
#include "platform/json/parse.h"
#include "platform/json/read.h"
#include "platform/audio/audio_host.h"
#include "platform/json/text_writer.h"
#include "platform/open_files.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace {

using namespace tavrilen;

constexpr std::string_view kUsage =
    "uso:\n"
    "  tavrilen-engine validate CONFIG_DO_MOTOR.json\n"
    "  tavrilen-engine render PASTA_DA_MUSICA --settings CONFIG_DO_MOTOR.json "
    "[--plan INICIO:FIM[,INICIO:FIM...]] --out SAIDA.wav\n"
    "  tavrilen-engine play PASTA_DA_MUSICA --settings CONFIG_DO_MOTOR.json [--seconds S]\n"
    "  tavrilen-engine devices [--settings CONFIG_DO_MOTOR.json]\n";

int usage()
{
    std::fputs(kUsage.data(), stderr);
    return 2;
}

/** The engine settings kept in a JSON file, or the reader's error.  */
Result<engine::EngineSettings> load_settings(const std::filesystem::path& path)
{
    auto text = platform::read_file_bytes(path, library::config_file_limit().bytes());
    if (!text) return std::move(text).error().wrap(fmt::format("nao consegui ler {}", platform::path_text(path)));
    auto value = json::parse(*text);
    if (!value) return std::move(value).error();
    auto settings = library::engine_settings_from_json(*value);
    if (!settings) return std::move(settings).error();
    if (!*settings) return json::invalid_type(*value, "struct EngineSettings");
    return std::move(**settings);
}

int validate(const std::filesystem::path& path)
{
    auto settings = load_settings(path);
    if (!settings) {
        std::printf("%s\n", settings.error().message().c_str());
        return 2;
    }
    const auto problems = engine::validate_settings(*settings);
    if (problems.empty()) {
        std::printf("ok\n");
        return 0;
    }
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    return 1;
}

std::optional<std::uint64_t> parse_frame(std::string_view text)
{
    std::uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

/** "START:END[,START:END...]" in file frames.  */
Result<std::vector<engine::PlanSegment>> parse_plan(std::string_view text)
{
    std::vector<engine::PlanSegment> plan;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t colon = item.find(':');
        const auto start = colon == std::string_view::npos ? std::nullopt : parse_frame(item.substr(0, colon));
        const auto end = colon == std::string_view::npos ? std::nullopt : parse_frame(item.substr(colon + 1));
        if (!start || !end) {
            return Error{fmt::format("plano invalido: '{}' (use INICIO:FIM em frames)", item)};
        }
        plan.push_back({*start, *end});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return plan;
}

engine::StripKind strip_kind(const library::RoleRules& rules, std::string_view file_name)
{
    const library::TrackRole role = library::detect_role(rules, file_name).role;
    if (role.is_click()) return engine::StripKind::Click;
    if (role.is_guide()) return engine::StripKind::Guide;
    return engine::StripKind::Vs;
}

int render(const std::vector<std::string_view>& args)
{
    std::optional<std::filesystem::path> folder;
    std::optional<std::filesystem::path> settings_path;
    std::optional<std::filesystem::path> out;
    std::optional<std::string_view> plan_text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--settings" && has_value) {
            settings_path = args[++i];
        } else if (a == "--plan" && has_value) {
            plan_text = args[++i];
        } else if (a == "--out" && has_value) {
            out = args[++i];
        } else if (!a.starts_with("--") && !folder) {
            folder = a;
        } else {
            return usage();
        }
    }
    if (!folder || !settings_path || !out) return usage();

    auto settings = load_settings(*settings_path);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().message().c_str());
        return 2;
    }
    std::optional<std::vector<engine::PlanSegment>> plan;
    if (plan_text) {
        auto parsed = parse_plan(*plan_text);
        if (!parsed) {
            std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
            return 2;
        }
        plan = std::move(*parsed);
    }
    const library::RoleRules rules = library::default_role_rules();
    auto summary = engine::render_song_folder(
        *folder, *settings, std::move(plan), *out,
        [&](std::string_view name) { return strip_kind(rules, name); });
    if (!summary) {
        std::fprintf(stderr, "%s\n", summary.error().message().c_str());
        return 1;
    }
    for (const std::string& w : summary->warnings) std::fprintf(stderr, "aviso: %s\n", w.c_str());
    for (std::size_t d = 0; d < summary->channel_counts.size(); ++d) {
        std::printf("%s: %u canais, %llu frames, 32 bits float\n",
                    platform::path_text(engine::offline_output_path(*out, d)).c_str(),
                    summary->channel_counts[d],
                    static_cast<unsigned long long>(summary->frames));
    }
    return 0;
}

/** The engine status as the status snapshot writes it, on one line.  */
std::string status_json(const engine::EngineStatus& status)
{
    std::string out;
    json::TextWriter w(out);
    library::write_engine_status(w, status);
    return out;
}

int play(const std::vector<std::string_view>& args)
{
    std::optional<std::filesystem::path> folder;
    std::optional<std::filesystem::path> settings_path;
    std::optional<double> seconds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--settings" && has_value) {
            settings_path = args[++i];
        } else if (a == "--seconds" && has_value) {
            const std::string_view text = args[++i];
            double v = 0.0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || !(v >= 0.0)) {
                std::fprintf(stderr, "segundos invalidos: '%.*s'\n", static_cast<int>(text.size()),
                             text.data());
                return 2;
            }
            seconds = v;
        } else if (!a.starts_with("--") && !folder) {
            folder = a;
        } else {
            return usage();
        }
    }
    if (!folder || !settings_path) return usage();

    auto settings = load_settings(*settings_path);
    if (!settings) {
        std::fprintf(stderr, "%s\n", settings.error().message().c_str());
        return 2;
    }
    const library::RoleRules rules = library::default_role_rules();
    auto report = engine::play_song_folder(
        {*folder, *settings, [&](std::string_view name) { return strip_kind(rules, name); }, seconds});
    if (!report) {
        std::fprintf(stderr, "%s\n", report.error().message().c_str());
        return 1;
    }
    for (const std::string& w : report->warnings) std::fprintf(stderr, "aviso: %s\n", w.c_str());
    std::printf("%s\n", status_json(report->status).c_str());
    return 0;
}

int devices(const std::vector<std::string_view>& args)
{
    if (args.size() == 2 && args[0] == "--settings") {
        auto settings = load_settings(args[1]);
        if (!settings) {
            std::fprintf(stderr, "%s\n", settings.error().message().c_str());
            return 2;
        }
        std::vector<std::string> servers;
        if (settings->master.backend == engine::Backend::Asio) servers.push_back(settings->master.name);
        if (settings->slave && settings->slave->backend == engine::Backend::Asio) {
            servers.push_back(settings->slave->name);
        }
        audio::note_server_names(std::move(servers));
    } else if (!args.empty()) {
        return usage();
    }
    library::HostState state;
    library::cmd::ListDevices command;
    auto reply = library::handle_cmd(state, command);
    if (!reply) {
        std::fprintf(stderr, "%s\n", reply.error().message().c_str());
        return 1;
    }
    std::string out;
    if (auto written = app::write_reply_json(*reply, out); !written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "validate") return validate(args[1]);
    if (!args.empty() && args[0] == "render") {
        return render(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "play") {
        (void)platform::raise_open_file_limit();  // a song of many tracks holds two files per track
        return play(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "devices") {
        return devices(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    return usage();
}
