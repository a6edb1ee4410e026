// The system check: the Linux readings under a made-up system tree, and the seven items.
#include <gtest/gtest.h>

#include <fstream>

#include "library/host/env_check.h"
#include "library/song/testing/library_fixtures.h"

namespace tavrilen::library {
namespace {

namespace fs = std::filesystem;

// Writes a file of the made-up tree, creating its folders first. The stream is a temporary, so it
// is closed and the text written out before the function returns.
void put(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Adds the newline that sysfs files end with, so the readers have to cope with it.
void put_governor(const fs::path& root, const std::string& cpu, const std::string& governor)
{
    put(root / "sys/devices/system/cpu" / cpu / "cpufreq/scaling_governor", governor + "\n");
}

// Written out of order on purpose: sorted as text, cpu10 would come before cpu2 and "powersave"
// would land in the middle instead of at the end.
TEST(EnvCheck, GovernorsAreReadInCpuNumberOrder)
{
    testing::TempDir root;
    put_governor(root.path(), "cpu10", "powersave");
    put_governor(root.path(), "cpu2", "performance");
    put_governor(root.path(), "cpu0", "performance");
    fs::create_directories(root.path() / "sys/devices/system/cpu/cpufreq");  // not a CPU
    fs::create_directories(root.path() / "sys/devices/system/cpu/cpu3");     // no cpufreq: skipped
    EXPECT_EQ(read_cpu_governors(root.path()), (std::vector<std::string>{"performance", "performance", "powersave"}));
    // A root without the cpu folder gives an empty list and no exception.
    EXPECT_TRUE(read_cpu_governors(root.path() / "nothing").empty());
}

/** The items for `readings` with no engine open.  */
std::vector<EnvItem> items_of(EnvReadings readings, const std::vector<EnvOutput>& outputs = {})
{
    // Calls the overload that takes readings, so the verdict tests depend neither on files nor on
    // the machine they run on.
    return env_check_items(readings, outputs);
}

TEST(EnvCheck, PowerItemFromTheGovernors)
{
    const std::string how =
        "Antes do culto: sudo cpupower frequency-set -g performance (pacote linux-cpupower), ou o modo Desempenho "
        "no menu de energia da area de trabalho.";
    // The inner braces fill only the governors and leave the other readings as none. Two equal
    // names appear once in the detail.
    auto items = items_of({{"performance", "performance"}});
    EXPECT_EQ(items[1], (EnvItem{"power", "Governador da CPU em desempenho", EnvStatus::ok,
                                 "Governador atual: performance.", ""}));
    // Three CPUs with two different governors: the detail lists each name once, in order of first
    // use, and the advice stays.
    items = items_of({{"performance", "powersave", "powersave"}});
    EXPECT_EQ(items[1].status, EnvStatus::warn);
    EXPECT_EQ(items[1].detail, "Governador atual: performance, powersave.");
    EXPECT_EQ(items[1].how, how);
    // The comparison is exact.
    EXPECT_EQ(items_of({{"Performance"}})[1].status, EnvStatus::warn);
    // No governors must give unknown, not ok, although an empty list has no CPU that fails the
    // comparison.
    items = items_of({});
    EXPECT_EQ(items[1].status, EnvStatus::unknown);
    EXPECT_EQ(items[1].detail, "Nao consegui ler o governador da CPU.");
    EXPECT_EQ(items[1].how, how);
}

TEST(EnvCheck, RealtimeItemFromTheLimit)
{
    const std::string how =
        "Ponha o seu usuario no grupo audio (sudo adduser $USER audio), de ao grupo tempo real em "
        "/etc/security/limits.d/audio.conf (@audio - rtprio 95 e @audio - memlock unlimited) e entre de novo na "
        "sessao.";
    const std::string title = "Prioridade de tempo real para o seu usuario";
    // The members go by position: governors, USB, real-time limit. Here 95 is above zero, so the
    // item is ok and its advice is empty.
    EXPECT_EQ(items_of({{}, {}, 95})[0],
              (EnvItem{"realtime", title, EnvStatus::ok, "Limite de prioridade de tempo real: 95.", ""}));
    // A limit of 0 and a missing limit both keep the advice but differ in status and detail.
    EXPECT_EQ(items_of({{}, {}, 0})[0],
              (EnvItem{"realtime", title, EnvStatus::warn,
                       "Sem prioridade de tempo real: com o computador ocupado, o som pode falhar.", how}));
    EXPECT_EQ(items_of({})[0], (EnvItem{"realtime", title, EnvStatus::unknown,
                                        "Nao consegui ler o limite de prioridade de tempo real.", how}));
    // This process's own limit is read (a number between 0 and 99 on any Linux).
    const auto own = read_realtime_limit();
    // An assertion that ends the test, since the lines below dereference the value.
    ASSERT_TRUE(own);
    EXPECT_GE(*own, 0);
    EXPECT_LE(*own, 99);
}

TEST(EnvCheck, UsbAutosuspendFromTheDevicesElseTheDefault)
{
    // One made-up machine: the power/control text of each device, the usbcore default if its file
    // exists, and the answer expected from both.
    struct Case {
        std::vector<std::string> controls;  // one per device
        std::optional<std::string> module_delay;
        std::optional<bool> want;
    };
    // The first two rows set the devices against the default: two "on" give false although "2"
    // alone would mean on, and one "auto" gives true although "-1" alone would mean off. The rest
    // have no devices, so the default decides; text that is not a number and a missing file both
    // end as none.
    const Case cases[] = {
        {{"on", "on"}, "2", false},  // the devices decide over the default
        {{"on", "auto"}, "-1", true},
        {{}, "-1", false},
        {{}, "2", true},
        {{}, "x", std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh tree for each row, so files from one case cannot answer for the next.
        testing::TempDir root;
        for (std::size_t i = 0; i < c.controls.size(); ++i) {
            const fs::path device = root.path() / "sys/bus/usb/devices" / ("1-" + std::to_string(i));
            put(device / "power/control", c.controls[i] + "\n");
        }
        // Without a delay the file is not created at all, which is a different path from a file
        // holding "x".
        if (c.module_delay) put(root.path() / "sys/module/usbcore/parameters/autosuspend", *c.module_delay + "\n");
        EXPECT_EQ(read_usb_autosuspend(root.path()), c.want) << ::testing::PrintToString(c.controls);
    }

    const std::string how =
        "Acrescente usbcore.autosuspend=-1 em GRUB_CMDLINE_LINUX_DEFAULT (/etc/default/grub), rode sudo update-grub "
        "e reinicie; so para agora: echo on | sudo tee /sys/bus/usb/devices/*/power/control.";
    const std::string title = "Suspensao automatica do USB desligada";
    // The second member is the USB reading. False is the good verdict, as the title says that
    // autosuspend is off.
    EXPECT_EQ(items_of({{}, false})[2], (EnvItem{"usb", title, EnvStatus::ok, "Desligada.", ""}));
    EXPECT_EQ(items_of({{}, true})[2],
              (EnvItem{"usb", title, EnvStatus::warn,
                       "Ligada: o Linux pode desligar a interface USB para economizar energia.", how}));
    EXPECT_EQ(items_of({})[2],
              (EnvItem{"usb", title, EnvStatus::unknown, "Nao consegui ler essa configuracao.", how}));
}

TEST(EnvCheck, JackBufferAndRateFromTheOpenOutputs)
{
    const std::string jack_how =
        "Inicie o JACK com -p 256 ou menos, por exemplo: jackd -R -d alsa -d hw:0 -r 44100 -p 256.";
    // One set of open outputs with the verdict and detail expected from both the buffer item and
    // the rate item, since the two read the same list.
    struct Case {
        std::vector<EnvOutput> outputs;
        EnvStatus buffer;
        std::string buffer_detail;
        EnvStatus rate;
        std::string rate_detail;
    };
    // Outputs given without a name and conversion keep a conversion_ms of 0, so an odd rate among
    // them counts as unconverted. In the converted rows 0.9977 and 0.96 both round to "1,0". The
    // last row mixes both kinds and expects the converted output's sentence first.
    const Case cases[] = {
        {{}, EnvStatus::unknown, "Nenhuma saida pelo JACK aberta no momento.", EnvStatus::unknown,
         "Nenhuma interface aberta no momento."},
        {{{44100, true, 256}}, EnvStatus::ok, "Buffer do JACK: 256 frames.", EnvStatus::ok,
         "Todas as saidas abertas rodam a 44,1 kHz."},
        {{{44100, true, 1024}, {48000, false, 512}}, EnvStatus::warn, "Buffer do JACK: 1024 frames.",
         EnvStatus::warn, "Alguma saida roda a 48000 Hz."},
        // ALSA outputs say nothing about the JACK buffer.
        {{{48000, false, 128}, {48000, false, std::nullopt}}, EnvStatus::unknown,
         "Nenhuma saida pelo JACK aberta no momento.", EnvStatus::warn, "Alguma saida roda a 48000 Hz, 48000 Hz."},
        // An output the audio layer converts says so, with what the conversion costs.
        {{{48000, true, 128, "JACK (default)", 0.9977}, {96000, false, 256, "Placa", 0.96}}, EnvStatus::ok,
         "Buffer do JACK: 128 frames.", EnvStatus::warn,
         "JACK (default) roda a 48000 Hz: o Tavrilen converte para 44100 Hz (+1,0 ms de latencia). "
         "Placa roda a 96000 Hz: o Tavrilen converte para 44100 Hz (+1,0 ms de latencia)."},
        {{{48000, true, 128, "JACK (default)", 1.0}, {48000, false, 512}}, EnvStatus::ok,
         "Buffer do JACK: 128 frames.", EnvStatus::warn,
         "JACK (default) roda a 48000 Hz: o Tavrilen converte para 44100 Hz (+1,0 ms de latencia). "
         "Alguma saida roda a 48000 Hz."},
    };
    for (const Case& c : cases) {
        const auto items = items_of({}, c.outputs);
        EXPECT_EQ(items[3].id, "jack_buffer");
        EXPECT_EQ(items[3].title, "Buffer do JACK em 256 frames ou menos");
        EXPECT_EQ(items[3].status, c.buffer) << c.buffer_detail;
        EXPECT_EQ(items[3].detail, c.buffer_detail);
        // The advice disappears only when the verdict is ok; unknown and warn show the same text.
        EXPECT_EQ(items[3].how, c.buffer == EnvStatus::ok ? "" : jack_how);
        EXPECT_EQ(items[4].status, c.rate) << c.rate_detail;
        EXPECT_EQ(items[4].detail, c.rate_detail);
    }
    // From here on, the four advice texts of the rate item: no output open, an unconverted rate,
    // everything at 44100 Hz, and only converted outputs.
    EXPECT_EQ(items_of({})[4].how, "Abra as interfaces no Setup.");
    EXPECT_EQ(items_of({}, {{48000, false, 512}})[4].how,
              "Inicie o JACK com -r 44100; no PipeWire, fixe default.clock.rate = 44100.");
    EXPECT_EQ(items_of({}, {{44100, false, 512}})[4].how, "");
    EXPECT_EQ(items_of({}, {{48000, true, 128, "JACK (default)", 1.0}})[4].how,
              "Para tocar sem conversao, inicie o JACK com -r 44100; no PipeWire, fixe default.clock.rate = 44100.");
}

TEST(EnvCheck, TheRemindersAndTheOrder)
{
    auto items = items_of({});
    // Checked first and fatal, because the lines below index positions 5 and 6.
    ASSERT_EQ(items.size(), 7U);
    EXPECT_EQ(items[5], (EnvItem{"exclusive", "Nenhum outro programa usando as interfaces", EnvStatus::manual,
                                 "Feche Reaper, navegador com video, Spotify e qualquer programa de audio antes do "
                                 "culto.",
                                 ""}));
    EXPECT_EQ(items[6], (EnvItem{"notifications", "Notificacoes e suspensao desligadas durante o culto",
                                 EnvStatus::manual,
                                 "Um aviso pode tocar som na saida de audio, e a suspensao ou o bloqueio de tela podem "
                                 "parar o computador no meio da musica.",
                                 "Ative Nao perturbe nas notificacoes da area de trabalho e desligue a suspensao "
                                 "automatica e o bloqueio de tela nas configuracoes de energia."}));

    std::vector<std::string> ids;
    // The path argument selects the overload that reads the machine. Under a root that does not
    // exist the governors and USB readings are missing, yet all seven items still come back in the
    // same order.
    for (const EnvItem& i : env_check_items({{44100, true, 256}}, fs::path{"/nonexistent"})) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"realtime", "power", "usb", "jack_buffer", "rate", "exclusive",
                                             "notifications"}));
}

}  // namespace
}  // namespace tavrilen::library
