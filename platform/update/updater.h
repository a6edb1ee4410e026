// The updater: reads the release manifest, offers a strictly newer release, downloads its
// package into memory with a callback per chunk, verifies the whole package against its
// minisign signature with the built-in key, and only then installs it (install.h).
//
// The package held in memory is bounded: a body whose announced length or received bytes pass
// UpdaterConfig::max_package_bytes is refused at once (package_too_large_text), so memory never
// holds much more than that limit whatever the server sends.
//
// Lifecycle: create() -> check() -> download_and_install(); nothing survives between calls.
// Nothing is written to disk before the signature verifies.  [any, blocking]
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/update/minisign.h"
#include "platform/update/package_buffer.h"

namespace tavrilen::platform {

/** The largest package downloaded unless the settings say otherwise: 512 MiB.  */
inline constexpr std::uint64_t kDefaultMaxPackageBytes = std::uint64_t{512} << 20;

struct UpdaterConfig {
    std::string endpoint;             // the manifest URL (https; http only to a loopback host)
    std::string public_key_base64;    // base64 of the whole public-key file
    std::string current_version;      // the running program's version
    std::filesystem::path install_dir;  // the folder holding the running `tavrilen`
    std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
};

/** "o pacote de atualização passa do limite de 512 MiB" (the limit in MiB when whole, else in
    bytes).  [any] */
[[nodiscard]] std::string package_too_large_text(std::uint64_t max_bytes);

struct Release {
    std::string version;
    std::string current;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;  // base64 of the signature file
};

/** Called per chunk with the chunk's length and the announced total.  */
using UpdateChunkFn = std::function<void(std::uint64_t chunk_len, std::optional<std::uint64_t> total)>;

class Updater {
public:
    /** Checks the configuration (endpoint, key, version).  [any] */
    static Result<Updater> create(UpdaterConfig config);

    /** The release when it is newer than the running version, else nullopt.  [any, blocking] */
    [[nodiscard]] Result<std::optional<Release>> check() const;

    /** Refuses a folder the user cannot write, downloads, verifies, then installs.  [any, blocking] */
    [[nodiscard]] Result<void> download_and_install(const Release& release, const UpdateChunkFn& on_chunk) const;

    /** Downloads and verifies only: the package in memory.  [any, blocking] */
    [[nodiscard]] Result<PackageBuffer> download_verified(const Release& release, const UpdateChunkFn& on_chunk) const;

private:
    Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
    UpdaterConfig config_;
    MinisignKey key_;
};

}  // namespace tavrilen::platform
