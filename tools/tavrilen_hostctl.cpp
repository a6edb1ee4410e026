// tavrilen-hostctl: the engine host without a window, driven by commands on standard input.
//
//   tavrilen-hostctl --data DIR [--no-engine] [--fake-speech RUNS]
//
// Starts the host as the program does, with DIR as the data folder (its config.json, its
// setlists folder, its caches and logs) and the audio devices of the process (the virtual ones
// named by TAVRILEN_VIRTUAL_DEVICES, sped up by TAVRILEN_VIRTUAL_SPEED); --no-engine starts no
// engine; --fake-speech makes the guide-listening job and the chart jobs' lyric listening hear
// the recorded runs of the file RUNS (library/speech/fake_recognizer.h) instead of loading a
// speech model. Then reads one command per line, the JSON value the page hands `host_call` as its
// argument `cmd` ({"cmd": "snapshot"}), and prints one line per command, exactly what `host_call`
// answers:
//
//   ok <reply as JSON text>
//   err <error text>
//
// Test lines, answered by nothing unless they fail: "#sleep N" waits N milliseconds (a pause
// that real time must fill, not a wait for the host); "#until TEXT" waits until the status
// snapshot, as the page reads it, holds TEXT (every 20 ms, at most 60 s; when it never does, the
// line answers "err #until: ..."). Empty lines are skipped. At the end of the input the host shuts
// down as the program does (the pending mix is saved first).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "app/codec/command_entry.h"
#include "app/codec/encode.h"
#include "engine/data_folder_redirect.h"
#include "engine/logging.h"
#include "library/host/host.h"
#include "library/host/state.h"
#include "library/speech/fake_recognizer.h"
#include "platform/heap.h"
#include "platform/json/parse.h"
#include "platform/open_files.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrilen;

constexpr std::string_view kUsage = "uso: tavrilen-hostctl --data PASTA [--no-engine] [--fake-speech ARQUIVO]\n";

/** The answer line to one command, written into `out` (cleared first; its memory is reused
    from line to line, so a large reply is not copied into fresh pages every time).  */
void answer(const library::Host& host, std::string_view line, std::string& out)
{
    out.clear();
    auto value = json::parse(line);
    if (!value) {
        out = "err " + std::string(app::kHostCallPrefix) + value.error().message();
        return;
    }
    auto cmd = app::decode_host_call(&*value);
    if (!cmd) {
        out = "err " + cmd.error().message();
        return;
    }
    auto reply = library::call_host(host, std::move(*cmd));
    if (!reply) {
        out = "err " + reply.error().message();
        return;
    }
    out = "ok ";
    if (auto written = app::write_reply_json(*reply, out); !written) out = "err " + written.error().message();
}

/** Waits until the snapshot's JSON text holds `text` (read into `snapshot`, whose memory is
    reused); the error line when it never does.  */
std::optional<std::string> wait_for_snapshot(const library::Host& host, std::string_view text, std::string& snapshot)
{
    constexpr auto kLimit = std::chrono::seconds(60);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (true) {
        answer(host, R"({"cmd":"snapshot"})", snapshot);
        if (snapshot.find(text) != std::string::npos) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            return "err #until: o snapshot nao mostrou " + std::string(text) + " em 60 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<long> sleep_ms(std::string_view line)
{
    constexpr std::string_view kSleep = "#sleep";
    if (!line.starts_with(kSleep)) return std::nullopt;
    try {
        return std::stol(std::string(line.substr(kSleep.size())));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    platform::set_program_heap_policy();  // the heap as the program has it
    (void)platform::raise_open_file_limit();  // a song of many tracks holds two files per track
    std::optional<fs::path> data;
    bool start_engine = true;
    std::optional<fs::path> fake_speech;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == "--no-engine") {
            start_engine = false;
        } else if (arg == "--fake-speech" && i + 1 < argc) {
            fake_speech = fs::path(argv[++i]);
        } else {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
    }
    if (!data) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    auto redirect = engine::DataFolderRedirect::make(*data);
    if (!redirect) {
        std::fprintf(stderr, "nao consegui usar a pasta de dados %s\n", data->c_str());
        return 2;
    }
    auto log_guard = engine::init_logging_in(*data / "logs", "app");
    engine::logger("app")->info("app iniciado");

    library::HostOptions options;
    options.config_path = *data / "config.json";
    options.setlists_dir = *data / "setlists";
    options.auto_setup = true;
    options.start_engine = start_engine;
    if (fake_speech) {
        options.after_start = [runs = *fake_speech](library::HostState& s) {
            s.speech_loader = [runs](const std::string&) -> Result<library::SpeechModel> {
                auto fake = library::load_fake_recognizer(runs);
                if (!fake) return std::move(fake).error();
                return library::SpeechModel(std::move(*fake));
            };
        };
    }
    auto host = library::spawn_host(std::move(options));
    if (!host) {
        std::fprintf(stderr, "%s\n", host.error().message().c_str());
        return 1;
    }

    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (auto ms = sleep_ms(line)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0L, *ms)));
            continue;
        }
        if (constexpr std::string_view kUntil = "#until "; line.starts_with(kUntil)) {
            auto failed = wait_for_snapshot(*host, std::string_view(line).substr(kUntil.size()), out);
            if (!failed) continue;
            out = std::move(*failed);
        } else {
            answer(*host, line, out);
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    return 0;
}
