/*
 * Names the prepared copies of a song's tracks, with changed key or tempo, and picks the file to
 * play for each track. A copy's name joins the track's identity, its semitones and, when changed,
 * its tempo, so finding a copy means computing its name again. Whether a track follows the song's
 * key depends on its role and on the words in its file name. For a changed tempo, prepared_speed
 * comes first: it checks that the copies exist, which playback_file_for_track does not do for that
 * case.
 */
#include "library/song/prepared.h"

#include <array>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "engine/data_folder.h"
#include "engine/prepare.h"
#include "library/song/file_identity.h"
#include "platform/saturate.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// Compared with words that are already in lower case, without accents and without trailing digits,
// so an entry written as "percussão" or "tom1" would never match.
constexpr std::array<std::string_view, 46> kPercussionWords{
    "bateria", "batera",  "drum",     "drums",     "kick",       "kik",     "bumbo",      "bombo",
    "snare",   "caixa",   "hat",      "hats",      "hihat",      "hh",      "chimbal",    "cymbal",
    "cymbals", "prato",   "pratos",   "overhead",  "overheads",  "oh",      "room",       "rooms",
    "toms",    "perc",    "percs",    "percussion", "percussao", "percussoes", "shaker",  "clap",
    "claps",   "palmas",  "tamborim", "pandeiro",  "conga",      "congas",  "cajon",      "timbal",
    "timbales", "tambourine", "pandeirola", "ride", "crash",     "noise"};

// "+0", "+2", "-3".
std::string semitone_text(std::int8_t s) { return (s >= 0 ? "+" : "") + std::to_string(s); }

// For semitones 2 and factor 0.95 the name is the identity followed by "_+2_x9500.wav"; for -3 at
// normal tempo it ends in "_-3.wav". Changing this format makes existing copies unfindable.
std::string copy_name(const std::string& identity, std::int8_t semitones, double factor)
{
    std::string name = identity + "_" + semitone_text(semitones);
    if (!is_unchanged_tempo(factor)) {
        name += "_x" + std::to_string(platform::saturate_round<std::uint32_t>(factor * 10000.0));
    }
    return name + ".wav";
}

bool exists_as_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The stem as a file name's stem: without its last "." and what follows, except for a name
// without a dot, one whose only dot comes first, and "..".
std::string_view stem_of(std::string_view name)
{
    if (name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Knows lower-case letters only, so the text must be lowered first: "Ã" becomes "ã" and then "a".
char32_t without_accent(char32_t c)
{
    if (c >= U'\u00E0' && c <= U'\u00E4') return U'a';
    if (c == U'\u00E7') return U'c';
    if (c >= U'\u00E8' && c <= U'\u00EB') return U'e';
    if (c >= U'\u00EC' && c <= U'\u00EF') return U'i';
    if (c >= U'\u00F2' && c <= U'\u00F6') return U'o';
    if (c >= U'\u00F9' && c <= U'\u00FC') return U'u';
    return c;
}

bool is_alphanumeric(char32_t c)
{
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

fs::path prepared_cache_folder() { return engine::data_folder() / "tons"; }

// The tolerance lets a speed that arithmetic left a hair away from 1 count as normal, so it gets
// no tempo part in its name.
bool is_unchanged_tempo(double factor) { return std::fabs(factor - 1.0) < 1e-9; }

std::optional<std::string> track_identity(const fs::path& track) { return file_identity_key(track); }

// Gives the place where the copy belongs, whether or not it exists yet; none when the track itself
// has no identity.
std::optional<fs::path> prepared_file_path(const fs::path& track, std::int8_t semitones, double factor)
{
    auto identity = track_identity(track);
    if (!identity) return std::nullopt;
    return prepared_cache_folder() / copy_name(*identity, semitones, factor);
}

// "Caixa_02 Hat3.wav" gives "caixa", "02" and "hat": trailing digits go, but a word made only of
// digits stays.
std::vector<std::string> file_name_words(std::string_view file_name)
{
    const std::string stem = platform::to_utf8_lossy(stem_of(file_name));
    std::string lower;
    // The root locale keeps the result the same under every user language; Turkish rules, for one,
    // would lower "I" to a dotless i that matches no word.
    icu::UnicodeString::fromUTF8(stem).toLower(icu::Locale::getRoot()).toUTF8String(lower);

    std::vector<std::string> words;
    std::string word;
    const auto finish = [&] {
        if (word.empty()) return;
        const auto last = word.find_last_not_of("0123456789");
        if (last != std::string::npos) word.erase(last + 1);
        words.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is cleared before the next word is
        // collected.
        word.clear();
    };
    // next_code_point moves pos forward itself, which is why the loop has no step of its own.
    for (std::size_t pos = 0; pos < lower.size();) {
        const char32_t c = without_accent(platform::next_code_point(lower, pos));
        if (is_alphanumeric(c)) {
            platform::append_utf8(word, c);
        } else {
            finish();
        }
    }
    // The last word has no separator after it and would be lost without this call.
    finish();
    return words;
}

// Whole words have to match, so "hat2.wav" counts as percussion and "that.wav" does not.
bool is_percussion_track(std::string_view file_name)
{
    for (const auto& w : file_name_words(file_name)) {
        for (auto p : kPercussionWords) {
            if (w == p) return true;
        }
    }
    return false;
}

std::int8_t track_semitones(const SongTrack& track, std::int8_t song_transpose)
{
    const bool pitched = track.role.is_vs() && !is_percussion_track(track.file);
    return pitched ? song_transpose : 0;
}

// All or nothing: a single missing copy brings the whole song back to 1.0, so that its tracks
// don't play at different tempos. Percussion needs a copy too, at +0 semitones.
double prepared_speed(const Song& song)
{
    if (is_unchanged_tempo(song.speed)) return 1.0;
    for (const auto& t : song.tracks) {
        auto copy = prepared_file_path(t.path, track_semitones(t, song.transpose), song.speed);
        if (!copy || !exists_as_file(*copy)) return 1.0;
    }
    return song.speed;
}

fs::path playback_file_for_track(const SongTrack& track, std::int8_t transpose, double speed)
{
    const std::int8_t semitones = track_semitones(track, transpose);
    if (!is_unchanged_tempo(speed)) {
        // Returned without looking whether it exists, so a changed speed should be one that
        // prepared_speed gave. A missing key copy, by contrast, falls back to the original track
        // below.
        if (auto copy = prepared_file_path(track.path, semitones, speed)) return *copy;
    } else if (semitones != 0) {
        if (auto copy = prepared_file_path(track.path, semitones, 1.0); copy && exists_as_file(*copy)) return *copy;
    }
    return track.path;
}

// Accepts a copy at any key or tempo, since only the identity before the underscore is compared.
// Once the track is modified its identity changes, and older copies no longer belong to it.
bool is_prepared_version_of(const fs::path& track, const fs::path& candidate)
{
    auto identity = track_identity(track);
    if (!identity) return false;
    if (!engine::paths_equal(candidate.parent_path(), prepared_cache_folder())) return false;
    return platform::path_text(candidate.filename()).starts_with(*identity + "_");
}

}  // namespace tavrilen::library
