/*
 * Takes an update from manifest to installed package. Creation checks the configuration once, the
 * check step compares the manifest's version with the running one and yields a release to offer,
 * and the download step collects the package in memory and verifies its signature. Installation
 * receives the bytes only after that verification succeeds. The release passes between the steps
 * by value, with its signature still encoded.
 */
#include "platform/update/updater.h"

#include <new>
#include <span>
#include <utility>

#include "platform/byte_size_text.h"
#include "platform/update/http_get.h"
#include "platform/update/install.h"
#include "platform/update/manifest.h"

namespace tavrilen::platform {

namespace {

// Caps the manifest at 1 MiB, separately from the configurable package limit.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

}  // namespace

std::string package_too_large_text(std::uint64_t max_bytes)
{
    return "o pacote de atualização passa do limite de " + byte_size_text(max_bytes);
}

Result<Updater> Updater::create(UpdaterConfig config)
{
    if (auto u = check_update_url(config.endpoint); !u) return std::move(u).error().wrap("atualizador");
    // The setting is the whole key file in base64, so the key inside is encoded twice: this undoes
    // the outer layer and `read_minisign_key` the inner one.
    auto key_file = base64_decode(config.public_key_base64);
    if (!key_file) return Error{std::string(kBadPublicKey)}.wrap("atualizador");
    auto key = read_minisign_key(*key_file);
    if (!key) return std::move(key).error().wrap("atualizador");
    // Parsed only to refuse a bad version early; the text is what is kept, and `check` parses it
    // again.
    if (auto v = parse_version(config.current_version); !v) return std::move(v).error().wrap("atualizador");
    return Updater(std::move(config), *key);
}

// Has three outcomes: an error, an empty optional when there is nothing to take, or a release. An
// equal version compares as 0 and so gives the empty optional.
Result<std::optional<Release>> Updater::check() const
{
    auto text = http_get_text(config_.endpoint, kMaxManifestBytes);
    if (!text) return std::move(text).error();
    auto manifest = parse_release_manifest(*text);
    if (!manifest) return std::move(manifest).error();
    auto offered = parse_version(manifest->version);
    auto running = parse_version(config_.current_version);
    if (!offered || !running) return Error{"versao invalida"};
    // A release without a package for this platform is not one this program can take.
    if (compare_versions(*offered, *running) <= 0 || !manifest->package) return std::optional<Release>{};
    // The package address comes from the manifest, so it passes the same check as the configured
    // endpoint.
    if (auto u = check_update_url(manifest->package->url); !u) return std::move(u).error();
    Release r;
    r.version = manifest->version;
    r.current = config_.current_version;
    r.notes = manifest->notes;
    r.url = manifest->package->url;
    r.signature = manifest->package->signature;
    return std::optional<Release>(std::move(r));
}

Result<PackageBuffer> Updater::download_verified(const Release& release, const UpdateChunkFn& on_chunk) const
{
    // A signature that cannot be read refuses the release before anything is downloaded.
    auto sig_file = base64_decode(release.signature);
    if (!sig_file) return Error{std::string(kBadSignature)};
    auto sig = read_minisign_signature(*sig_file);
    if (!sig) return std::move(sig).error();

    // Declared outside the callback because it gathers the chunks across calls.
    PackageBuffer package;
    HttpGetOptions options;
    options.accept = "application/octet-stream";
    options.max_bytes = config_.max_package_bytes;
    options.too_large = package_too_large_text(config_.max_package_bytes);
    auto got = http_get(release.url, options,
                        [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) -> Result<void> {
                            // Room for the announced size at once (never over the limit: http_get
                            // refuses such a body before its first chunk comes here).
                            if (package.size() == 0 && total) {
                                // Without an announced total this is skipped and `append` grows
                                // the buffer as chunks arrive.
                                if (auto r = package.reserve(static_cast<std::size_t>(*total)); !r) return r;
                            }
                            if (auto r = package.append(chunk); !r) return r;
                            // Reports this chunk's size, not a running sum, and the bytes are
                            // still unverified at this point.
                            if (on_chunk) on_chunk(chunk.size(), total);
                            return ok();
                        });
    if (!got) return std::move(got).error();
    // The signature covers the package as a whole, so it can be checked only once the last chunk
    // is in.
    if (auto v = verify_minisign(package.bytes(), *sig, key_); !v) return std::move(v).error();
    return package;
}

Result<void> Updater::download_and_install(const Release& release, const UpdateChunkFn& on_chunk) const
{
    // Comes first so that a folder that cannot be written fails before the download is spent.
    if (auto w = check_install_dir_writable(config_.install_dir); !w) return w;
    auto package = download_verified(release, on_chunk);
    if (!package) return std::move(package).error();
    // `bytes()` is a view into `package`, which must stay alive until the installation returns.
    return install_package(package->bytes(), config_.install_dir);
}

}  // namespace tavrilen::platform
