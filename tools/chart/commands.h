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

}  // namespace tavrilen::tools::chart
