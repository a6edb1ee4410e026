/*
 * Keeps the lyrics a user typed for single sections in one JSON file per folder, keyed by section
 * id, and lays them over the chart's own lines. Reading treats a missing and an unreadable file
 * alike as no lyrics, while writing tells them apart through inspect() so that unreadable content
 * is copied aside first. An entry also stores the section's name and start bar, which
 * apply_custom_lyrics() uses to decide whether it still belongs to the section with that id. The
 * fingerprint covers these same inputs.
 */
#include "library/song/custom_lyrics.h"

#include <cstdio>
#include <system_error>

#include "library/song/custom_lyrics_json.h"
#include "library/song/doc_files.h"
#include "library/song/text_trim.h"
#include "platform/hash.h"
#include "platform/json/document.h"
#include "platform/json/record.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

using json::field;
using json::Sort;

const json::RecordSpec<CustomSection>& custom_section_spec()
{
    static const json::RecordSpec<CustomSection> spec{
        "struct CustomSection",
        {
            field("nome", Sort::required, &CustomSection::nome, json::read_string),
            field("compasso", Sort::required, &CustomSection::compasso, json::read_u32),
            field("letra", Sort::required, &CustomSection::letra, json::read_string),
        }};
    return spec;
}

const json::RecordSpec<CustomLyrics>& custom_lyrics_spec()
{
    // Each value in "secoes" goes through read_custom_section, and so through the spec above.
    static const json::RecordSpec<CustomLyrics> spec{
        "struct CustomLyrics",
        {
            field("versao", Sort::defaulted, &CustomLyrics::versao, json::read_u32),
            field("secoes", Sort::defaulted, &CustomLyrics::secoes, json::document_map_of(read_custom_section)),
        }};
    return spec;
}

enum class FileState { missing, readable, unusable, kept };

// What the file holds: missing (no error), a record, something that does not read as one, or a
// file to leave as it is (`why` says why).
FileState inspect(const fs::path& path, CustomLyrics* out, std::optional<Error>* why = nullptr)
{
    std::error_code ec;
    // The status is that of the link itself, so a link whose target is gone does not count as
    // missing.
    if (!fs::exists(fs::symlink_status(path, ec))) return FileState::missing;
    bool kept = false;
    auto bytes = read_document(path, custom_lyrics_limit().bytes(), quoted_path(path), &kept);
    // This check comes before the general failure check, because a kept file must not end up as
    // unusable, which would let a write replace it.
    if (kept) {
        if (why != nullptr) why->emplace(std::move(bytes).error());
        return FileState::kept;
    }
    if (!bytes || !platform::is_valid_utf8(*bytes)) return FileState::unusable;
    auto lyrics = parse_custom_lyrics(std::move(bytes).value());
    if (!lyrics) return FileState::unusable;
    if (out != nullptr) *out = std::move(lyrics).value();
    return FileState::readable;
}

}  // namespace

platform::SizeSetting& custom_lyrics_limit()
{
    // One setting for the whole program, created on the first call.
    static platform::SizeSetting setting(kCustomLyricsLimitVariable, kDefaultCustomLyricsLimit, platform::SizeUnit::kb);
    return setting;
}

Result<CustomSection> read_custom_section(const json::Value& v, json::Dialect d)
{
    return json::document_order(custom_section_spec())(v, d);
}

Result<CustomLyrics> read_custom_lyrics_value(const json::Value& v, json::Dialect d)
{
    return json::document_order(custom_lyrics_spec())(v, d);
}

Result<CustomLyrics> parse_custom_lyrics(std::string text)
{
    auto doc = json::Document::parse(std::move(text));
    if (!doc) return std::move(doc).error();
    return json::read_document(*doc, custom_lyrics_spec(), json::Dialect::file);
}

CustomLyrics read_custom_lyrics(const fs::path& folder)
{
    CustomLyrics out;
    // Returns a fresh record for the other states, so callers cannot tell them apart.
    if (inspect(folder / kCustomLyricsName, &out) != FileState::readable) return {};
    return out;
}

std::string custom_lyrics_text(const CustomLyrics& lyrics)
{
    CustomLyrics written = lyrics;
    // The version is set on a copy: the text states 1 whatever was read, and the caller's record
    // does not change.
    written.versao = 1;
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    write_custom_lyrics_json(w, written);
    return out;
}

