// Lyrics typed by the user per section, kept in letra.json in the song folder, and laid over the
// lines the chord chart gives each section.
//
// An entry is stored under the section's id in decimal and remembers the section's name and
// start bar; it applies to the section with that id only while the section keeps that name or
// that start bar, so typed lyrics follow their section when the sections are rebuilt.
//
// Reading never fails (a missing or unusable file reads as no entries). Because a file that
// cannot be read would otherwise be replaced by a record built from nothing, write_custom_lyrics
// first copies such a file to "letra.json.bad". A file larger than the limit, or one that is not
// a regular file, is never read nor replaced. Only the host's thread writes the file, through
// "letra.json.tmp" and a rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/song/song_map.h"
#include "platform/result.h"
#include "platform/size_setting.h"

namespace tavrilen::library {

struct CustomSection {
    std::string nome;           // the section's name when the lyrics were stored
    std::uint32_t compasso = 0;  // its start bar then
    std::string letra;          // lines separated by "\n"; no "\r", no white space at either end
    friend bool operator==(const CustomSection&, const CustomSection&) = default;
};

struct CustomLyrics {
    std::uint32_t versao = 0;                     // written as 1; any value read
    std::map<std::string, CustomSection> secoes;  // by section id in decimal, byte order
    friend bool operator==(const CustomLyrics&, const CustomLyrics&) = default;
};

inline constexpr std::string_view kCustomLyricsName = "letra.json";

/** The largest letra.json read: 1 MB unless the setting TAVRILEN_LYRICS_JSON_MAX_KB (whole KB)
    says otherwise (the setting is read once; tests may set it).  [any] */
inline constexpr std::uint64_t kDefaultCustomLyricsLimit = std::uint64_t{1} << 20;
inline constexpr std::string_view kCustomLyricsLimitVariable = "TAVRILEN_LYRICS_JSON_MAX_KB";
[[nodiscard]] platform::SizeSetting& custom_lyrics_limit();

/** letra.json of `folder`; the empty record when it is missing, unreadable or invalid.  [any] */
[[nodiscard]] CustomLyrics read_custom_lyrics(const std::filesystem::path& folder);

/** Parses the file's text; an error when it is not a valid CustomLyrics (a record key given twice
    included; a section key given twice keeps its later entry).  [any] */
[[nodiscard]] Result<CustomLyrics> parse_custom_lyrics(std::string text);

/** The exact text written for a record (versao 1, pretty, no final line break).  [any] */
[[nodiscard]] std::string custom_lyrics_text(const CustomLyrics& lyrics);

/** Writes the record (an empty one deletes the file; a missing file is fine). An existing file
    that does not read as a CustomLyrics is first copied to "letra.json.bad" (replacing an older
    copy), and `set_aside` receives that path; when the copy fails its error is returned and
    nothing is changed. A file over the limit or one that is not a regular file is left as it is:
    "'{}' e grande demais (2 MB, o limite e 1 MB): deixei o arquivo como esta", "'{}' nao e um
    arquivo comum: deixei o arquivo como esta".  [host] */
[[nodiscard]] Result<void> write_custom_lyrics(const std::filesystem::path& folder, const CustomLyrics& lyrics,
                                               std::optional<std::filesystem::path>* set_aside = nullptr);

/** Stores `text` for `section` (trimmed, "\r\n" turned into "\n"), or removes the section's
    entry when the text is absent or blank. In memory only.  [any] */
void edit_custom_lyrics(CustomLyrics& lyrics, const Section& section, const std::optional<std::string>& text);

/** The same edit under the host's name for it.  [any] */
inline void set_custom_section(CustomLyrics& lyrics, const Section& section, const std::optional<std::string>& text)
{
    edit_custom_lyrics(lyrics, section, text);
}

/** The lines of a typed text: each line trimmed, leading blank lines dropped, runs of blank lines
    made one, trailing blank lines dropped.  [any] */
[[nodiscard]] std::vector<std::string> custom_lyric_lines(std::string_view text);

/** Lines per section id, and which sections took theirs from letra.json.  */
struct AppliedLyrics {
    std::map<std::uint32_t, std::vector<std::string>> lines;
    std::set<std::uint32_t> custom;
};

/** The chart's lines with the typed entries laid over them: for each section in list order, the
    entry under its id applies when its nome equals the section's name or its compasso equals
    the section's start bar.  [any] */
[[nodiscard]] AppliedLyrics apply_custom_lyrics(const std::map<std::uint32_t, std::vector<std::string>>& chart_lines,
                                                const CustomLyrics& lyrics, const std::vector<Section>& sections);

/** The same under the host's name for it.  [any] */
[[nodiscard]] inline AppliedLyrics merge_custom_lyrics(
    const std::map<std::uint32_t, std::vector<std::string>>& chart_lines, const CustomLyrics& lyrics,
    const std::vector<Section>& sections)
{
    return apply_custom_lyrics(chart_lines, lyrics, sections);
}

/** 16 lower-case hex digits of FNV-1a-64 over the chart text (or nothing when absent or empty),
    the entries (key, nome, compasso, letra) and the sections (id, name, start_bar, bars); every
    field written as its bytes (texts UTF-8, u32 little-endian) followed by 0xFF.  [any] */
[[nodiscard]] std::string lyrics_fingerprint(const std::optional<std::string>& chart_text, const CustomLyrics& lyrics,
                                             const std::vector<Section>& sections);

}  // namespace tavrilen::library
