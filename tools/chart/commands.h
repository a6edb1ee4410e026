// The commands of tavrilen-chart, each in the source file of its group; tavrilen_chart.cpp
// dispatches through its table.
#pragma once

#include <string>
#include <vector>

namespace tavrilen::tools::chart {

/** One command: its arguments after the command name; answers the exit status.  */
using Command = int (*)(const std::vector<std::string>& args);

// The chart fetch: link check, hand-back decoding and the fetch window.
int cmd_check(const std::vector<std::string>& args);
int cmd_decode(const std::vector<std::string>& args);
int cmd_fetch(const std::vector<std::string>& args);

// The lyric mapping and its stages (map_commands.cpp).
int cmd_guesses(const std::vector<std::string>& args);
int cmd_grid(const std::vector<std::string>& args);
int cmd_place(const std::vector<std::string>& args);
int cmd_order(const std::vector<std::string>& args);
int cmd_map(const std::vector<std::string>& args);

}  // namespace tavrilen::tools::chart
