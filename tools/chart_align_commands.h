// The chart-alignment commands of tavrilen-chart. Each prints one compact JSON line per answer
// on standard output, or `err <text>` for input it cannot read (exit status 1).
//
//   align CHART INPUT.json   the named spans [{"start_bar","bars","name"},...] or null
//   runs CHART INPUT.json    the merged lyric runs [{"table","block","kind","first_word",
//                            "first_bar","last_matched","last_matched_bar","matched","merged",
//                            "last_table","first_pos","last_pos"},...]
//   equalize                 stdin {"starts","ends","keys"} -> {"starts","ends"}
//   alike                    one "CHART_WORD HEARD_WORD" per stdin line -> true / false
//
// INPUT.json is {"n":N,"words":[[...],...],"voiced":[...],"harmony":null|[[12 numbers],...]}.
// DEBUG_CHART and DEBUG_PATH send the traces to standard error.
#pragma once

#include <optional>

namespace tavrilen::tools {

/** Runs argv[1] when it is one of the commands above; none otherwise.  */
[[nodiscard]] std::optional<int> run_chart_align_command(int argc, char** argv);

}  // namespace tavrilen::tools
