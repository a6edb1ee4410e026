#include "library/song/song_config.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

#include "library/song/doc_files.h"
#include "library/song/doc_version.h"
#include "library/song/song_config_json.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

std::uint64_t limit_from_setting()
{
    const char* text = std::getenv(std::string(kSongDocumentLimitVariable).c_str());
    std::uint64_t mb = 0;
    if (text == nullptr) return kDefaultSongDocumentLimit;
    const std::string_view v(text);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mb);
    if (ec != std::errc{} || end != v.data() + v.size() || mb == 0 || mb > (1ULL << 20)) return kDefaultSongDocumentLimit;
    return mb << 20;
}

std::atomic<std::uint64_t>& limit_cell()
{
    static std::atomic<std::uint64_t> cell{limit_from_setting()};
    return cell;
}

/** A size for messages: whole MB, or whole KB below one MB (both rounded up).  */
std::string size_text(std::uint64_t bytes)
{
    if (bytes < (1ULL << 20)) return std::to_string((bytes + 1023) >> 10) + " KB";
    return std::to_string((bytes + (1ULL << 20) - 1) >> 20) + " MB";
}

}  // namespace

fs::path song_config_path(const fs::path& folder) { return folder / kSongDocumentName; }

std::uint64_t song_document_limit() { return limit_cell().load(std::memory_order_relaxed); }

void set_song_document_limit(std::uint64_t bytes) { limit_cell().store(bytes, std::memory_order_relaxed); }

Result<void> check_song_document_size(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    const std::uint64_t limit = song_document_limit();
    if (ec || size <= limit) return ok();  // a file that cannot be measured is left to the reader
    return Error{platform::path_text(path) + " e grande demais (" + size_text(size) + ", o limite e " +
                 size_text(limit) + "): deixei o arquivo como esta"};
}

Result<SongConfig> parse_song_config(std::string_view text, std::string_view path_text, bool* is_newer)
{
    if (is_newer != nullptr) *is_newer = false;
    const std::string path(path_text);
    auto tree = json::parse(text);
    if (!tree) return Error{path + " esta corrompido: " + tree.error().message()};

    // The version rule runs on the tree first, so a newer document is refused as newer whatever
    // else it holds, in the object form and the array form alike. Only a non-negative integer
    // counts; anything else is left to the reader.
    if (const json::Value* version = document_version(*tree)) {
        const auto low = static_cast<std::uint32_t>(version->get<std::uint64_t>());
        if (low >= 2) {
            if (is_newer != nullptr) *is_newer = true;
            return Error{path + " e de uma versao mais nova (" + std::to_string(low) +
                         ") que este programa entende (" + std::to_string(kSongConfigVersion) + ")"};
        }
    }
    auto cfg = read_song_config_value(*tree, json::Dialect::file);
    if (!cfg) return Error{path + " invalido: " + cfg.error().message()};
    return cfg;
}

Result<SongConfig> read_song_config(const fs::path& folder)
{
    const fs::path path = song_config_path(folder);
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return SongConfig{};  // missing, or its metadata cannot be read: the defaults

    if (auto size = check_song_document_size(path); !size) return std::move(size).error();
    const std::string shown = platform::path_text(path);
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::move(bytes).error().wrap("nao consegui ler " + shown);
    if (!platform::is_valid_utf8(*bytes)) {
        return Error{"o conteudo nao e texto UTF-8 valido"}.wrap("nao consegui ler " + shown);
    }
    return parse_song_config(*bytes, shown);
}

std::string song_config_text(const SongConfig& cfg)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    write_song_config_json(w, cfg);
    return out;
}

Result<void> write_song_config(const fs::path& folder, const SongConfig& cfg)
{
    const fs::path path = song_config_path(folder);
    return write_via_temp(path, with_suffix(path, ".tmp"), song_config_text(cfg), TempOnFailure::keep);
}

}  // namespace tavrilen::library
