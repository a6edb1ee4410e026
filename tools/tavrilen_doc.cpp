// tavrilen-doc: reads the library's documents the way the program does and prints what it sees.
//
//   tavrilen-doc song FILE          song.json FILE (or a song folder) as the program would write
//                                   it back; a missing file prints the defaults
//   tavrilen-doc config FILE        config.json FILE as the program would write it back; a
//                                   missing file prints the defaults (nothing is copied aside)
//   tavrilen-doc library ROOT       the scanned songs folder as JSON: songs with their tracks,
//                                   roles, warnings and ids (a missing id file is created, as the
//                                   program does)
//   tavrilen-doc setlists DIR       the loadable setlists of DIR, by name, with their content
//   tavrilen-doc plan FOLDER [ARR]  the arranged play plan of a song folder (its active
//                                   arrangement, or the one named ARR): segments, tracks, cues
//
// Documents go to standard output byte for byte as they would be written (no line break added);
// the other reports are pretty JSON. A read error prints its text and exits with status 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "library/song/app_config.h"
#include "library/song/arranged.h"
#include "library/song/doc_files.h"
#include "library/song/setlist.h"
#include "library/song/setlist_json.h"
#include "library/song/song_config.h"
#include "library/song/song_config_json.h"
#include "library/song/song_library.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace {

using namespace tavrilen;
using namespace tavrilen::library;
namespace fs = std::filesystem;

// Writes by size rather than up to a terminator, so a document comes out byte for byte, with no
// line break added. Handing the status back lets a command end with a single return of its output
// and exit status.
int print(std::string_view text, int status = 0)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    return status;
}

// Error texts go to standard output like the reports, so only exit status 1 tells the two apart. A
// wrong command line is different: it goes to standard error with status 2.
int fail(const Error& e) { return print(e.message() + "\n", 1); }

// The error_code form does not throw, and it answers false when the lookup itself fails. A path
// that cannot be examined therefore counts as missing, and the caller goes on with the defaults.
bool is_present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

int song_command(const fs::path& arg)
{
    std::error_code ec;
    // The folder is resolved before the presence test, so a song folder without its document
    // prints the defaults just as a missing file does.
    const fs::path file = fs::is_directory(arg, ec) ? arg / kSongDocumentName : arg;
    if (!is_present(file)) return print(song_config_text(SongConfig{}));
    auto bytes = read_song_document(file);
    if (!bytes) return fail(std::move(bytes).error());
    auto cfg = parse_song_config(*bytes, platform::path_text(file));
    if (!cfg) return fail(cfg.error());
    return print(song_config_text(*cfg));
}

int config_command(const fs::path& file)
{
    // Starts as the defaults and is replaced only after a successful parse, so a missing file and
    // a present one share the writing path below.
    AppConfig cfg;
    if (is_present(file)) {
        auto parsed = parse_config(file);
        if (!parsed) return fail(parsed.error());
        cfg = std::move(parsed).value();
    }
    // Unlike the song document, turning the settings into text can itself fail, so this result is
    // checked before printing.
    auto text = config_text(cfg);
    if (!text) return fail(text.error());
    return print(*text);
}

// Must be called inside an open object, since it writes a key and then its array. An empty list
// still gives the key with an empty array, so readers of the report always find the field.
void write_texts(json::TextWriter& w, std::string_view key, const std::vector<std::string>& texts)
{
    w.key(key);
    w.begin_array();
    for (const auto& t : texts) w.string(t);
    w.end_array();
}

std::string_view kind_name(engine::StripKind k)
{
    switch (k) {
    case engine::StripKind::Click: return "click";
    case engine::StripKind::Guide: return "guide";
    // Leaves the switch for the return after it, so a value outside the enumerators also gets a
    // name and the function never ends without returning.
    case engine::StripKind::Vs: break;
    }
    return "vs";
}

int library_command(const fs::path& root)
{
    // The scan uses the built-in role words, not those of a config file, so the detected roles
    // depend only on the folder given.
    auto lib = load_library(root, default_role_rules());
    if (!lib) return fail(lib.error());
    std::string out;
    // The writer appends to out as the calls are made, so out must outlive it and is complete only
    // after the last end_object. Each begin needs its matching end on every path, the loops
    // included.
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    w.str_field("root", platform::path_text(lib->root));
    w.key("songs");
    w.begin_array();
    for (const Song& s : lib->songs) {
        w.begin_object();
        w.str_field("name", s.name);
        w.str_field("id", song_id(s.folder));
        w.str_field("folder", platform::path_text(s.folder));
        w.key("tracks");
        w.begin_array();
        for (const SongTrack& t : s.tracks) {
            w.begin_object();
            w.str_field("file", t.file);
            // A role is written as a value, not a field, so the key has to come directly before
            // it. The same pairing holds for the two roles below.
            w.key("role");
            write_track_role(w, t.role);
            w.key("detected_role");
            write_track_role(w, t.detected_role);
            w.key("stored_role");
            write_optional_track_role(w, t.stored_role);
            w.bool_field("ambiguous", t.ambiguous);
            w.f32_field("volume", t.volume);
            w.f32_field("pan", t.pan);
            w.bool_field("mute", t.mute);
            w.bool_field("solo", t.solo);
            w.end_object();
        }
        w.end_array();
        w.f64_field("speed", s.speed);
        w.i64_field("transpose", s.transpose);
        w.u64_field("click_sub", s.click_sub);
        w.f32_field("vs_master", s.vs_master);
        // Sections and arrangements appear only as counts here; the plan command is the one that
        // lists an arrangement's segments.
        w.u64_field("sections", s.map.sections.size());
        w.u64_field("arrangements", s.map.arrangements.size());
        write_texts(w, "warnings", s.warnings);
        w.end_object();
    }
    w.end_array();
    // These are the warnings of the scan as a whole, while the array of the same name inside a
    // song holds that song's own.
    write_texts(w, "warnings", lib->warnings);
    write_texts(w, "empty_folders", lib->empty_folders);
    w.end_object();
    return print(out + "\n");
}

