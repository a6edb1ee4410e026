/*
 * Plays both devices of a two-interface setup in virtual time and measures how well the feeder
 * holds its latency target. Each turn of the loop takes whichever callback is due first, sets the
 * manual clock to its time, and either drains a block through the slave callback or pushes a sine
 * block into the feeder. Once the feeder is primed, the fill found before each push is compared
 * with the target and averaged over windows of about a second, and the report is built from those
 * averages.
 */
#include "engine/testing/slave_simulation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavrilen::engine::testing {

SimulationReport simulate_second_interface(const SimulationSetup& setup)
{
    const std::uint32_t rate = 44100;
    auto clock = std::make_shared<ManualClock>();
    auto status = std::make_shared<SlaveStatus>();
    SlaveFeederSettings settings;
    settings.sample_rate = rate;
    settings.rate = rate;
    settings.channels = setup.channels;
    settings.latency_target = slave_latency_target(rate, setup.buffer_ms, setup.buffer_ms);
    auto parts = new_slave_feeder(settings, clock, status);
    SlaveFeeder& feeder = *parts->feeder;
    SlaveCallback& callback = *parts->callback;
    feeder.prefill_silence(settings.latency_target);

    const double main_period = setup.main_block / static_cast<double>(rate);
    // A positive ppm shortens the period: at 100 ppm the second device takes 44104.41 frames per
    // virtual second while 44100 are pushed.
    const double slave_period = setup.slave_block / (rate * (1.0 + setup.ppm * 1e-6));
    std::vector<float> block(std::size_t{setup.main_block} * setup.channels);
    std::vector<float> out(std::size_t{setup.slave_block} * setup.channels);
    std::uint64_t main_blocks = 0;
    std::uint64_t slave_blocks = 0;
    double phase = 0.0;

    SimulationReport report;
    std::uint64_t underruns_at_priming = 0;
    bool primed_seen = false;
    // The loop regulates the fill seen as a block arrives; it is averaged per second of virtual
    // time, and so is the reported correction.
    double second_start = 0.0;
    double error_sum = 0.0;
    double ppm_sum = 0.0;
    std::uint64_t count = 0;
    double last_outside = 0.0;
    double tail_error = 0.0;
    double tail_ppm = 0.0;
    std::uint64_t tail_count = 0;
    for (;;) {
        // Times come from the block counts rather than a running sum, so rounding errors do not
        // pile up over a long run.
        const double t_main = static_cast<double>(main_blocks) * main_period;
        const double t_slave = static_cast<double>(slave_blocks) * slave_period;
        const double now = std::min(t_main, t_slave);
        if (now > setup.seconds) break;
        clock->set(now);
        // The slave goes first on a tie, so at time 0 it is called with only the prefilled silence
        // queued.
        if (t_slave <= t_main) {
            callback.slave_callback(out);
            ++slave_blocks;
            continue;
        }
        if (primed_seen) {
            const auto consumed = status->read_consumed();
            // The consumed count is carried forward from its own time to now at the nominal rate;
            // otherwise the fill would jump with the way the two callbacks interleave.
            const double fill = static_cast<double>(feeder.frames_written()) -
                                (static_cast<double>(consumed->frames) +
                                 (now - consumed->time_s) * rate);
            const double error = fill - feeder.latency_target();
            error_sum += error;
            ppm_sum += status->correction_ppm.load();
            ++count;
            // A window closes at the first block a second or more after its start: with 30 ms
            // blocks that is 34 blocks, or 1.02 s.
            if (now - second_start >= 1.0) {
                const double mean = error_sum / static_cast<double>(count);
                // Each window outside the band overwrites this, so it ends as the time of the last
                // one, or 0 if there was none.
                if (std::fabs(mean) > 32.0) last_outside = now;
                if (now > setup.seconds / 2) {
                    report.max_fill_error_last_half =
                        std::max(report.max_fill_error_last_half, std::fabs(mean));
                }
                if (now > setup.seconds - 10.0) {
                    tail_error += mean;
                    tail_ppm += ppm_sum / static_cast<double>(count);
                    ++tail_count;
                }
                second_start = now;
                error_sum = ppm_sum = 0.0;
                count = 0;
            }
        }
        for (std::size_t i = 0; i < setup.main_block; ++i) {
            const auto x = static_cast<float>(0.25 * std::sin(phase));
            phase += 2.0 * 3.141592653589793 * 440.0 / rate;
            for (std::uint32_t c = 0; c < setup.channels; ++c) block[i * setup.channels + c] = x;
        }
        feeder.push_block(block);
        ++main_blocks;
        if (!primed_seen && feeder.is_primed()) {
            primed_seen = true;
            underruns_at_priming = status->underruns.load();
            second_start = now;
        }
    }
    // When no window closed in the last 10 s, both averages are reported as 0.
    report.final_fill_error = tail_count > 0 ? tail_error / static_cast<double>(tail_count) : 0;
    report.reported_ppm = tail_count > 0 ? tail_ppm / static_cast<double>(tail_count) : 0;
    report.underruns_total = status->underruns.load();
    report.underruns_after_priming = report.underruns_total - underruns_at_priming;
    report.settling_s = last_outside;
    report.priming_offset = status->priming_offset.load();
    return report;
}

}  // namespace tavrilen::engine::testing