Result<void> write_custom_lyrics(const fs::path& folder, const CustomLyrics& lyrics,
                                 std::optional<fs::path>* set_aside)
{
    const fs::path path = folder / kCustomLyricsName;
    if (set_aside != nullptr) set_aside->reset();
    // The entries the user typed for other sections must not vanish because the file could not
    // be read: keep the unreadable file aside before it is replaced or deleted.
    std::optional<Error> why;
    const FileState state = inspect(path, nullptr, &why);
    // Nothing has been copied, written or deleted at this point.
    if (state == FileState::kept) return std::move(*why);
    if (state == FileState::unusable) {
        const fs::path bad = with_suffix(path, ".bad");
        // If the copy fails the write stops here, with the original still in place.
        if (auto copied = copy_aside(path, bad); !copied) return copied;
        // Set as soon as the copy exists, so the caller learns of it even when the deletion or the
        // write below fails.
        if (set_aside != nullptr) *set_aside = bad;
    }
    // With no entries left the file is deleted rather than written empty. A file that is already
    // gone counts as success.
    if (lyrics.secoes.empty()) {
        std::error_code ec;
        if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
            return Error{ec.message()}.wrap("nao consegui apagar " + quoted_path(path));
        }
        return ok();
    }
    return write_via_temp(path, with_suffix(path, ".tmp"), custom_lyrics_text(lyrics), TempOnFailure::keep);
}

void edit_custom_lyrics(CustomLyrics& lyrics, const Section& section, const std::optional<std::string>& text)
{
    const std::string key = std::to_string(section.id);
    const std::string_view trimmed = text ? trim_white_space(*text) : std::string_view{};
    // No text and text of white space alone both remove the section's entry.
    if (trimmed.empty()) {
        lyrics.secoes.erase(key);
        return;
    }
    std::string letra;
    letra.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // Drops the '\r' of a "\r\n" pair and keeps the '\n', so "a\r\nb" is stored as "a\nb". A
        // '\r' on its own stays.
        if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') continue;
        letra += trimmed[i];
    }
    lyrics.secoes.insert_or_assign(key, CustomSection{section.name, section.start_bar, std::move(letra)});
}

std::vector<std::string> custom_lyric_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view piece =
            trim_white_space(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (!piece.empty()) {
            lines.emplace_back(piece);
        } else if (!lines.empty() && !lines.back().empty()) {
            // A blank line is added only after a line with text, so leading blanks vanish and a
            // run becomes one. "a\n\n\nb\n" gives "a", "" and "b", once the loop at the end has
            // removed the trailing blank.
            lines.emplace_back();
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

AppliedLyrics apply_custom_lyrics(const std::map<std::uint32_t, std::vector<std::string>>& chart_lines,
                                  const CustomLyrics& lyrics, const std::vector<Section>& sections)
{
    AppliedLyrics out{chart_lines, {}};
    for (const Section& s : sections) {
        auto it = lyrics.secoes.find(std::to_string(s.id));
        if (it == lyrics.secoes.end()) continue;
        // An entry is passed over only when both name and start bar differ. A section that was
        // renamed or moved keeps its lyrics, while an id now used for another section does not
        // inherit them.
        if (it->second.nome != s.name && it->second.compasso != s.start_bar) continue;
        // The custom lines replace the chart's lines for the section as a whole, even when the
        // stored text gives no lines.
        out.lines.insert_or_assign(s.id, custom_lyric_lines(it->second.letra));
        out.custom.insert(s.id);
    }
    return out;
}

std::string lyrics_fingerprint(const std::optional<std::string>& chart_text, const CustomLyrics& lyrics,
                               const std::vector<Section>& sections)
{
    std::uint64_t h = platform::kFnv64Offset;
    const auto text = [&](std::string_view s) {
        h = platform::fnv1a_64(s, h);
        // The byte 0xFF never occurs in valid UTF-8, so it marks where a text ends: "ab" with "c"
        // hashes differently from "a" with "bc".
        h = platform::fnv1a_64("\xFF", h);
    };
    const auto u32 = [&](std::uint32_t v) {
        // Shifting out the bytes gives the same order on every host, lowest byte first.
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
        text(std::string_view(b, 4));
    };
    // A missing chart and an empty one hash alike.
    text(chart_text ? std::string_view(*chart_text) : std::string_view{});
    for (const auto& [key, entry] : lyrics.secoes) {
        text(key);
        text(entry.nome);
        u32(entry.compasso);
        text(entry.letra);
    }
    for (const Section& s : sections) {
        u32(s.id);
        text(s.name);
        u32(s.start_bar);
        u32(s.bars);
    }
    // Sixteen digits with leading zeros and the closing null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

}  // namespace tavrilen::library
