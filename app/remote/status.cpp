/*
 * Turns the state of the remote into a record for display, and that record into JSON.
 * build_remote_status reads the settings under their mutex, takes the adapters from the source in
 * the options or from the system, and lets rank_addresses choose and order the addresses that
 * become URLs. The first remote URL, with the token added, is drawn as a QR code.
 * remote_status_json works on the finished record alone and needs no lock.
 */
#include "app/remote/status.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <qrencode.h>

#include "app/remote/remote_state.h"
#include "platform/json/text_writer.h"

namespace tavrilen::app {

namespace {

// Changes only A to Z, so the result does not depend on the locale and the bytes of a UTF-8 name
// pass unchanged.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Matches parts of words and minds the case, so callers pass a text that went through lower().
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

std::optional<std::array<unsigned, 4>> octets(std::string_view text)
{
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    return std::array<unsigned, 4>{b[0], b[1], b[2], b[3]};
}

// With the error code, a path that cannot be examined counts as absent instead of throwing.
bool present(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

AdapterAddress describe_interface(const std::filesystem::path& sysfs_net, const std::string& kernel_name)
{
    AdapterAddress out;
    out.name = kernel_name;
    const std::filesystem::path dir = sysfs_net / kernel_name;
    std::error_code ec;
    // An empty name would make `dir` the sysfs folder itself, which is a directory, so it is ruled
    // out first.
    if (kernel_name.empty() || !std::filesystem::is_directory(dir, ec)) return out;  // sysfs says nothing
    // Wireless interfaces can report type 1 as well, so this must come before the test for
    // Ethernet.
    if (present(dir / "wireless") || present(dir / "phy80211")) {
        out.name = "Wi-Fi";
        return out;
    }
    // A failed extraction can store 0, so -1 is set again. It stands for neither a tunnel nor
    // Ethernet, and the other signs then decide.
    int type = -1;
    if (std::ifstream type_file(dir / "type"); !(type_file >> type)) type = -1;
    // Tunnels of every kind (tun, WireGuard, IP in IP, GRE) have no hardware address type.
    const bool tunnel = type == 65534 || (type >= 768 && type <= 778);
    // A bridge, a tap or tun device, or any interface no device stands behind (veth pairs,
    // the host sides of virtual machines' networks) lives only in the kernel.
    out.virtual_interface = tunnel || present(dir / "bridge") || present(dir / "tun_flags") || !present(dir / "device");
    // Type 1 alone is not enough: bridges and veth pairs can have it too, and they keep their
    // kernel names.
    if (!out.virtual_interface && type == 1) out.name = "Ethernet";
    return out;
}

// getifaddrs gives one entry per address, so an interface with several addresses appears several
// times. IPv6 entries stay in the list with an empty address, and rank_addresses drops them.
std::vector<AdapterAddress> system_adapters(const std::filesystem::path& sysfs_net)
{
    std::vector<AdapterAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface without an address can be listed with a null ifa_addr.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr) continue;
        AdapterAddress entry = describe_interface(sysfs_net, it->ifa_name);
        if (it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr) continue;
            entry.address = text;
        } else if (it->ifa_addr->sa_family != AF_INET6) {
            continue;  // link-layer entries are not addresses
        }
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<AdapterAddress> adapters_from_file(const std::string& path)
{
    std::vector<AdapterAddress> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A file with Windows line ends would otherwise leave a carriage return in the address,
        // and inet_pton would refuse it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

std::vector<std::string> rank_addresses(const std::vector<AdapterAddress>& adapters)
{
    struct Ranked {
        int rank;
        std::string address;
    };
    std::vector<Ranked> kept;
    for (const AdapterAddress& a : adapters) {
        const auto o = octets(a.address);
        if (!o) continue;
        const auto [b0, b1, b2, b3] = *o;
        if (b0 == 127 || (b0 == 0 && b1 == 0 && b2 == 0 && b3 == 0) || (b0 == 169 && b1 == 254)) continue;
        const std::string name = lower(a.name);
        // "vethernet" contains "ethernet", so without this step such an adapter would pass the
        // name test below as a wired one.
        if (contains_any(name, {"vethernet", "virtualbox", "vmware", "hyper-v", "wsl", "docker", "loopback",
                                "tailscale", "zerotier"})) {
            continue;
        }
        const bool is_private = b0 == 10 || (b0 == 172 && b1 >= 16 && b1 <= 31) || (b0 == 192 && b1 == 168);
        // The lowest rank comes first. The weights 1, 2 and 4 add up without overlap, so the
        // heavier sign decides: a public address on Wi-Fi has rank 1 and goes before a private one
        // on enp0s1 with rank 2, and a virtual interface has at least 4.
        int rank = is_private ? 0 : 1;
        if (!contains_any(name, {"wi-fi", "wlan", "ethernet"})) rank += 2;
        if (a.virtual_interface) rank += 4;  // a phone on the Wi-Fi cannot reach it
        kept.push_back({rank, a.address});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Ranked& x, const Ranked& y) {
        // Settling ties by text makes the result independent of the order in which the adapters
        // were listed.
        return x.rank != y.rank ? x.rank < y.rank : x.address < y.address;
    });
    std::vector<std::string> out;
    for (const Ranked& r : kept) {
        if (!out.empty() && out.back() == r.address) continue;
        out.push_back(r.address);
    }
    return out;
}

std::optional<std::string> qr_svg(std::string_view text)
{
    // The C function needs a terminating null, which a string_view does not promise.
    const std::string input(text);
    QRcode* code = QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) return std::nullopt;
    const int n = code->width;
    // Four quiet modules on each side make the 8. The module size is then rounded up so that the
    // width reaches 220: n = 33 gives span 41, s = 260 / 41 = 6 and w = 246.
    const int span = n + 8;
    const int s = std::max(1, (220 + span - 1) / span);
    const int w = s * span;
    const std::string ws = std::to_string(w);
    const std::string ss = std::to_string(s);
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 14 + 300);
    out += R"(<?xml version="1.0" standalone="yes"?>)";
    out += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + ws + R"(" height=")" + ws +
           R"(" viewBox="0 0 )" + ws + " " + ws + R"(" shape-rendering="crispEdges">)";
    out += R"(<rect x="0" y="0" width=")" + ws + R"(" height=")" + ws + R"(" fill="#ffffff"/>)";
    out += R"(<path fill="#000000" d=")";
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            // Only the lowest bit tells dark from light. The library uses the other bits for its
            // own marks, so the byte as a whole says nothing about the colour.
            if ((code->data[row * n + col] & 1) == 0) continue;
            // The 4 moves the drawing past the quiet zone: with s = 6, column 0 starts at x = 24.
            const std::string x = std::to_string((col + 4) * s);
            const std::string y = std::to_string((row + 4) * s);
            // One closed square: right and down by s, then back to the absolute x and y, as in M24
            // 24h6v6H24V24.
            out += 'M';
            out += x;
            out += ' ';
            out += y;
            out += 'h';
            out += ss;
            out += 'v';
            out += ss;
            out += 'H';
            out += x;
            out += 'V';
            out += y;
        }
    }
    out += R"("/></svg>)";
    QRcode_free(code);
    return out;
}

