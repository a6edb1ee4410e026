// The system check: what can disturb a live show on a Linux machine, each with a verdict, a
// finding and where to change it.
//
// Four items are read. Real-time priority is this process's RLIMIT_RTPRIO (the usual `audio`
// group and limits set-up; root may always). The CPU governor is read per CPU
// (cpu*/cpufreq/scaling_governor: "performance" on every CPU is ok). USB autosuspend comes from
// each device's power/control ("auto" letting the kernel suspend it; without per-device readings
// the usbcore default, -1 meaning off). The JACK buffer and the sample rate come from the
// engine's open outputs; an output the audio layer converts to 44.1 kHz is named with its
// rate and the latency the conversion adds. What cannot be read is "unknown"; the last two items are reminders the
// program cannot measure. Sysfs readings are taken under a root folder so tests can supply
// their own system tree. Nothing is logged, nothing fails.  [host]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/host/reply.h"

namespace tavrilen::library {

/** What was read from the machine.  */
struct EnvReadings {
    std::vector<std::string> governors;   // per CPU, in CPU order; empty when unreadable
    std::optional<bool> usb_autosuspend;  // none when unreadable
    std::optional<int> realtime_limit;    // highest real-time priority allowed; none when unreadable
};

/** One open output of the engine, as the check looks at it.  */
struct EnvOutput {
    std::uint32_t sample_rate = 0;               // the device's own rate
    bool jack = false;                           // opened through a JACK server
    std::optional<std::uint32_t> buffer_frames;  // none: the driver's default
    std::string name;                            // the device's name
    double conversion_ms = 0.0;                  // latency of the conversion to 44.1 kHz; 0: none
};

/** The governors of the CPUs under `root`/sys/devices/system/cpu, in CPU number order; empty
    when none can be read.  [any] */
[[nodiscard]] std::vector<std::string> read_cpu_governors(const std::filesystem::path& root);

/** Whether USB autosuspend is on: from the devices' power/control under `root`/sys/bus/usb
    (any "auto" is on; all readable ones "on" is off), else from usbcore's autosuspend delay
    (negative is off); none when nothing can be read.  [any] */
[[nodiscard]] std::optional<bool> read_usb_autosuspend(const std::filesystem::path& root);

/** The highest real-time priority this process may ask for: 99 for root, else the soft
    RLIMIT_RTPRIO (0: none); none when the limit cannot be read.  [any] */
[[nodiscard]] std::optional<int> read_realtime_limit();

/** The items from the readings and the engine's open outputs (engine order; empty without an
    engine): realtime, power, usb, jack_buffer, rate, exclusive, notifications.  [any] */
[[nodiscard]] std::vector<EnvItem> env_check_items(const EnvReadings& readings, const std::vector<EnvOutput>& outputs);

/** The items read from this machine under `root` ("/" on a real system).  [any] */
[[nodiscard]] std::vector<EnvItem> env_check_items(const std::vector<EnvOutput>& outputs,
                                                   const std::filesystem::path& root = "/");

}  // namespace tavrilen::library
