/*
 * Finds files in a table of Brotli-compressed entries and returns them unpacked with a content
 * type. asset_lookup turns the request path into a key, tries it and its fallbacks through
 * find_asset, then decompresses the entry found and derives its type. Keys are compared as plain
 * text and no file system is consulted, so ".." has no special meaning.
 */
#include "platform/shell/assets.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace tavrilen::platform {

namespace {

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic)
{
    // The cast matters where char is signed: the PNG magic's first byte, 0x89, would otherwise be
    // negative and never equal the unsigned one.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view key)
{
    // The binary search needs the table sorted by path. It yields the first path not less than the
    // key: looking for "/b" among "/a" and "/c" stops at "/c", hence the equality test below.
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const AssetEntry& e, std::string_view k) { return e.path < k; });
    if (it == table.end() || it->path != key) return nullptr;
    return &*it;
}

std::string_view asset_content_type(std::string_view path, std::span<const std::uint8_t> bytes)
{
    struct ByExtension {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr std::array<ByExtension, 4> kTypes{{{".html", "text/html"},
                                                        {".css", "text/css"},
                                                        {".js", "text/javascript"},
                                                        {".svg", "image/svg+xml"}}};
    for (const ByExtension& t : kTypes) {
        // A known extension wins over the content; the leading bytes are examined only when none
        // fits.
        if (ends_with(path, t.ext)) return t.type;
    }
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(bytes, "wOFF")) return "application/font-woff";
    return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry)
{
    std::vector<std::uint8_t> out(entry.plain_size);
    // Goes in as the buffer's capacity and comes back as the number of bytes written. Data longer
    // than plain_size fails to decode, and shorter data fails the size comparison.
    std::size_t size = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(),
                                                          &size, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != entry.plain_size) {
        return Error{"arquivo embutido corrompido: " + std::string(entry.path)};
    }
    return out;
}

std::optional<AssetFile> asset_lookup(std::span<const AssetEntry> table, std::string_view path)
{
    std::string key = "/";
    key += path.starts_with('/') ? path.substr(1) : path;
    if (key == "/") key = "/index.html";

    const AssetEntry* entry = find_asset(table, key);
    // For "/guia" the keys tried are "/guia", "/guia.html", "/guia/index.html" and finally
    // "/index.html".
    if (entry == nullptr) entry = find_asset(table, key + ".html");
    if (entry == nullptr) entry = find_asset(table, (key.ends_with('/') ? key : key + "/") + "index.html");
    if (entry == nullptr) entry = find_asset(table, "/index.html");
    if (entry == nullptr) return std::nullopt;

    auto bytes = decompress_asset(*entry);
    if (!bytes) return std::nullopt;
    AssetFile file;
    file.path = std::string(entry->path);
    // The type follows the entry found, not the path requested, and must be taken before the bytes
    // are moved away.
    file.content_type = std::string(asset_content_type(entry->path, *bytes));
    file.bytes = std::move(*bytes);
    return file;
}

}  // namespace tavrilen::platform
