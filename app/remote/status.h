// What Setup shows of the phone remote: the RemoteStatus record, the machine's usable IPv4
// addresses best first, and the QR code of the first remote address with the token.
//
//   {"on":true,"lyrics":false,"lyrics_urls":[],"port":7878,"pin":"042137",
//    "urls":["http://192.168.0.10:7878/remoto"],"qr_svg":"<?xml ...","error":null}
//
// The token itself is never in the record; it reaches a phone only inside the QR code.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::app {

struct RemoteState;

struct RemoteStatus {
    bool on = false;
    bool lyrics = false;
    std::vector<std::string> lyrics_urls;
    std::optional<std::uint16_t> port;
    std::string pin;
    std::vector<std::string> urls;
    std::optional<std::string> qr_svg;
    std::optional<std::string> error;
};

/** One unicast address of a network adapter, with the adapter's display name.  */
struct AdapterAddress {
    std::string name;     // "Wi-Fi", "Ethernet", else the kernel's name ("docker0")
    std::string address;  // dotted IPv4 text; empty for an address of another family
    bool virtual_interface = false;  // a bridge, tap, tun, veth or tunnel: only this machine's
};

/** Lists the adapters' addresses in the system's order.  */
using AdapterSource = std::function<std::vector<AdapterAddress>()>;

/** What sysfs (`sysfs_net`, normally /sys/class/net) tells of a kernel interface: "Wi-Fi" for a
    wireless one, "Ethernet" for a physical wired one, else the kernel name; virtual for a bridge,
    a tap or tun device, a tunnel, or one that no device stands behind. An interface sysfs does
    not show keeps its kernel name and is not called virtual. No address is filled in.  [any] */
[[nodiscard]] AdapterAddress describe_interface(const std::filesystem::path& sysfs_net, const std::string& kernel_name);

/** The system's adapters through getifaddrs, each described from sysfs; empty when they cannot
    be read.  [any] */
[[nodiscard]] std::vector<AdapterAddress> system_adapters(const std::filesystem::path& sysfs_net = "/sys/class/net");

/** Adapters read from a file of "display name<TAB>address" lines; empty when it cannot be read.  [any] */
[[nodiscard]] std::vector<AdapterAddress> adapters_from_file(const std::string& path);

/** Filters, ranks and sorts addresses: IPv4 only, no loopback, 0.0.0.0 or link-local, no adapter
    named as a virtual one; private addresses and Wi-Fi or Ethernet adapters first, virtual
    interfaces after every other, then by text; duplicates once.  [any] */
[[nodiscard]] std::vector<std::string> rank_addresses(const std::vector<AdapterAddress>& adapters);

/** The QR code (level M, smallest version, quiet zone 4) of `text` as SVG text about 220 pixels
    wide; none when the text cannot be encoded.  [any] */
[[nodiscard]] std::optional<std::string> qr_svg(std::string_view text);

/** The record of the state as it stands.  [any] */
[[nodiscard]] RemoteStatus build_remote_status(RemoteState& state);

/** The record as compact JSON, keys in the order above.  [any] */
[[nodiscard]] std::string remote_status_json(const RemoteStatus& status);

}  // namespace tavrilen::app