int setlists_command(const fs::path& dir)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_array();
    for (const SetlistFile& f : list_setlists(dir)) {
        w.begin_object();
        w.str_field("name", f.name);
        w.str_field("path", platform::path_text(f.path));
        w.key("setlist");
        if (auto s = load_setlist(f.path)) {
            write_setlist(w, *s);
        } else {
            // A file that is listed but fails to load keeps its entry with a null setlist. One bad
            // file neither hides the others nor changes the exit status, and its error text is not
            // printed.
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    return print(out + "\n");
}

int plan_command(const fs::path& folder, const char* arrangement)
{
    auto files = list_audio_files(folder);
    if (!files) return fail(files.error());
    std::vector<std::string> warnings;
    // A song document that cannot be read does not stop the plan: the error becomes a warning in
    // the report and the song is built from default settings. Failing to list the audio files,
    // above, does end the command.
    auto cfg = read_song_config(folder);
    if (!cfg) warnings.push_back(cfg.error().message() + ". Usando os ajustes padrao.");
    // The song is named after the last path component, which is empty for a path ending in a
    // slash. Trimming turns "songs/Alpha/" into "songs/Alpha" and so gives "Alpha"; the size test
    // keeps the root "/" from becoming empty.
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string name = platform::path_text(fs::path(text).filename());
    Song song = build_song(SongFolder{name, folder, *files}, default_role_rules(), cfg ? *cfg : SongConfig{});
    if (arrangement != nullptr) {
        const auto& list = song.map.arrangements;
        // Names must match exactly, letter case included, and the first match wins if two
        // arrangements share a name.
        auto it = std::find_if(list.begin(), list.end(), [&](const Arrangement& a) { return a.name == arrangement; });
        if (it == list.end()) return fail(Error{"o arranjo '" + std::string(arrangement) + "' nao existe"});
        // The active arrangement is an index into the list, so choosing the third one stores 2.
        // Only this in-memory song changes; this command does not write the choice back.
        song.map.active = static_cast<std::uint64_t>(it - list.begin());
    }
    // The plan takes the sample rate of the song's grid and falls back to 44100 for a song without
    // one.
    const std::uint32_t rate = song.map.grid ? song.map.grid->sample_rate : 44100;
    auto plan = build_arranged_plan(song, Lang::Pt, rate);
    if (!plan) return fail(plan.error());

    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    w.str_field("song", song.name);
    // Two levels are tested: an error was handled above, while an empty plan is a valid answer. It
    // gives a null arrangement and the warnings gathered so far, with status 0.
    if (!*plan) {
        w.null_field("arrangement");
        write_texts(w, "warnings", warnings);
        w.end_object();
        return print(out + "\n");
    }
    const ArrangedPlan& p = **plan;
    w.str_field("arrangement", song.map.arrangements[song.map.active].name);
    w.f64_field("speed", p.speed);
    w.u64_field("length", p.length);
    w.key("segments");
    w.begin_array();
    for (const TimelineEntry& e : p.timeline.entries) {
        w.begin_object();
        w.u64_field("start", e.start);
        w.u64_field("end", e.end);
        w.u64_field("at", e.at);
        w.u64_field("section", e.section);
        // An entry carries only the section id, so the name is looked up in the plan's own map. If
        // no section has that id, the name field is left out and the entry is still written.
        for (const Section& s : p.map.sections) {
            if (s.id == e.section) {
                w.str_field("name", s.name);
                break;
            }
        }
        w.bool_field("hold", e.hold);
        w.end_object();
    }
    w.end_array();
    w.key("tracks");
    w.begin_array();
    for (const PlayTrack& t : p.tracks) {
        w.begin_object();
        w.str_field("path", platform::path_text(t.path));
        w.str_field("kind", kind_name(t.kind));
        w.end_object();
    }
    w.end_array();
    w.bool_field("dynamic_guide", p.dynamic_guide);
    w.key("cues");
    w.begin_array();
    // The array is written even for a plan without cues, so its absence and an empty list look the
    // same. A cue without a clip counts as 0 samples.
    if (p.cues) {
        for (const PlacedCue& c : *p.cues) {
            w.begin_object();
            w.u64_field("frame", c.frame);
            w.u64_field("samples", c.clip ? c.clip->size() : 0);
            w.end_object();
        }
    }
    w.end_array();
    // Joined only now so that one array holds both, with the warning about the song document ahead
    // of those from the plan.
    warnings.insert(warnings.end(), p.warnings.begin(), p.warnings.end());
    write_texts(w, "warnings", warnings);
    w.end_object();
    return print(out + "\n");
}

int usage()
{
    std::fputs("usage: tavrilen-doc song FILE | config FILE | library ROOT | setlists DIR | plan FOLDER [ARRANGEMENT]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Guarantees that argv[1] and argv[2] exist before they are read below.
    if (argc < 3) return usage();
    const std::string_view command = argv[1];
    const fs::path arg = argv[2];
    if (command == "song" && argc == 3) return song_command(arg);
    if (command == "config" && argc == 3) return config_command(arg);
    if (command == "library" && argc == 3) return library_command(arg);
    if (command == "setlists" && argc == 3) return setlists_command(arg);
    // With 3 or 4 arguments possible here, argv[3] is read only when there are 4; otherwise the
    // null pointer means the arrangement stored as active. Extra arguments on any command fall
    // through to the usage text.
    if (command == "plan" && argc <= 4) return plan_command(arg, argc == 4 ? argv[3] : nullptr);
    return usage();
}