RemoteStatus build_remote_status(RemoteState& state)
{
    // Held to the end, because `s` refers into the state and the fields must belong together. The
    // adapter source also runs under it, so a slow source delays others that wait for the
    // settings.
    std::lock_guard lock(state.settings_mutex);
    const RemoteSettings& s = state.settings;
    RemoteStatus out;
    const bool running = s.server.has_value();
    if (running) out.port = s.server->port;
    // What is switched on in the settings shows as on only while a server runs.
    out.on = s.on && running;
    out.lyrics = s.lyrics && running;
    // Called once for each list that is built, so the adapters are not read at all when both are
    // off.
    const auto addresses = [&] {
        return rank_addresses(state.options.adapters ? state.options.adapters() : system_adapters());
    };
    const std::string port = out.port ? std::to_string(*out.port) : std::string();
    if (out.on) {
        for (const std::string& a : addresses()) out.urls.push_back("http://" + a + ":" + port + "/remoto");
    }
    // The localhost entry needs no adapter, so this list has a URL even on a machine without a
    // usable address.
    if (out.lyrics) {
        out.lyrics_urls.push_back("http://localhost:" + port);
        for (const std::string& a : addresses()) out.lyrics_urls.push_back("http://" + a + ":" + port);
    }
    // Without a usable address there is no front() to take, and the record has no code.
    if (!out.urls.empty()) out.qr_svg = qr_svg(out.urls.front() + "?k=" + s.token);
    out.pin = s.pin;
    out.error = s.last_error;
    return out;
}

std::string remote_status_json(const RemoteStatus& s)
{
    std::string out;
    json::TextWriter w(out);
    const auto texts = [&](const char* key, const std::vector<std::string>& list) {
        w.key(key);
        w.begin_array();
        for (const std::string& t : list) w.string(t);
        w.end_array();
    };
    // An absent value is written as null, not left out, so the record has the same keys whatever
    // its state.
    const auto opt_text = [&](const char* key, const std::optional<std::string>& t) {
        w.key(key);
        if (t) {
            w.string(*t);
        } else {
            w.null();
        }
    };
    w.begin_object();
    w.key("on");
    w.boolean(s.on);
    w.key("lyrics");
    w.boolean(s.lyrics);
    texts("lyrics_urls", s.lyrics_urls);
    w.key("port");
    if (s.port) {
        w.u64(*s.port);
    } else {
        w.null();
    }
    w.key("pin");
    w.string(s.pin);
    texts("urls", s.urls);
    opt_text("qr_svg", s.qr_svg);
    opt_text("error", s.error);
    w.end_object();
    return out;
}

}  // namespace tavrilen::app
