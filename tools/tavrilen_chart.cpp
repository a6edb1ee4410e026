// tavrilen-chart: chord-chart services from the command line, one output line per input line
// (or per URL).
//
//   tavrilen-chart check --domain D       stdin: one JSON string per line (a pasted link);
//                                          prints "ok" or "err <text>"
//   tavrilen-chart decode                 stdin: one hand-back fragment per line; prints
//                                          ["title","text"]
//   tavrilen-chart fetch --domain D [--wait-s N] [--ignore-tls-errors] URL...
//                                          needs a display; per URL "window cifra-<n>" when the
//                                          window is built, then "ok <JSON array>" or "err <text>"
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/chart/commands.h"

namespace {

using namespace tavrilen::tools::chart;

struct Entry {
    std::string_view name;
    Command run;
};

constexpr Entry kCommands[] = {
    {"check", &cmd_check},
    {"decode", &cmd_decode},
    {"fetch", &cmd_fetch},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2) {
        const std::string_view name = argv[1];
        for (const Entry& e : kCommands) {
            if (e.name == name) return e.run(std::vector<std::string>(argv + 2, argv + argc));
        }
    }
    std::fputs("uso: tavrilen-chart <comando> [...]; comandos:", stderr);
    for (const Entry& e : kCommands) std::fprintf(stderr, " %.*s", static_cast<int>(e.name.size()), e.name.data());
    std::fputs("\n", stderr);
    return 2;
}
