/*
 * Builds the system check in two stages: readers turn sysfs files and the process limit into plain
 * values, and item builders turn those values into a verdict, a finding and advice. A builder
 * starts from an item already filled in as unknown, returns it unchanged when it has no reading to
 * judge, and clears the advice once the verdict is ok. The env_check_items overload that takes a
 * root does the reading and hands over to the one that takes readings, which touches no files.
 */
#include "library/host/env_check.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include "library/song/text_trim.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPerformanceGovernor = "performance";
// Largest JACK buffer still accepted, about 5.8 ms at 44100 Hz. The item's title and kJackHow
// spell out the same number, so they change together.
constexpr std::uint32_t kJackBufferFrames = 256;

/** The first line of a small sysfs file, trimmed; none when it cannot be read.  */
std::optional<std::string> read_value(const fs::path& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    // An empty file stops here; one holding only blanks is caught after trimming, so callers never
    // get an empty string.
    if (!std::getline(in, line) && line.empty()) return std::nullopt;
    std::string value(trim_white_space(line));
    if (value.empty()) return std::nullopt;
    return value;
}

/** The number after "cpu" in a folder name such as "cpu12"; none for "cpufreq", "cpuidle" ...  */
std::optional<std::uint32_t> cpu_number(std::string_view name)
{
    if (!name.starts_with("cpu") || name.size() == 3) return std::nullopt;
    std::uint32_t n = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    // The whole rest of the name must be a number: "cpu12" gives 12, "cpu3x" stops short of the
    // end, and "cpufreq" has no digit to start with.
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return n;
}

/** The how line of the JACK items.  */
constexpr std::string_view kJackHow =
    "Inicie o JACK com -p 256 ou menos, por exemplo: jackd -R -d alsa -d hw:0 -r 44100 -p 256.";

EnvItem realtime_item(std::optional<int> limit)
{
    EnvItem item{"realtime", "Prioridade de tempo real para o seu usuario", EnvStatus::unknown,
                 "Nao consegui ler o limite de prioridade de tempo real.",
                 "Ponha o seu usuario no grupo audio (sudo adduser $USER audio), de ao grupo tempo real em "
                 "/etc/security/limits.d/audio.conf (@audio - rtprio 95 e @audio - memlock unlimited) e entre de "
                 "novo na sessao."};
    if (!limit) return item;
    // Zero is a real reading, unlike none: the limit was read and grants no real-time priority, so
    // it warns instead of staying unknown.
    if (*limit > 0) {
        item.status = EnvStatus::ok;
        item.detail = "Limite de prioridade de tempo real: " + std::to_string(*limit) + ".";
        item.how.clear();
    } else {
        item.status = EnvStatus::warn;
        item.detail = "Sem prioridade de tempo real: com o computador ocupado, o som pode falhar.";
    }
    return item;
}

EnvItem power_item(const std::vector<std::string>& governors)
{
    EnvItem item{"power", "Governador da CPU em desempenho", EnvStatus::unknown,
                 "Nao consegui ler o governador da CPU.",
                 "Antes do culto: sudo cpupower frequency-set -g performance (pacote linux-cpupower), ou o modo "
                 "Desempenho no menu de energia da area de trabalho."};
    // This return must come before the test below, because all_of is true for an empty list and
    // would report ok without any reading.
    if (governors.empty()) return item;
    // The governors in use, each once, in CPU order.
    std::vector<std::string> names;
    for (const std::string& g : governors) {
        if (std::find(names.begin(), names.end(), g) == names.end()) names.push_back(g);
    }
    item.detail = "Governador atual: " + platform::join_texts(names, ", ") + ".";
    // One CPU on another governor is enough for the warning, and the name must match exactly,
    // including case.
    const bool all_performance =
        std::all_of(governors.begin(), governors.end(), [](const std::string& g) { return g == kPerformanceGovernor; });
    if (all_performance) {
        item.status = EnvStatus::ok;
        item.how.clear();
    } else {
        item.status = EnvStatus::warn;
    }
    return item;
}

