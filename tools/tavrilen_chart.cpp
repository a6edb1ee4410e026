// tavrilen-chart: chord charts from the command line, one compact JSON line per answer.
//
//   tavrilen-chart align CHART INPUT.json | runs CHART INPUT.json | equalize | alike
//                  (see tools/chart_align_commands.h)
#include <cstdio>

#include "tools/chart_align_commands.h"

int main(int argc, char** argv)
{
    if (auto status = tavrilen::tools::run_chart_align_command(argc, argv)) return *status;
    std::fputs("err uso: tavrilen-chart align CIFRA ENTRADA.json | runs CIFRA ENTRADA.json | equalize | alike\n", stdout);
    return 1;
}
