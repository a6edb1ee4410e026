// The system check: five things that can disturb a live show, each with a verdict, a finding and
// where to change it.
//
// Two items are read from the machine. On Linux the power plan is the CPU frequency governor
// (cpu*/cpufreq/scaling_governor: "performance" on every CPU is the high-performance plan) and
// USB selective suspend is USB autosuspend (each device's power/control, "auto" letting the
// kernel suspend it; without per-device readings the usbcore default, -1 meaning off). What
// cannot be read is "unknown". The sample rates come from the engine's open outputs; the last
// two items are reminders the program cannot measure. Readings are taken under a root folder so
// tests can supply their own system tree. Nothing is logged, nothing fails.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/host/reply.h"

namespace tavrilen::library {

/** The governors of the CPUs under `root`/sys/devices/system/cpu, in CPU number order; empty
    when none can be read.  [any] */
[[nodiscard]] std::vector<std::string> read_cpu_governors(const std::filesystem::path& root);

/** Whether USB autosuspend is on: from the devices' power/control under `root`/sys/bus/usb
    (any "auto" is on; all readable ones "on" is off), else from usbcore's autosuspend delay
    (negative is off); none when nothing can be read.  [any] */
[[nodiscard]] std::optional<bool> read_usb_autosuspend(const std::filesystem::path& root);

/** The five items from the readings and the open outputs' rates (engine order; empty without an
    engine).  [any] */
[[nodiscard]] std::vector<EnvItem> env_check_items(const std::vector<std::string>& governors,
                                                   std::optional<bool> usb_autosuspend,
                                                   const std::vector<std::uint32_t>& output_rates);

/** The items read from the machine under `root` ("/" on a real system).  [any] */
[[nodiscard]] std::vector<EnvItem> env_check_items(const std::vector<std::uint32_t>& output_rates,
                                                   const std::filesystem::path& root = "/");

}  // namespace tavrilen::library
