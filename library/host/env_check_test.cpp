// The system check: the Linux readings under a made-up system tree, and the five items.
#include <gtest/gtest.h>

#include <fstream>

#include "library/host/env_check.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

void put_governor(const fs::path& root, const std::string& cpu, const std::string& governor)
{
    put(root / "sys/devices/system/cpu" / cpu / "cpufreq/scaling_governor", governor + "\n");
}

TEST(EnvCheck, GovernorsAreReadInCpuNumberOrder)
{
    testing::TempDir root;
    put_governor(root.path(), "cpu10", "powersave");
    put_governor(root.path(), "cpu2", "performance");
    put_governor(root.path(), "cpu0", "performance");
    fs::create_directories(root.path() / "sys/devices/system/cpu/cpufreq");  // not a CPU
    fs::create_directories(root.path() / "sys/devices/system/cpu/cpu3");     // no cpufreq: skipped
    EXPECT_EQ(read_cpu_governors(root.path()), (std::vector<std::string>{"performance", "performance", "powersave"}));
    EXPECT_TRUE(read_cpu_governors(root.path() / "nothing").empty());
}

TEST(EnvCheck, PowerItemFromTheGovernors)
{
    const std::string how = "Painel de Controle > Opcoes de Energia > Alto desempenho (ou Desempenho maximo).";
    auto items = env_check_items({"performance", "performance"}, std::nullopt, {});
    EXPECT_EQ(items[0], (EnvItem{"power", "Plano de energia em alto desempenho", EnvStatus::ok,
                                 "Plano atual: performance.", ""}));
    items = env_check_items({"performance", "powersave", "powersave"}, std::nullopt, {});
    EXPECT_EQ(items[0].status, EnvStatus::warn);
    EXPECT_EQ(items[0].detail, "Plano atual: performance, powersave.");
    EXPECT_EQ(items[0].how, how);
    // The comparison is exact.
    EXPECT_EQ(env_check_items({"Performance"}, std::nullopt, {})[0].status, EnvStatus::warn);
    items = env_check_items({}, std::nullopt, {});
    EXPECT_EQ(items[0].status, EnvStatus::unknown);
    EXPECT_EQ(items[0].detail, "Nao consegui ler o plano de energia.");
    EXPECT_EQ(items[0].how, how);
}

TEST(EnvCheck, UsbAutosuspendFromTheDevicesElseTheDefault)
{
    struct Case {
        std::vector<std::string> controls;  // one per device
        std::optional<std::string> module_delay;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {{"on", "on"}, "2", false},  // the devices decide over the default
        {{"on", "auto"}, "-1", true},
        {{}, "-1", false},
        {{}, "2", true},
        {{}, "x", std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::TempDir root;
        for (std::size_t i = 0; i < c.controls.size(); ++i) {
            const fs::path device = root.path() / "sys/bus/usb/devices" / ("1-" + std::to_string(i));
            put(device / "power/control", c.controls[i] + "\n");
        }
        if (c.module_delay) put(root.path() / "sys/module/usbcore/parameters/autosuspend", *c.module_delay + "\n");
        EXPECT_EQ(read_usb_autosuspend(root.path()), c.want) << ::testing::PrintToString(c.controls);
    }

    const std::string how =
        "Opcoes de Energia > Alterar configuracoes do plano > Configuracoes avancadas > Configuracoes de USB > "
        "Suspensao seletiva > Desabilitada.";
    EXPECT_EQ(env_check_items({}, false, {})[1],
              (EnvItem{"usb", "Suspensao seletiva do USB desligada", EnvStatus::ok, "Desligada na tomada.", ""}));
    EXPECT_EQ(env_check_items({}, true, {})[1],
              (EnvItem{"usb", "Suspensao seletiva do USB desligada", EnvStatus::warn,
                       "Ligada: o Windows pode desligar a interface USB por economia.", how}));
    EXPECT_EQ(env_check_items({}, std::nullopt, {})[1],
              (EnvItem{"usb", "Suspensao seletiva do USB desligada", EnvStatus::unknown,
                       "Nao consegui ler essa configuracao.", how}));
}

TEST(EnvCheck, RateItemAndTheFixedReminders)
{
    auto items = env_check_items({}, std::nullopt, {});
    ASSERT_EQ(items.size(), 5U);
    EXPECT_EQ(items[2], (EnvItem{"rate", "Interfaces em 44,1 kHz", EnvStatus::unknown,
                                 "Nenhuma interface aberta no momento.", "Abra as interfaces no Setup."}));
    EXPECT_EQ(items[3], (EnvItem{"exclusive", "Nenhum outro programa usando as interfaces", EnvStatus::manual,
                                 "Feche Reaper, navegador com video, Spotify e qualquer programa de audio antes do "
                                 "culto.",
                                 ""}));
    EXPECT_EQ(items[4], (EnvItem{"notifications", "Notificacoes do Windows silenciadas", EnvStatus::manual,
                                 "Um aviso do Windows pode tocar som na saida de audio.",
                                 "Configuracoes > Sistema > Notificacoes > ative Nao incomodar (ou o Assistente de "
                                 "foco)."}));

    items = env_check_items({}, std::nullopt, {48000, 44100, 48000});
    EXPECT_EQ(items[2].status, EnvStatus::warn);
    EXPECT_EQ(items[2].detail, "Alguma saida roda a 48000 Hz, 48000 Hz.");
    EXPECT_EQ(items[2].how, "No painel de cada interface (ou em Som > Propriedades > Avancado), fixe 44100 Hz.");
    items = env_check_items({}, std::nullopt, {44100, 44100});
    EXPECT_EQ(items[2].status, EnvStatus::ok);
    EXPECT_EQ(items[2].detail, "Todas as saidas abertas rodam a 44,1 kHz.");
    EXPECT_EQ(items[2].how, "");

    std::vector<std::string> ids;
    for (const EnvItem& i : env_check_items({"performance"}, false, {44100})) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"power", "usb", "rate", "exclusive", "notifications"}));
}

}  // namespace
}  // namespace tavrilen::library
