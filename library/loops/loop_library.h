// The loop library: one folder inside the songs folder whose MP3 and WAV files are loops played
// between songs or as setlist rows. Nothing is stored about a loop but its file: the file name
// carries the tempo ("Loop 90 bpm - ...") and, for 6/8, a meter mark ("6_8", "6.8", ...).
//
// A loop's identity is its file reference: the path relative to the loop folder with "/" as the
// separator, kept exactly as the listing or the import produced it. A setlist row "Loop: <ref>"
// plays that file. Everything here is a plain function without state; the host calls it on its
// own thread and keeps the sorted list.
//
//   bpm_from_name     'Loop 92,5 bpm - Pad' -> 92.5    'Loops 95 - Pad' -> 95    'Pad 120' -> none
//   loop_display_name 'Loop 120 bpm - Pad Suave @autor' -> 'Pad Suave'
//   loop_title        'Loops 6.8/Loop 120 bpm - Pad.mp3' -> '⟳ Pad (120 BPM · 6/8)'
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/loops/loop_item.h"
#include "platform/result.h"

namespace tavrilen::library {

inline constexpr std::string_view kLoopRowPrefix = "Loop: ";

/** The loop folder: the songs folder's first sub-folder named "loops" in any ASCII letter case,
    in listing order, else the songs folder joined with "LOOPS" (which need not exist).  [any] */
[[nodiscard]] std::filesystem::path loops_folder(const std::filesystem::path& songs_folder);

/** Every loop under the folder (three levels of sub-folders at most, names beginning with "."
    skipped), sorted by tempo (none last), then by folded natural order of the names. Never
    fails: folders that cannot be listed are skipped.  [any] */
[[nodiscard]] std::vector<LoopItem> list_loops(const std::filesystem::path& loop_folder);

/** Appends the loops found under `folder` (itself at `depth` below the loop folder).  [any] */
void scan_loops(const std::filesystem::path& loop_folder, const std::filesystem::path& folder,
                std::vector<LoopItem>& out, int depth);

/** Copies a loop file unchanged into the library under a name carrying its tempo and meter;
    returns the new file reference. Errors, in this order: "BPM invalido (use de 20 a 300)",
    "escolha um arquivo MP3 ou WAV", "nao consegui criar '{}': {}", "nao consegui copiar o loop:
    {}".  [any] */
[[nodiscard]] Result<std::string> import_loop(const std::filesystem::path& loop_folder,
                                              const std::filesystem::path& source,
                                              const std::optional<std::string>& name, double bpm,
                                              bool six_eight);

/** The full path of a loop file: "loop invalido" for a reference that would leave the loop
    folder, "nao achei o loop '{}'" when it is not a regular file there.  [any] */
[[nodiscard]] Result<std::filesystem::path> resolve_loop_file(const std::filesystem::path& loop_folder,
                                                              std::string_view reference);

/** The loop file reference of a setlist row "Loop: <ref>" (trimmed, not empty); none for any
    other row.  [any] */
[[nodiscard]] std::optional<std::string> loop_row_name(std::string_view row);

/** "⟳ " + display name + " (120 BPM · 6/8)" (the parts that apply, or no parentheses).  [any] */
[[nodiscard]] std::string loop_title(std::string_view reference);

/** The name a loop file's stem shows once its tags and credits are removed.  [any] */
[[nodiscard]] std::string loop_display_name(std::string_view stem);

/** A tempo of 20 to 300 read from a name: a number followed by "bpm", else the first number
    after "loop"/"loops"; none otherwise.  [any] */
[[nodiscard]] std::optional<double> bpm_from_name(std::string_view text);

/** Whether the text carries a 6/8 mark ("6_8", "6/8", "6.8", "6x8", "6-8", any case).  [any] */
[[nodiscard]] bool names_six_eight(std::string_view text);

/** "120" within 0.01 of a whole number, else one decimal with a comma ("92,5").  [any] */
[[nodiscard]] std::string bpm_text(double bpm);

/** Whether the file name's extension is "mp3" or "wav" in any ASCII case.  [any] */
[[nodiscard]] bool is_loop_audio_file(const std::filesystem::path& path);

/** Quotes, * / : < > ? \ | and control characters become "_"; the result is trimmed.  [any] */
[[nodiscard]] std::string sanitize_loop_name(std::string_view text);

/** The file name's stem: cut at its last "." unless that is its first character.  [any] */
[[nodiscard]] std::string file_stem_text(std::string_view file_name);

}  // namespace tavrilen::library
