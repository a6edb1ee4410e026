// Waveform peaks of the played timeline: the per-file work (an envelope of 20 ms block peaks
// summed over the song's backing-track files) is cached process-wide, keyed by the files and
// their last-write times; the layout on the timeline (the arranged plan's segments) and the bin
// count are applied afresh on every call.
//
// A miss decodes the song's files on up to eight threads of its own, each file's block peaks
// taken while it is decoded (the decoded files are never held whole); the files are added in
// path order, so the result does not depend on the threads.
//
// Threads: any (the `waveform` command runs on the blocking pool, several at once). The cache
// lock is held only to look up or store an envelope, never while files are decoded; two calls
// with the same key may both decode and store equal envelopes. The cache holds at most 17
// entries: a store that finds more than 16 empties it first.
#pragma once

#include <cstdint>
#include <vector>

#include "library/analysis/wave_source.h"
#include "platform/result.h"

namespace tavrilen::library {

struct Waveform {
    std::vector<float> peaks;     // exactly `bins` values in 0..1
    std::vector<WaveMark> marks;  // the source's marks, unchanged
    friend bool operator==(const Waveform&, const Waveform&) = default;
};

/** The timeline's peaks in `bins` bins, normalised so that the loudest is 1 (square-root
    scale), and the source's marks. Fails with the reader's error (as read_mono gives it) for the
    first file that cannot be decoded; the cache is then unchanged.  [any] */
[[nodiscard]] Result<Waveform> waveform_peaks(const WaveSource& source, std::uint64_t bins);

namespace detail {
/** Empties the envelope cache, for tests that count on its state.  [any] */
void reset_waveform_cache();
}  // namespace detail

}  // namespace tavrilen::library
