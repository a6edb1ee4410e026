/*
 * Loads song.json into a SongConfig and writes it back. A read passes through fixed stages: the
 * bytes under the size limit, the UTF-8 check, the JSON tree, the version rule, and last the
 * record reader; the first stage that fails supplies the error. A write renders the whole text in
 * memory and then replaces the file through a temporary one. The size limit is the one piece of
 * state shared across calls.
 */
#include "library/song/song_config.h"

#include <string>
#include <system_error>

#include "library/song/doc_files.h"
#include "library/song/doc_version.h"
#include "library/song/song_config_json.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/size_setting.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// One setting object serves both the getter and the setter. As a function-local static it is built
// on first use, so callers do not depend on the initialisation order of other files.
platform::SizeSetting& limit_setting()
{
    static platform::SizeSetting setting(kSongDocumentLimitVariable, kDefaultSongDocumentLimit, platform::SizeUnit::mb);
    return setting;
}

}  // namespace

fs::path song_config_path(const fs::path& folder) { return folder / kSongDocumentName; }

std::uint64_t song_document_limit() { return limit_setting().bytes(); }

void set_song_document_limit(std::uint64_t bytes) { limit_setting().set(bytes); }

Result<std::string> read_song_document(const fs::path& path, bool* kept)
{
    return read_document(path, song_document_limit(), platform::path_text(path), kept);
}

Result<SongConfig> parse_song_config(std::string_view text, std::string_view path_text, bool* is_newer)
{
    // Cleared before anything can fail, so a corrupt document never leaves the caller's flag with
    // an old value.
    if (is_newer != nullptr) *is_newer = false;
    const std::string path(path_text);
    auto tree = json::parse(text);
    if (!tree) return Error{path + " esta corrompido: " + tree.error().message()};

    // The version rule runs on the tree first, so a newer document is refused as newer whatever
    // else it holds, in the object form and the array form alike. Only a non-negative integer
    // counts; anything else is left to the reader.
    if (const json::Value* version = document_version(*tree)) {
        // Only the low 32 bits count: 4294967298 is 2^32 + 2, so it becomes 2 and is refused as
        // newer, with 2 shown in the message.
        const auto low = static_cast<std::uint32_t>(version->get<std::uint64_t>());
        // The bound is kSongConfigVersion + 1. Version 0 passes and is read like version 1.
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

    auto bytes = read_song_document(path);
    if (!bytes) return std::move(bytes).error();
    const std::string shown = platform::path_text(path);
    // Checked before parsing, so bad bytes are reported as a failed read and not as corrupt JSON.
    // The wrap puts the path message in front of the cause.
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
    // The text is complete before the call, so no file is touched while it is being built.
    return write_via_temp(path, with_suffix(path, ".tmp"), song_config_text(cfg), TempOnFailure::keep);
}

}  // namespace tavrilen::library
