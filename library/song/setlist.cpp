/*
 * Edits setlist rows in memory and carries setlists to and from JSON files. Row operations change
 * songs and arrangements at the same index, so each song keeps its own arrangement. Loading goes
 * through the size limit, the UTF-8 check, parsing, the version check, the field reader and
 * finally row fitting. Listing loads its candidates the same way, so a file that load_setlist
 * refuses does not appear.
 */
#include "library/song/setlist.h"

#include <algorithm>
#include <system_error>

#include "engine/data_folder.h"
#include "library/song/doc_files.h"
#include "library/song/doc_version.h"
#include "library/song/setlist_json.h"
#include "library/song/text_fold.h"
#include "library/song/text_trim.h"
#include "platform/json/document.h"
#include "platform/json/record.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

using json::field;
using json::Sort;

// The outer Result reports a malformed arrangement; the inner optional is empty for null, which
// means the row has no arrangement of its own.
Result<std::optional<Arrangement>> read_row_arrangement(const json::Value& v, json::Dialect d)
{
    if (v.is_null()) return std::optional<Arrangement>{};
    auto a = read_arrangement(v, d);
    if (!a) return std::move(a).error();
    return std::optional<Arrangement>{std::move(a).value()};
}

// Built once, on first use. "arrangements" may be absent from a file, and parse_setlist then fills
// in one empty entry per song.
const json::RecordSpec<Setlist>& setlist_spec()
{
    static const json::RecordSpec<Setlist> spec{
        "struct Setlist",
        {
            field("version", Sort::required, &Setlist::version, json::read_u32),
            field("name", Sort::required, &Setlist::name, json::read_string),
            field("songs", Sort::required, &Setlist::songs, json::list_of(json::read_string)),
            field("arrangements", Sort::defaulted, &Setlist::arrangements, json::list_of(read_row_arrangement)),
        }};
    return spec;
}

// Takes code points, not bytes: "É" is stored as C3 89, and a byte test would mistake 89 for a
// control character.
bool is_replaced_in_file_name(char32_t c)
{
    switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
        return true;
    default:
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Only ASCII letters are lowered, so the result does not depend on the locale. The length test
// keeps the subtraction from wrapping on short names.
bool ends_with_json(std::string_view name)
{
    if (name.size() < 5) return false;
    std::string tail(name.substr(name.size() - 5));
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return tail == ".json";
}

std::string row_count_text(const Setlist& s) { return std::to_string(s.songs.size()); }

}  // namespace

// Gives the value as read: the version is not compared and the rows are not fitted here, unlike in
// parse_setlist.
Result<Setlist> read_setlist_value(const json::Value& v, json::Dialect d)
{
    return json::document_order(setlist_spec())(v, d);
}

Setlist new_setlist(std::string name)
{
    Setlist s;
    s.name = std::move(name);
    return s;
}

void setlist_fit_rows(Setlist& s) { s.arrangements.resize(s.songs.size()); }

void setlist_push_row(Setlist& s, std::string song)
{
    // Fitting comes before the song is added; otherwise a surplus arrangement entry would become
    // the new row's own.
    setlist_fit_rows(s);
    s.songs.push_back(std::move(song));
    s.arrangements.emplace_back();
}

Result<void> setlist_insert_row(Setlist& s, std::size_t position, std::string song)
{
    // A position equal to the row count is allowed and appends. With 2 rows, position 3 fails and
    // is reported as "posicao 4".
    if (position > s.songs.size()) {
        return Error{"posicao " + std::to_string(position + 1) + " fora do setlist (tem " + row_count_text(s) +
                     " musicas)"};
    }
    setlist_fit_rows(s);
    s.songs.insert(s.songs.begin() + static_cast<std::ptrdiff_t>(position), std::move(song));
    s.arrangements.insert(s.arrangements.begin() + static_cast<std::ptrdiff_t>(position), std::nullopt);
    return ok();
}

Result<std::string> setlist_remove_row(Setlist& s, std::size_t position)
{
    if (position >= s.songs.size()) return Error{"nao ha musica na posicao " + std::to_string(position + 1)};
    setlist_fit_rows(s);
    std::string name = std::move(s.songs[position]);
    s.songs.erase(s.songs.begin() + static_cast<std::ptrdiff_t>(position));
    s.arrangements.erase(s.arrangements.begin() + static_cast<std::ptrdiff_t>(position));
    return name;
}

Result<void> setlist_move_row(Setlist& s, std::size_t from, std::size_t to)
{
    if (from >= s.songs.size() || to >= s.songs.size()) {
        return Error{"posicao fora do setlist (tem " + row_count_text(s) + " musicas)"};
    }
    setlist_fit_rows(s);
    std::string song = std::move(s.songs[from]);
    std::optional<Arrangement> own = std::move(s.arrangements[from]);
    s.songs.erase(s.songs.begin() + static_cast<std::ptrdiff_t>(from));
    s.arrangements.erase(s.arrangements.begin() + static_cast<std::ptrdiff_t>(from));
    // `to` counts in the list after the removal: moving row 0 to 2 in A B C D leaves B C D, then B
    // C A D. As `to` is below the old size, it is at most the end of the shortened list.
    s.songs.insert(s.songs.begin() + static_cast<std::ptrdiff_t>(to), std::move(song));
    s.arrangements.insert(s.arrangements.begin() + static_cast<std::ptrdiff_t>(to), std::move(own));
    return ok();
}

