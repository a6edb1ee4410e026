// A closed-loop simulation of the second-interface feeder on a virtual clock: the main device
// pushes blocks at the nominal rate, the second device drains at a rate off by `ppm`, both
// started together after the engine's prefill, as start_engine does.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/slave.h"

namespace tavrilen::engine::testing {

/** An engine clock the test sets by hand.  */
class ManualClock final : public EngineClock {
public:
    [[nodiscard]] double now_s() const noexcept override { return now_.load(); }
    void set(double s) noexcept { now_.store(s); }

private:
    std::atomic<double> now_{0.0};
};

struct SimulationSetup {
    double ppm = 0.0;                  // second device's clock error
    double seconds = 90.0;             // virtual time simulated
    std::uint32_t channels = 1;
    std::uint32_t main_block = 1323;   // frames per main callback
    std::uint32_t slave_block = 1323;  // frames per second-device callback
    std::uint32_t buffer_ms = 30;      // both interfaces
};

struct SimulationReport {
    std::uint64_t underruns_after_priming = 0;
    std::uint64_t underruns_total = 0;
    // The fill as each main block arrives, against the target, in frames, averaged per second.
    double final_fill_error = 0.0;          // over the last 10 s
    double max_fill_error_last_half = 0.0;  // largest 1-s average in the second half
    double reported_ppm = 0.0;              // the feeder's correction, over the last 10 s
    double settling_s = 0.0;  // after this the 1-s averages stay within 32 frames of the target
    std::int64_t priming_offset = 0;
};

[[nodiscard]] SimulationReport simulate_second_interface(const SimulationSetup& setup);

}  // namespace tavrilen::engine::testing
