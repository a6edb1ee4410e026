// tavrilen-chart voiced, tracks and listen: the lyric listening job and its pieces.
//
//   voiced                 stdin {"rate","samples":[...],"segments":[{"frame","text"}]}: the kept
//                          segments, [{"frame","text"}...]
//   tracks NAME...         {"vocal":NAME|null,"harmonic":[the names the harmonic rule keeps]}
//   listen (--model F | --fake RUNS) CHART INPUT.json
//                          INPUT {"grid","n","tracks":[paths, relative to INPUT's folder]}: one
//                          line `progress <percent> <stage>` per change; with --fake, a line
//                          `fake {"states","runs":[{"samples","language","initial_prompt",
//                          "token_timestamps","max_len","split_on_word"}]}`; then
//                          `ok [{"label","name","start_bar","bars"}...]` or `err <text>`
#pragma once

#include <string>
#include <vector>

namespace tavrilen::tools::chart {

int cmd_voiced(const std::vector<std::string>& args);
int cmd_tracks(const std::vector<std::string>& args);
int cmd_listen(const std::vector<std::string>& args);

}  // namespace tavrilen::tools::chart
