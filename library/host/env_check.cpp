#include "library/host/env_check.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "library/song/text_trim.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPerformanceGovernor = "performance";

/** The first line of a small sysfs file, trimmed; none when it cannot be read.  */
std::optional<std::string> read_value(const fs::path& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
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
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return n;
}

EnvItem power_item(const std::vector<std::string>& governors)
{
    EnvItem item{"power", "Plano de energia em alto desempenho", EnvStatus::unknown,
                 "Nao consegui ler o plano de energia.",
                 "Painel de Controle > Opcoes de Energia > Alto desempenho (ou Desempenho maximo)."};
    if (governors.empty()) return item;
    // The plan's name: the governors in use, each once, in CPU order.
    std::vector<std::string> names;
    for (const std::string& g : governors) {
        if (std::find(names.begin(), names.end(), g) == names.end()) names.push_back(g);
    }
    item.detail = "Plano atual: " + platform::join_texts(names, ", ") + ".";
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
    EnvItem item{"usb", "Suspensao seletiva do USB desligada", EnvStatus::unknown,
                 "Nao consegui ler essa configuracao.",
                 "Opcoes de Energia > Alterar configuracoes do plano > Configuracoes avancadas > Configuracoes de "
                 "USB > Suspensao seletiva > Desabilitada."};
    if (!autosuspend) return item;
    if (*autosuspend) {
        item.status = EnvStatus::warn;
        item.detail = "Ligada: o Windows pode desligar a interface USB por economia.";
    } else {
        item.status = EnvStatus::ok;
        item.detail = "Desligada na tomada.";
        item.how.clear();
    }
    return item;
}

EnvItem rate_item(const std::vector<std::uint32_t>& rates)
{
    EnvItem item{"rate", "Interfaces em 44,1 kHz", EnvStatus::unknown, "Nenhuma interface aberta no momento.",
                 "Abra as interfaces no Setup."};
    if (rates.empty()) return item;
    std::string others;
    for (std::uint32_t r : rates) {
        if (r == 44100) continue;
        others += (others.empty() ? "" : ", ") + std::to_string(r) + " Hz";
    }
    if (others.empty()) {
        item.status = EnvStatus::ok;
        item.detail = "Todas as saidas abertas rodam a 44,1 kHz.";
        item.how.clear();
    } else {
        item.status = EnvStatus::warn;
        item.detail = "Alguma saida roda a " + others + ".";
        item.how = "No painel de cada interface (ou em Som > Propriedades > Avancado), fixe 44100 Hz.";
    }
    return item;
}

}  // namespace

std::vector<std::string> read_cpu_governors(const fs::path& root)
{
    std::vector<std::pair<std::uint32_t, std::string>> found;
    std::error_code ec;
    fs::directory_iterator it(root / "sys/devices/system/cpu", ec);
    if (ec) return {};
    for (const fs::directory_entry& e : it) {
        const auto n = cpu_number(e.path().filename().string());
        if (!n) continue;
        if (auto g = read_value(e.path() / "cpufreq/scaling_governor")) found.emplace_back(*n, std::move(*g));
    }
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
            if (*control == "auto") return true;
            if (*control == "on") any_device = true;
        }
    }
    if (any_device) return false;
    const auto delay = read_value(root / "sys/module/usbcore/parameters/autosuspend");
    if (!delay) return std::nullopt;
    long long v = 0;
    const char* last = delay->data() + delay->size();
    auto [ptr, err] = std::from_chars(delay->data(), last, v);
    if (err != std::errc{} || ptr != last) return std::nullopt;
    return v >= 0;
}

std::vector<EnvItem> env_check_items(const std::vector<std::string>& governors, std::optional<bool> usb_autosuspend,
                                     const std::vector<std::uint32_t>& output_rates)
{
    std::vector<EnvItem> items;
    items.push_back(power_item(governors));
    items.push_back(usb_item(usb_autosuspend));
    items.push_back(rate_item(output_rates));
    items.push_back({"exclusive", "Nenhum outro programa usando as interfaces", EnvStatus::manual,
                     "Feche Reaper, navegador com video, Spotify e qualquer programa de audio antes do culto.", ""});
    items.push_back({"notifications", "Notificacoes do Windows silenciadas", EnvStatus::manual,
                     "Um aviso do Windows pode tocar som na saida de audio.",
                     "Configuracoes > Sistema > Notificacoes > ative Nao incomodar (ou o Assistente de foco)."});
    return items;
}

std::vector<EnvItem> env_check_items(const std::vector<std::uint32_t>& output_rates, const fs::path& root)
{
    return env_check_items(read_cpu_governors(root), read_usb_autosuspend(root), output_rates);
}

}  // namespace tavrilen::library