Result<void> setlist_store_row_arrangement(Setlist& s, std::size_t position, std::optional<Arrangement> arrangement)
{
    if (position >= s.songs.size()) return Error{"nao ha musica na posicao " + std::to_string(position + 1)};
    setlist_fit_rows(s);
    s.arrangements[position] = std::move(arrangement);
    return ok();
}

std::string setlist_file_name(const Setlist& s)
{
    // Every separator and control character is replaced and dots are never left alone, so the
    // name can only ever be one plain file inside the setlists folder.
    std::string replaced;
    replaced.reserve(s.name.size());
    for (std::size_t pos = 0; pos < s.name.size();) {
        // next_code_point moves `pos` forward, which is why the loop has no step of its own.
        const char32_t c = platform::next_code_point(s.name, pos);
        if (is_replaced_in_file_name(c)) {
            replaced += '_';
        } else {
            platform::append_utf8(replaced, c);
        }
    }
    // `stem` is a view into `replaced`, which must stay unchanged until the copy below. A name of
    // "..." loses all its dots and becomes "setlist.json".
    std::string_view stem = trim_white_space(replaced);
    while (!stem.empty() && stem.back() == '.') stem.remove_suffix(1);
    std::string out = stem.empty() ? std::string("setlist") : std::string(stem);
    out += ".json";
    return out;
}

fs::path setlists_path() { return engine::data_folder() / "setlists"; }

std::string setlist_text(const Setlist& s)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    write_setlist(w, s);
    return out;
}

Result<fs::path> save_setlist(const Setlist& s, const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Error{ec.message()}.wrap("nao consegui criar " + quoted_path(folder));
    const fs::path target = folder / setlist_file_name(s);
    fs::path temp = target;
    // "Culto.json" gives "Culto.json.tmp" in the same folder. A temporary file left behind does
    // not end in ".json", so listings pass over it.
    temp.replace_extension(".json.tmp");
    if (auto w = write_via_temp(target, temp, setlist_text(s), TempOnFailure::keep); !w) return std::move(w).error();
    return target;
}

Result<Setlist> parse_setlist(std::string text, std::string_view path_text)
{
    auto doc = json::Document::parse(std::move(text));
    if (!doc) return Error{std::string(path_text) + " esta corrompido: " + doc.error().message()};
    const json::Value& root = doc->root();
    // The object form and the array form alike.
    if (const json::Value* version = document_version(root)) {
        const auto low = static_cast<std::uint32_t>(version->get<std::uint64_t>());
        if (low > kSetlistVersion) {
            return Error{"o setlist e de uma versao mais nova (" + std::to_string(low) +
                         ") que este programa entende (" + std::to_string(kSetlistVersion) + ")"};
        }
    }
    auto s = json::read_document(*doc, setlist_spec(), json::Dialect::file);
    if (!s) return Error{"setlist invalido: " + s.error().message()};
    setlist_fit_rows(*s);
    return s;
}

// One setting shared by the whole program; its value is asked for at each load, so a change
// applies from the next file on.
platform::SizeSetting& setlist_file_limit()
{
    static platform::SizeSetting setting(kSetlistFileLimitVariable, kDefaultSetlistFileLimit, platform::SizeUnit::mb);
    return setting;
}

Result<Setlist> load_setlist(const fs::path& path)
{
    const std::string shown = platform::path_text(path);
    auto bytes = read_file_bytes(path, setlist_file_limit().bytes());
    if (!bytes) return Error{"nao consegui ler " + shown + ": " + bytes.error().message()};
    if (!platform::is_valid_utf8(*bytes)) {
        return Error{"nao consegui ler " + shown + ": o conteudo nao e texto UTF-8 valido"};
    }
    return parse_setlist(std::move(bytes).value(), shown);
}

struct SetlistListing::Impl {
    fs::directory_iterator it;
};

SetlistListing::SetlistListing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, not in the header, because unique_ptr needs the complete Impl to destroy it. A
// moved-from listing holds no Impl and must not be given to next_setlist_file.
SetlistListing::SetlistListing(SetlistListing&&) noexcept = default;
SetlistListing& SetlistListing::operator=(SetlistListing&&) noexcept = default;
SetlistListing::~SetlistListing() = default;

std::optional<SetlistListing> SetlistListing::open(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    return SetlistListing(std::make_unique<Impl>(Impl{std::move(it)}));
}

std::optional<SetlistFile> next_setlist_file(SetlistListing& listing)
{
    auto& it = listing.impl_->it;
    std::error_code ec;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        // A copy, because advancing the iterator below would invalidate a reference to the entry's
        // path.
        const fs::path path = it->path();
        if (!ends_with_json(path.filename().native())) continue;
        auto s = load_setlist(path);
        if (!s) continue;
        // Advances before returning so the next call starts at the following entry. If that fails,
        // the file already loaded is still returned and the listing is set to its end.
        it.increment(ec);
        if (ec) it = fs::directory_iterator();
        return SetlistFile{std::move(s->name), path};
    }
    return std::nullopt;
}

std::vector<SetlistFile> list_setlists(const fs::path& folder)
{
    std::vector<SetlistFile> out;
    auto listing = SetlistListing::open(folder);
    if (!listing) return out;
    while (auto f = next_setlist_file(*listing)) out.push_back(std::move(*f));
    // Files whose names compare equal keep the order in which the folder listed them.
    std::stable_sort(out.begin(), out.end(),
                     [](const SetlistFile& a, const SetlistFile& b) { return natural_compare(a.name, b.name) < 0; });
    return out;
}

}  // namespace tavrilen::library
