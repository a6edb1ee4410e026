#include "library/song/song_config.h"

#include <system_error>

#include "library/song/doc_files.h"
#include "library/song/song_config_json.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

fs::path song_config_path(const fs::path& folder) { return folder / kSongDocumentName; }

Result<SongConfig> parse_song_config(std::string_view text, std::string_view path_text, bool* is_newer)
{
    if (is_newer != nullptr) *is_newer = false;
    const std::string path(path_text);
    auto tree = json::parse(text);
    if (!tree) return Error{path + " esta corrompido: " + tree.error().message()};

    // The version rule runs on the tree first, so a newer document is refused as newer whatever
    // else it holds. Only a non-negative integer counts; anything else is left to the reader.
    if (tree->is_object()) {
        const auto& members = tree->get_ref<const json::Value::object_t&>();
        if (auto it = members.find("version"); it != members.end() && it->second.is_number_unsigned()) {
            const auto low = static_cast<std::uint32_t>(it->second.get<std::uint64_t>());
            if (low >= 2) {
                if (is_newer != nullptr) *is_newer = true;
                return Error{path + " e de uma versao mais nova (" + std::to_string(low) +
                             ") que este programa entende (" + std::to_string(kSongConfigVersion) + ")"};
            }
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