EnvItem usb_item(std::optional<bool> autosuspend)
{
    EnvItem item{"usb", "Suspensao automatica do USB desligada", EnvStatus::unknown,
                 "Nao consegui ler essa configuracao.",
                 "Acrescente usbcore.autosuspend=-1 em GRUB_CMDLINE_LINUX_DEFAULT (/etc/default/grub), rode sudo "
                 "update-grub e reinicie; so para agora: echo on | sudo tee /sys/bus/usb/devices/*/power/control."};
    if (!autosuspend) return item;
    // The sense is reversed here: true means the kernel may suspend devices, which is the bad
    // case.
    if (*autosuspend) {
        item.status = EnvStatus::warn;
        item.detail = "Ligada: o Linux pode desligar a interface USB para economizar energia.";
    } else {
        item.status = EnvStatus::ok;
        item.detail = "Desligada.";
        item.how.clear();
    }
    return item;
}

EnvItem jack_buffer_item(const std::vector<EnvOutput>& outputs)
{
    EnvItem item{"jack_buffer", "Buffer do JACK em 256 frames ou menos", EnvStatus::unknown,
                 "Nenhuma saida pelo JACK aberta no momento.", std::string{kJackHow}};
    std::vector<std::string> sizes;
    bool small = true;
    for (const EnvOutput& o : outputs) {
        // Outputs outside JACK, and JACK ones without a known size, neither show in the text nor
        // affect the verdict.
        if (!o.jack || !o.buffer_frames) continue;
        sizes.push_back(std::to_string(*o.buffer_frames));
        // One large buffer spoils the verdict for all: 128 and 1024 together warn, while 256 alone
        // still passes.
        small = small && *o.buffer_frames <= kJackBufferFrames;
    }
    // With nothing counted, small is still true, so leaving here keeps the item from turning ok.
    if (sizes.empty()) return item;
    item.detail = "Buffer do JACK: " + platform::join_texts(sizes, ", ") + " frames.";
    if (small) {
        item.status = EnvStatus::ok;
        item.how.clear();
    } else {
        item.status = EnvStatus::warn;
    }
    return item;
}

EnvItem rate_item(const std::vector<EnvOutput>& outputs)
{
    EnvItem item{"rate", "Interfaces em 44,1 kHz", EnvStatus::unknown, "Nenhuma interface aberta no momento.",
                 "Abra as interfaces no Setup."};
    if (outputs.empty()) return item;
    std::string others;
    std::vector<std::string> converted;
    for (const EnvOutput& o : outputs) {
        if (o.sample_rate == 44100) continue;
        // Outputs off 44100 Hz fall into two groups: a converted one gets its own sentence with
        // name and latency, the others only add their rate to a shared list.
        if (o.conversion_ms > 0.0) {
            std::string ms = fmt::format("{:.1f}", o.conversion_ms);
            // The text uses a decimal comma: 0.9977 is formatted as "1.0" and shown as "1,0".
            std::replace(ms.begin(), ms.end(), '.', ',');
            converted.push_back(fmt::format("{} roda a {} Hz: o Tavrilen converte para 44100 Hz (+{} ms de latencia).",
                                            o.name, o.sample_rate, ms));
            continue;
        }
        // Rates are not merged, so two outputs at 48000 give "48000 Hz, 48000 Hz".
        others += (others.empty() ? "" : ", ") + std::to_string(o.sample_rate) + " Hz";
    }
    if (others.empty() && converted.empty()) {
        item.status = EnvStatus::ok;
        item.detail = "Todas as saidas abertas rodam a 44,1 kHz.";
        item.how.clear();
        return item;
    }
    item.status = EnvStatus::warn;
    // The shared sentence goes in last, so converted outputs are named first whatever the engine
    // order.
    if (!others.empty()) converted.push_back("Alguma saida roda a " + others + ".");
    item.detail = platform::join_texts(converted, " ");
    // The advice about playing without conversion fits only when every output off 44100 Hz is
    // converted; a single unconverted one selects the plainer text.
    item.how = others.empty() ? "Para tocar sem conversao, inicie o JACK com -r 44100; no PipeWire, fixe "
                                "default.clock.rate = 44100."
                              : "Inicie o JACK com -r 44100; no PipeWire, fixe default.clock.rate = 44100.";
    return item;
}

}  // namespace

