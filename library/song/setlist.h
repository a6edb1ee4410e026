// Setlists: the ordered songs a band plays at one event.
//
// Each row names a library song by its folder name and may carry its own arrangement, which
// replaces the song's active arrangement while that row plays. `arrangements` always holds one
// entry per row (setlist_fit_rows runs after every operation and after loading). Rows are
// addressed from 0; messages show them from 1. Setlists live as JSON files in the "setlists"
// folder of the data folder, under a file name made from the setlist's name that always stays
// inside that folder. The host holds the open setlist; these functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/song/song_map.h"
#include "platform/result.h"
#include "platform/size_setting.h"

namespace tavrilen::library {

inline constexpr std::uint32_t kSetlistVersion = 1;

struct Setlist {
    std::uint32_t version = kSetlistVersion;
    std::string name;
    std::vector<std::string> songs;                      // one song name per row
    std::vector<std::optional<Arrangement>> arrangements;  // one own arrangement (or none) per row
    friend bool operator==(const Setlist&, const Setlist&) = default;
};

/** Version 1, that name, no rows.  [any] */
[[nodiscard]] Setlist new_setlist(std::string name);

/** Makes `arrangements` as long as `songs` (empty entries added, extra ones dropped).  [any] */
void setlist_fit_rows(Setlist& s);

// Row operations: each checks its positions first (a failed one changes nothing), then fits the
// rows, then changes songs and arrangements together.  [any]
void setlist_push_row(Setlist& s, std::string song);
/** "posicao {} fora do setlist (tem {} musicas)" when position > row count.  */
[[nodiscard]] Result<void> setlist_insert_row(Setlist& s, std::size_t position, std::string song);
/** The removed name, or "nao ha musica na posicao {}".  */
[[nodiscard]] Result<std::string> setlist_remove_row(Setlist& s, std::size_t position);
/** Moves a row with its own arrangement so that it ends at `to`; "posicao fora do setlist (tem
    {} musicas)".  */
[[nodiscard]] Result<void> setlist_move_row(Setlist& s, std::size_t from, std::size_t to);
/** Sets or clears a row's own arrangement; "nao ha musica na posicao {}".  */
[[nodiscard]] Result<void> setlist_store_row_arrangement(Setlist& s, std::size_t position,
                                                         std::optional<Arrangement> arrangement);

/** The file name of a setlist: " * / : < > ? \ | and control characters (U+0000..U+001F,
    U+007F..U+009F) become "_", white space is trimmed, trailing dots are removed, nothing left
    gives "setlist"; then ".json". "Culto: 10/03" -> "Culto_ 10_03.json". The result is always
    one plain file name.  [any] */
[[nodiscard]] std::string setlist_file_name(const Setlist& s);

/** The data folder joined with "setlists".  [any] */
[[nodiscard]] std::filesystem::path setlists_path();

/** The exact text written for a setlist (pretty, no final line break).  [any] */
[[nodiscard]] std::string setlist_text(const Setlist& s);

/** Creates the folder, writes "<name>.json.tmp" and renames it over "<name>.json"; returns the
    path written. The temporary file stays when the rename fails.  [host] */
[[nodiscard]] Result<std::filesystem::path> save_setlist(const Setlist& s, const std::filesystem::path& folder);

/** The largest setlist file read: 4 MB unless the setting TAVRILEN_SETLIST_MAX_MB (whole MB)
    says otherwise. A larger file, or one that is not a regular file, cannot be read.  */
inline constexpr std::uint64_t kDefaultSetlistFileLimit = std::uint64_t{4} << 20;
inline constexpr std::string_view kSetlistFileLimitVariable = "TAVRILEN_SETLIST_MAX_MB";
[[nodiscard]] platform::SizeSetting& setlist_file_limit();

/** Reads a setlist file: "nao consegui ler {}: {}", "{} esta corrompido: {}", "o setlist e de uma
    versao mais nova ({}) que este programa entende ({})" or "setlist invalido: {}". Keys are
    read in the file's order and a key given twice is refused.  [any] */
[[nodiscard]] Result<Setlist> load_setlist(const std::filesystem::path& path);

/** Reads a setlist from its text by load_setlist's rules; `path_text` names the file.  [any] */
[[nodiscard]] Result<Setlist> parse_setlist(std::string text, std::string_view path_text);

/** One saved setlist: the name inside the file and the file's path.  */
struct SetlistFile {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const SetlistFile&, const SetlistFile&) = default;
};

/** An open listing of a setlists folder.  */
class SetlistListing {
public:
    /** Opens the folder's listing; none when it cannot be listed.  [any] */
    [[nodiscard]] static std::optional<SetlistListing> open(const std::filesystem::path& folder);

    SetlistListing(SetlistListing&&) noexcept;
    SetlistListing& operator=(SetlistListing&&) noexcept;
    ~SetlistListing();

    struct Impl;

private:
    explicit SetlistListing(std::unique_ptr<Impl> impl);
    friend std::optional<SetlistFile> next_setlist_file(SetlistListing& listing);
    std::unique_ptr<Impl> impl_;
};

/** The next entry of the listing whose name ends in ".json" (any letter case) and that loads as
    a setlist; entries that cannot be read or loaded are skipped; none at the end.  [any] */
[[nodiscard]] std::optional<SetlistFile> next_setlist_file(SetlistListing& listing);

/** Every loadable setlist of the folder, by natural order of their names (stable); empty when
    the folder cannot be listed.  [any] */
[[nodiscard]] std::vector<SetlistFile> list_setlists(const std::filesystem::path& folder);

}  // namespace tavrilen::library
