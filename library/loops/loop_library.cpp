/*
 * Lists, names, imports and resolves loop files, with the file name as the store for tempo, meter
 * and display name. list_loops walks the folder through scan_loops, parses the names and sorts the
 * items; import_loop builds a name that the same parsers read back, then copies the source under
 * it. Both give out references relative to the loop folder with "/" between the parts, and
 * resolve_loop_file turns such a reference back into a path. Nothing is cached, so a listing shows
 * the folder as it is at the call.
 */
#include "library/loops/loop_library.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "library/song/text_fold.h"
#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// list_loops starts at depth 0, so files up to three folders below the loop folder are listed and
// deeper ones are not.
constexpr int kMaxScanDepth = 3;
constexpr double kMinBpm = 20.0;
constexpr double kMaxBpm = 300.0;

// Changes A to Z only and leaves other bytes alone, so UTF-8 text stays valid and keeps its
// length.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool in_bpm_range(double v) { return v >= kMinBpm && v <= kMaxBpm; }

/** File names as text: bytes that are not UTF-8 become U+FFFD.  */
std::string name_text(const fs::path& p) { return platform::to_utf8_lossy(p.filename().native()); }

/** The extension after the stem's cut; empty when there is none.  */
std::string_view extension_of(std::string_view file_name)
{
    if (file_name == "..") return {};
    const std::size_t dot = file_name.rfind('.');
    // A dot in first place does not start an extension: ".wav" has none, while "a.b.wav" gives
    // "wav".
    if (dot == std::string_view::npos || dot == 0) return {};
    return file_name.substr(dot + 1);
}

/** Trailing spaces, hyphens and underscores removed.  */
std::string_view strip_trailing_marks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '-' || text.back() == '_')) text.remove_suffix(1);
    return text;
}

/** Everything from the first "@" cut, trimmed, then trailing marks stripped.  */
std::string_view clean_part(std::string_view part)
{
    const std::size_t at = part.find('@');
    // The cut comes first, so marks left in front of the "@" are stripped too: "Groove - @abc"
    // becomes "Groove".
    if (at != std::string_view::npos) part = part.substr(0, at);
    return strip_trailing_marks(trim_white_space(part));
}

// Text without the separator comes back as one part, and empty parts are kept. The parts are views
// into `text`, which must outlive them.
std::vector<std::string_view> split_at(std::string_view text, std::string_view sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(sep, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + sep.size();
    }
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_forbidden_name_char(char32_t cp)
{
    switch (cp) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            return true;
        default:
            return is_control(cp);
    }
}

/** A name not yet taken in `folder`: base.ext, then base (2).ext, base (3).ext ...  */
fs::path free_name(const fs::path& folder, const std::string& base, const std::string& ext)
{
    fs::path candidate = folder / (base + "." + ext);
    for (unsigned n = 2;; ++n) {
        // A name that cannot even be looked up is free as far as we can tell; the copy then
        // reports the real problem.
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        if (!fs::exists(fs::symlink_status(candidate, ec)) || ec) return candidate;
        candidate = folder / (base + " (" + std::to_string(n) + ")." + ext);
    }
}

/** Copies byte for byte through a hidden temporary beside the target (never listed), then moves
    it into place, so an interrupted copy leaves no half loop in the library.  */
std::error_code copy_whole(const fs::path& source, const fs::path& target)
{
    // Being in the target's own folder keeps the rename within one directory; the leading dot is
    // what makes scan_loops pass over the file.
    const fs::path temp = target.parent_path() / ("." + target.filename().native() + ".parcial");
    std::error_code ec;
    // Overwriting replaces a temporary left by an earlier interrupted copy, which would otherwise
    // make this one fail.
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, target, ec);
    if (ec) {
        // A separate code keeps the result of the cleanup from replacing the error that is
        // returned.
        std::error_code ignored;
        fs::remove(temp, ignored);
    }
    return ec;
}

}  // namespace