std::vector<std::string> read_cpu_governors(const fs::path& root)
{
    std::vector<std::pair<std::uint32_t, std::string>> found;
    std::error_code ec;
    // Passing ec makes a missing folder an empty result instead of an exception.
    fs::directory_iterator it(root / "sys/devices/system/cpu", ec);
    if (ec) return {};
    for (const fs::directory_entry& e : it) {
        const auto n = cpu_number(e.path().filename().string());
        if (!n) continue;
        // A CPU without a readable governor is left out, so a position in the result is not a CPU
        // number.
        if (auto g = read_value(e.path() / "cpufreq/scaling_governor")) found.emplace_back(*n, std::move(*g));
    }
    // Directory order is unspecified. Sorting by number puts cpu2 before cpu10, which sorting by
    // name would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (auto& [n, g] : found) out.push_back(std::move(g));
    return out;
}

std::optional<bool> read_usb_autosuspend(const fs::path& root)
{
    bool any_device = false;
    std::error_code ec;
    fs::directory_iterator it(root / "sys/bus/usb/devices", ec);
    if (!ec) {
        for (const fs::directory_entry& e : it) {
            const auto control = read_value(e.path() / "power/control");
            if (!control) continue;
            // One "auto" settles the answer, while "on" is only noted, since a later device may
            // still say "auto". Other text counts as no reading.
            if (*control == "auto") return true;
            if (*control == "on") any_device = true;
        }
    }
    // The module default below is consulted only when no device gave a usable answer.
    if (any_device) return false;
    const auto delay = read_value(root / "sys/module/usbcore/parameters/autosuspend");
    if (!delay) return std::nullopt;
    long long v = 0;
    const char* last = delay->data() + delay->size();
    auto [ptr, err] = std::from_chars(delay->data(), last, v);
    // The whole text must be a signed number: "-1" gives false, "2" gives true and "x" gives none.
    // Zero counts as on.
    if (err != std::errc{} || ptr != last) return std::nullopt;
    return v >= 0;
}

std::optional<int> read_realtime_limit()
{
    // Root is not bound by the limit, so the highest Linux real-time priority is reported without
    // reading it.
    if (::geteuid() == 0) return 99;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return std::nullopt;
    if (limit.rlim_cur == RLIM_INFINITY) return 99;
    // Capped before the cast, because rlim_t can hold values that do not fit an int: 95 stays 95
    // and 200 becomes 99.
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99));
}

std::vector<EnvItem> env_check_items(const EnvReadings& readings, const std::vector<EnvOutput>& outputs)
{
    std::vector<EnvItem> items;
    // The order is part of the contract: the tests pick items by position, from realtime at 0 to
    // notifications at 6.
    items.push_back(realtime_item(readings.realtime_limit));
    items.push_back(power_item(readings.governors));
    items.push_back(usb_item(readings.usb_autosuspend));
    items.push_back(jack_buffer_item(outputs));
    items.push_back(rate_item(outputs));
    // The last two have no reading behind them, so their status is manual whatever the machine
    // reports.
    items.push_back({"exclusive", "Nenhum outro programa usando as interfaces", EnvStatus::manual,
                     "Feche Reaper, navegador com video, Spotify e qualquer programa de audio antes do culto.", ""});
    items.push_back({"notifications", "Notificacoes e suspensao desligadas durante o culto", EnvStatus::manual,
                     "Um aviso pode tocar som na saida de audio, e a suspensao ou o bloqueio de tela podem parar o "
                     "computador no meio da musica.",
                     "Ative Nao perturbe nas notificacoes da area de trabalho e desligue a suspensao automatica e o "
                     "bloqueio de tela nas configuracoes de energia."});
    return items;
}

std::vector<EnvItem> env_check_items(const std::vector<EnvOutput>& outputs, const fs::path& root)
{
    // The braces fill EnvReadings by position, so these calls must follow the order of its
    // members.
    return env_check_items(EnvReadings{read_cpu_governors(root), read_usb_autosuspend(root), read_realtime_limit()},
                           outputs);
}

}  // namespace tavrilen::library
