/*
 * Tests the ranking of addresses, the telling of interface kinds, the QR drawing and the JSON
 * record without relying on the machine's own network. Adapters are given as values or in a file,
 * and sysfs is a small tree built in a temporary directory. The main QR test parses the SVG path
 * strictly, paints it into a bitmap and has zbarimg read the text back; without that tool it is
 * skipped after the checks of the geometry.
 */
#include "app/remote/status.h"

#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "app/remote/testing/remote_fixtures.h"

namespace tavrilen::app {
namespace {

TEST(RemoteAddresses, FilteredRankedSortedAndListedOnce)
{
    const struct {
        const char* name;
        std::vector<AdapterAddress> in;
        std::vector<std::string> out;
    } cases[] = {
        {"both_rank_0_by_text", {{"Wi-Fi", "192.168.0.10"}, {"Ethernet 2", "10.0.0.5"}}, {"10.0.0.5", "192.168.0.10"}},
        {"text_order_is_bytewise", {{"Wi-Fi", "192.168.0.9"}, {"Wi-Fi", "192.168.0.10"}}, {"192.168.0.10", "192.168.0.9"}},
        {"virtual_dropped", {{"vEthernet (WSL)", "172.20.0.1"}, {"docker0", "172.17.0.1"}, {"tailscale0", "100.64.0.1"}}, {}},
        {"not_usable",
         {{"Wi-Fi", "169.254.3.4"}, {"Wi-Fi", "127.0.0.1"}, {"Wi-Fi", "0.0.0.0"}, {"Wi-Fi", ""}, {"lo", "127.0.1.1"}},
         {}},
        {"adapter_kind_weighs_more",
         {{"enp0s1", "192.168.1.2"}, {"Wi-Fi", "8.8.4.4"}, {"enp0s2", "1.1.1.1"}, {"wlan0", "172.31.0.1"}},
         {"172.31.0.1", "8.8.4.4", "192.168.1.2", "1.1.1.1"}},
        {"private_edges", {{"Ethernet", "172.32.0.1"}, {"Ethernet", "172.16.0.1"}}, {"172.16.0.1", "172.32.0.1"}},
        {"same_address_twice", {{"Wi-Fi", "10.0.0.2"}, {"Ethernet", "10.0.0.2"}}, {"10.0.0.2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_addresses(c.in), c.out) << c.name;
}

TEST(RemoteAddresses, VirtualInterfacesComeAfterEveryPhysicalOne)
{
    // The names of the virtual entries hold none of the words that drop an adapter, so they stay
    // in the list and only the flag moves them back.
    const std::vector<AdapterAddress> in = {
        {"tap0", "10.0.0.1", true},      {"br-3f2a9c", "172.18.0.1", true}, {"virbr0", "192.168.122.1", true},
        {"Wi-Fi", "192.168.0.10"},       {"vboxnet0", "192.168.56.1", true}, {"enp0s1", "192.168.1.2"},
        {"Wi-Fi", "8.8.4.4"},            {"wg0", "100.70.0.2", true},
    };
    const std::vector<std::string> out = {"192.168.0.10", "8.8.4.4",       "192.168.1.2",  "10.0.0.1",
                                          "172.18.0.1",   "192.168.122.1", "192.168.56.1", "100.70.0.2"};
    EXPECT_EQ(rank_addresses(in), out);
}

TEST(RemoteAddresses, SysfsTellsTheInterfaceKind)
{
    testing::TempDir dir;
    const auto net = dir.path() / "net";
    const auto hardware = dir.path() / "devices" / "pci0000:00";
    // The `device` links need a real target: the check for existence follows a link, and one that
    // led nowhere would count as no device.
    std::filesystem::create_directories(hardware);
    // One sign is enough to make an interface virtual: br0 has a device but also a bridge folder,
    // and gre1 has a device but a tunnel type. wwan0 is physical, yet its type is not 1, so it
    // keeps its kernel name.
    const struct {
        const char* name;
        int type;  // 0: no type file
        bool device;
        const char* marker;  // a folder or file that sysfs shows for the kind, or none
        const char* shown;
        bool is_virtual;
    } cases[] = {
        {"wlp2s0", 1, true, "wireless", "Wi-Fi", false},
        {"wlan1", 1, true, "phy80211", "Wi-Fi", false},
        {"enp3s0", 1, true, nullptr, "Ethernet", false},
        {"wwan0", 519, true, nullptr, "wwan0", false},
        {"br-3f2a9c", 1, false, "bridge", "br-3f2a9c", true},
        {"virbr0", 1, false, "bridge", "virbr0", true},
        {"br0", 1, true, "bridge", "br0", true},
        {"tap0", 1, false, "tun_flags", "tap0", true},
        {"tun0", 65534, false, "tun_flags", "tun0", true},
        {"wg0", 65534, false, nullptr, "wg0", true},
        {"gre1", 778, true, nullptr, "gre1", true},
        {"veth9a1b", 1, false, nullptr, "veth9a1b", true},
        {"vboxnet0", 1, false, nullptr, "vboxnet0", true},
    };
    for (const auto& c : cases) {
        const auto at = net / c.name;
        std::filesystem::create_directories(at);
        if (c.type != 0) std::ofstream(at / "type") << c.type << "\n";
        if (c.device) std::filesystem::create_directory_symlink(hardware, at / "device");
        if (c.marker != nullptr) {
            // This marker is made as a file and the others as folders. describe_interface asks
            // only whether the path exists, so the text in the file plays no part.
            if (std::string_view(c.marker) == "tun_flags") {
                std::ofstream(at / c.marker) << "0x1002\n";
            } else {
                std::filesystem::create_directories(at / c.marker);
            }
        }
    }
    for (const auto& c : cases) {
        const AdapterAddress got = describe_interface(net, c.name);
        EXPECT_EQ(got.name, c.shown) << c.name;
        EXPECT_EQ(got.virtual_interface, c.is_virtual) << c.name;
    }
    // An interface that sysfs does not show is taken as it is named.
    const AdapterAddress unknown = describe_interface(net, "eth7");
    EXPECT_EQ(unknown.name, "eth7");
    EXPECT_FALSE(unknown.virtual_interface);
}

TEST(RemoteAddresses, FileListsOneAddressPerLine)
{
    testing::TempDir dir;
    const auto file = dir.path() / "adapters";
    { std::ofstream(file) << "Wi-Fi\t192.168.0.10\r\nsem tab\nEthernet 2\t10.0.0.5\n"; }
    const auto got = adapters_from_file(file.string());
    // The middle line has no tab and is skipped, so three lines give two adapters.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[1].name, "Ethernet 2");
    // The first line ends in \r\n, so an exact match shows that the carriage return was taken off.
    EXPECT_EQ(got[0].address, "192.168.0.10");
    EXPECT_TRUE(adapters_from_file((dir.path() / "none").string()).empty());
}

/** Reads one number at `pos` of `d`.  */
int number_at(const std::string& d, std::size_t& pos)
{
    const std::size_t start = pos;
    while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') ++pos;
    // A failed EXPECT does not stop the test, so a place without digits gives -1 and stoi is not
    // called on an empty text. The caller turns negative positions and sizes away before it
    // paints.
    EXPECT_GT(pos, start);
    return pos > start ? std::stoi(d.substr(start, pos - start)) : -1;
}

/** The dark modules of the SVG's path, drawn into a PBM image; the path must hold nothing but
    "M x yhsvsHxVy" squares.  */
std::string svg_to_pbm(const std::string& svg, int& side, int& module)
{
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex(R"re(width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)")re")));
    side = std::stoi(m[1]);
    // One cell for each pixel, not for each module, so a square of a wrong size or in a wrong
    // place spoils the image.
    std::vector<char> px(static_cast<std::size_t>(side) * side, 0);
    const std::string tail = "\"/></svg>";
    // The 4 steps over the matched characters, so `d` holds just the path between its quotes.
    const std::size_t begin = svg.find(" d=\"") + 4;
    EXPECT_TRUE(svg.ends_with(tail));
    const std::string d = svg.substr(begin, svg.size() - tail.size() - begin);
    module = 0;
    std::size_t pos = 0;
    const auto expect = [&](char c) {
        EXPECT_EQ(d[pos], c) << "at " << pos;
        ++pos;
    };
    while (pos < d.size()) {
        expect('M');
        const int x = number_at(d, pos);
        expect(' ');
        const int y = number_at(d, pos);
        expect('h');
        // The first length sets the module size. The second must equal it, and H and V must return
        // to the start, so only a closed square passes.
        module = number_at(d, pos);
        expect('v');
        EXPECT_EQ(number_at(d, pos), module);
        expect('H');
        EXPECT_EQ(number_at(d, pos), x);
        expect('V');
        EXPECT_EQ(number_at(d, pos), y);
        // Tested before painting, so that no pixel outside `px` is written; a square that does not
        // fit gives an empty image text.
        if (x < 0 || y < 0 || module <= 0 || x + module > side || y + module > side) return {};
        for (int yy = y; yy < y + module; ++yy) {
            for (int xx = x; xx < x + module; ++xx) px[static_cast<std::size_t>(yy) * side + xx] = 1;
        }
    }
    // In a plain PBM 1 means black, so the dark modules can be written as they were marked.
    std::string pbm = "P1\n" + std::to_string(side) + " " + std::to_string(side) + "\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) pbm += px[static_cast<std::size_t>(y) * side + x] ? "1 " : "0 ";
        pbm += "\n";
    }
    return pbm;
}

TEST(RemoteQrCode, DrawsTheStandardCodeThatReadsBack)
{
    // The same form that build_remote_status encodes: a remote URL, ?k= and a token of 32 hex
    // digits.
    const std::string text = "http://192.168.0.10:7878/remoto?k=00112233445566778899aabbccddeeff";
    const auto svg = qr_svg(text);
    ASSERT_TRUE(svg);
    EXPECT_TRUE(svg->starts_with(R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" )"
                                 R"(version="1.1" width=")"));
    int side = 0;
    int module = 0;
    const std::string pbm = svg_to_pbm(*svg, side, module);
    ASSERT_GT(module, 0);
    // Works back from the drawn sizes to the count of modules. A width of 225 with modules of 5
    // gives 45, and 45 - 8 - 17 = 20 is a multiple of 4.
    const int span = side / module;  // modules with the quiet zone
    EXPECT_EQ(side % module, 0);
    EXPECT_EQ(module, (220 + span - 1) / span);
    EXPECT_EQ((span - 8 - 17) % 4, 0);  // a standard version's side: 17 + 4 v
    // The white ground must come directly before the path, since SVG paints in order and a later
    // rectangle would cover the modules.
    EXPECT_NE(svg->find(R"(<rect x="0" y="0" width=")" + std::to_string(side) + R"(" height=")" +
                        std::to_string(side) + R"(" fill="#ffffff"/><path fill="#000000" d="M)"),
              std::string::npos);

    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg is not installed";
    testing::TempDir dir;
    // The stream that writes the image lives for one statement only, so the file is closed and
    // complete before the command opens it.
    const auto image = dir.path() / "qr.pbm";
    { std::ofstream(image) << pbm; }
    const std::string cmd = "zbarimg --quiet --raw " + image.string() + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    // zbarimg ends each code with a line break, so equality also means that exactly one code was
    // found.
    EXPECT_EQ(out, text + "\n");
}

TEST(RemoteQrCode, ModuleSizeRoundsUp)
{
    // 37 modules and the quiet zone: 45, so 5 pixels each and 225 in all.
    const auto svg = qr_svg(std::string(70, 'a'));  // byte mode, version 5 at level M: 37 modules
    ASSERT_TRUE(svg);
    // Rounding 220 / 45 down would give 4 pixels a module and a width of only 180.
    EXPECT_NE(svg->find(R"(width="225" height="225" viewBox="0 0 225 225")"), std::string::npos);
    EXPECT_FALSE(qr_svg(std::string(5000, 'x')));  // too long for any version
}

TEST(RemoteStatusJson, KeysInOrderAndNulls)
{
    // In a default record the port, the code and the error are null, but the lists are empty
    // arrays. The pin is written as text, which keeps its leading zero.
    RemoteStatus s;
    s.pin = "042137";
    EXPECT_EQ(remote_status_json(s),
              R"({"on":false,"lyrics":false,"lyrics_urls":[],"port":null,"pin":"042137","urls":[],"qr_svg":null,"error":null})");
    s.on = true;
    s.port = 7879;
    s.urls = {"http://a:7879/remoto"};
    // The quotes inside the value must come out escaped, while < and / stay as they are.
    s.qr_svg = "<svg \"x\"/>";
    s.error = "e";
    EXPECT_EQ(remote_status_json(s), R"({"on":true,"lyrics":false,"lyrics_urls":[],"port":7879,"pin":"042137",)"
                                     R"("urls":["http://a:7879/remoto"],"qr_svg":"<svg \"x\"/>","error":"e"})");
}

}  // namespace
}  // namespace tavrilen::app