fs::path loops_folder(const fs::path& songs_folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(songs_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Letter case is ignored, and a plain file of that name is passed over. If the listing
        // fails or finds no such folder, the path returned below may not exist yet.
        if (ascii_lower(it->path().filename().native()) != "loops") continue;
        if (it->is_directory(type_ec)) return it->path();
    }
    return songs_folder / "LOOPS";
}

std::string file_stem_text(std::string_view file_name)
{
    if (file_name == "..") return std::string(file_name);
    // Makes the same cut as extension_of: "a.b.wav" gives "a.b", and ".wav" stays whole.
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

bool is_loop_audio_file(const fs::path& path)
{
    const std::string ext = ascii_lower(extension_of(name_text(path)));
    return ext == "mp3" || ext == "wav";
}

bool names_six_eight(std::string_view text)
{
    const std::string lower = ascii_lower(text);
    for (std::string_view mark : {"6_8", "6/8", "6.8", "6x8", "6-8"}) {
        if (lower.find(mark) != std::string::npos) return true;
    }
    return false;
}

// The first number from 20 to 300 that is followed by "bpm", with or without spaces, wins at once.
// Failing that, the first such number right after "loop" or "loops" is used. "Loop 2 - 92 bpm"
// gives 92 and "Loop 95" gives 95, but "Take 95" gives nothing.
std::optional<double> bpm_from_name(std::string_view text)
{
    const std::string s = ascii_lower(text);
    std::optional<double> fallback;
    std::size_t i = 0;
    while (i < s.size()) {
        // A number may start only at the first digit of a run, so "120" is not tried again as
        // "20".
        if (!is_digit(s[i]) || (i > 0 && is_digit(s[i - 1]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t end = i;
        std::string number;
        while (end < s.size()) {
            const char c = s[end];
            if (is_digit(c)) {
                number.push_back(c);
            } else if ((c == '.' || c == ',') && end + 1 < s.size() && is_digit(s[end + 1])) {
                // from_chars reads only a dot as the decimal mark, so a comma is turned into one.
                // A mark counts only when a digit follows: "92." is read as 92.
                number.push_back('.');
            } else {
                break;
            }
            ++end;
        }
        double value = 0.0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // With two marks, as in "6.8.92", from_chars stops before the end and the number is
        // refused. The scan resumes one character on, so "8.92" is tried next.
        if (ec != std::errc{} || ptr != number.data() + number.size()) {
            i = start + 1;
            continue;
        }
        std::size_t after = end;
        while (after < s.size() && s[after] == ' ') ++after;
        // `after` is at most s.size(), so compare does not throw; a rest shorter than three
        // characters simply differs.
        if (s.compare(after, 3, "bpm") == 0 && in_bpm_range(value)) return value;
        if (!fallback && in_bpm_range(value)) {
            std::string_view before = trim_white_space(std::string_view(s).substr(0, start));
            if (before.ends_with("loop") || before.ends_with("loops")) fallback = value;
        }
        i = end;
    }
    return fallback;
}

// Drops the parts that carry tempo, meter or an "@" tag and joins the others: "Loop 92 bpm - 6_8 -
// Groove @abc" becomes "Groove".
std::string loop_display_name(std::string_view stem)
{
    std::vector<std::string_view> kept;
    for (std::string_view raw : split_at(stem, " - ")) {
        const std::string_view part = trim_white_space(raw);
        const std::string lower = ascii_lower(part);
        // The part must also give a tempo, so a name such as "Loop suave" is kept.
        if (lower.size() > 3 && lower.starts_with("loop") && bpm_from_name(part)) continue;
        if (part.empty() || part.front() == '@' || names_six_eight(part)) continue;
        const std::string_view cleaned = clean_part(part);
        if (!cleaned.empty()) kept.push_back(cleaned);
    }
    // If no part is left, the whole stem serves as the name: "Loop 92 bpm" is shown as it is.
    if (kept.empty()) return std::string(clean_part(stem));
    std::string out;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) out += " - ";
        out += kept[k];
    }
    return out;
}

std::string bpm_text(double bpm)
{
    const double whole = std::round(bpm);
    char buf[64];
    // Tempos within 0.01 of a whole number lose their decimals: 92.004 gives "92" and 92.5 gives
    // "92,5". bpm_from_name reads the comma form back.
    if (std::abs(bpm - whole) <= 0.01) {
        std::snprintf(buf, sizeof buf, "%.0f", whole);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.1f", bpm);
    std::string out = buf;
    std::replace(out.begin(), out.end(), '.', ',');
    return out;
}

std::string loop_title(std::string_view reference)
{
    const std::size_t slash = reference.rfind('/');
    const std::string stem =
        file_stem_text(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
    std::vector<std::string> parts;
    if (auto bpm = bpm_from_name(stem)) parts.push_back(bpm_text(*bpm) + " BPM");
    // Looks at the whole reference, folders included, while the tempo comes from the stem. "Loops
    // 6.8/Loop 92 bpm - Groove.wav" therefore gets a title ending in "Groove (92 BPM · 6/8)".
    if (names_six_eight(reference)) parts.emplace_back("6/8");
    std::string title = "\u27F3 " + loop_display_name(stem);
    if (!parts.empty()) {
        title += " (";
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) title += " \u00B7 ";
            title += parts[k];
        }
        title += ")";
    }
    return title;
}

std::string sanitize_loop_name(std::string_view text)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // next_code_point moves pos past the character, so start to pos spans its bytes, which are
        // copied unchanged when allowed. One forbidden character gives one underscore: "a/b:c"
        // becomes "a_b_c".
        const char32_t cp = platform::next_code_point(text, pos);
        if (is_forbidden_name_char(cp)) {
            out.push_back('_');
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    // The result can be empty, for instance from blanks alone; import_loop tests for that.
    return std::string(trim_white_space(out));
}

void scan_loops(const fs::path& loop_folder, const fs::path& folder, std::vector<LoopItem>& out, int depth)
{
    std::error_code ec;
    // The error code belongs to this folder, so a subfolder that cannot be read adds nothing and
    // its siblings are still scanned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = name_text(it->path());
        // Applies to folders as well as files, so a hidden folder is not entered.
        if (name.starts_with(".")) continue;
        std::error_code type_ec;
        const bool is_folder = it->is_directory(type_ec) && !type_ec;
        if (is_folder) {
            if (depth != kMaxScanDepth) scan_loops(loop_folder, it->path(), out, depth + 1);
            continue;
        }
        if (!is_loop_audio_file(it->path())) continue;
        const fs::path relative = it->path().lexically_relative(loop_folder);
        // The relative path is worked out from the text of the paths alone. One that would climb
        // out of the loop folder is replaced by the full path.
        const bool under = !relative.empty() && *relative.begin() != "..";
        std::string reference = platform::path_text(under ? relative : it->path());
        std::replace(reference.begin(), reference.end(), '\\', '/');
        const std::string stem = file_stem_text(name);
        const std::size_t slash = reference.rfind('/');
        const std::string_view folders =
            slash == std::string::npos ? std::string_view{} : std::string_view(reference).substr(0, slash);
        LoopItem item;
        // Must come before the move below, because `folders` is a view into `reference`. A 6/8
        // mark in a folder name counts for the files under it.
        item.meter = names_six_eight(stem) || names_six_eight(folders) ? "6/8" : "4/4";
        item.file = std::move(reference);
        item.name = loop_display_name(stem);
        item.bpm = bpm_from_name(stem);
        out.push_back(std::move(item));
    }
}

std::vector<LoopItem> list_loops(const fs::path& loop_folder)
{
    std::vector<LoopItem> items;
    scan_loops(loop_folder, loop_folder, items, 0);
    std::stable_sort(items.begin(), items.end(), [](const LoopItem& a, const LoopItem& b) {
        // Slowest first, loops without a tempo last, and names decide between equal tempos or
        // between two loops without one.
        if (a.bpm != b.bpm) {
            if (!a.bpm) return false;
            if (!b.bpm) return true;
            if (*a.bpm != *b.bpm) return *a.bpm < *b.bpm;
        }
        return compare_folded_names(a.name, b.name) < 0;
    });
    return items;
}

Result<std::string> import_loop(const fs::path& loop_folder, const fs::path& source,
                                const std::optional<std::string>& name, double bpm, bool six_eight)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(bpm >= kMinBpm && bpm <= kMaxBpm)) return Error{"BPM invalido (use de 20 a 300)"};
    std::error_code ec;
    const auto status = fs::status(source, ec);
    if (ec || !fs::is_regular_file(status) || !is_loop_audio_file(source)) {
        return Error{"escolha um arquivo MP3 ou WAV"};
    }
    std::string ext = ascii_lower(extension_of(source.filename().native()));
    if (!platform::is_valid_utf8(ext)) ext = "mp3";

    std::string loop_name;
    if (name) loop_name = sanitize_loop_name(*name);
    // Used when no name is given or nothing is left of it after cleaning. The source's old tempo
    // and meter parts are dropped, so "Loop 90 bpm - Groove" contributes just "Groove".
    if (loop_name.empty()) loop_name = sanitize_loop_name(loop_display_name(file_stem_text(name_text(source))));

    fs::path target_folder = loop_folder;
    if (six_eight) {
        std::optional<fs::path> found;
        std::error_code list_ec;
        // Reuses the first direct subfolder whose name has a 6/8 mark. When the listing fails or
        // finds none, the default folder name below carries a mark of its own.
        for (fs::directory_iterator it(loop_folder, list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
            std::error_code type_ec;
            if (it->is_directory(type_ec) && names_six_eight(name_text(it->path()))) {
                found = it->path();
                break;
            }
        }
        target_folder = found ? *found : loop_folder / "Loops 6.8";
    }
    fs::create_directories(target_folder, ec);
    if (!ec && !fs::is_directory(target_folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return Error{"nao consegui criar '" + platform::path_text(target_folder) + "': " + ec.message()};

    // 92.5 in 6/8 with the name "Groove" gives "Loop 92,5 bpm - 6_8 - Groove". The underscore form
    // is needed because a slash cannot be part of a file name.
    const std::string base = "Loop " + bpm_text(bpm) + (six_eight ? " bpm - 6_8 - " : " bpm - ") + loop_name;
    const fs::path target = free_name(target_folder, base, ext);
    if (auto copied = copy_whole(source, target)) return Error{"nao consegui copiar o loop: " + copied.message()};

    std::string reference = platform::path_text(target.lexically_relative(loop_folder));
    std::replace(reference.begin(), reference.end(), '\\', '/');
    return reference;
}

Result<fs::path> resolve_loop_file(const fs::path& loop_folder, std::string_view reference)
{
    const bool rooted = !reference.empty() && (reference.front() == '/' || reference.front() == '\\');
    const bool drive = reference.size() >= 2 && reference[1] == ':' &&
                       ((reference[0] >= 'A' && reference[0] <= 'Z') || (reference[0] >= 'a' && reference[0] <= 'z'));
    // Joining an absolute path to the loop folder would discard the folder, so such references are
    // refused first. Backslashes and drive letters are tested by hand because fs::path does not
    // treat them as roots on every platform.
    if (rooted || drive || fs::path(reference).is_absolute()) return Error{"loop invalido"};
    std::size_t start = 0;
    // start may equal the size after a trailing separator; substr then yields an empty part and
    // the loop ends.
    while (start <= reference.size()) {
        const std::size_t sep = reference.find_first_of("/\\", start);
        const std::string_view part =
            reference.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        // Compares whole parts, so "a/../b.wav" is refused while a name like "a..b.wav" passes.
        if (part == "..") return Error{"loop invalido"};
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    const fs::path full = loop_folder / fs::path(reference);
    std::error_code ec;
    if (!reference.empty() && fs::is_regular_file(full, ec) && !ec) return full;
    return Error{"nao achei o loop '" + std::string(reference) + "'"};
}

std::optional<std::string> loop_row_name(std::string_view row)
{
    if (!row.starts_with(kLoopRowPrefix)) return std::nullopt;
    const std::string_view rest = trim_white_space(row.substr(kLoopRowPrefix.size()));
    // A row with the prefix and nothing but white space after it counts as no loop row.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

}  // namespace tavrilen::library
