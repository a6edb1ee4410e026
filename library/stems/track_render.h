// One track file rendered at another key or tempo into a WAV file with the source's channels and
// rate (the dithered writer of audio_file.h), through "<target stem>.parcial" renamed over the
// target when complete. Every render adds the source's frames to a counter shared by the whole
// preparation job:
//   transpose_track_file  key and tempo in one streamed pass through the stretcher layer
//                         (pitched backing tracks, and every key-only render); adds as it reads;
//   retime_track_file     tempo only, with time_stretch on the whole file (percussion, and the
//                         fall-back for click and guide tracks); adds once, before writing;
//   retime_click_file     tempo only, by moving each click (move_clicks); may decline, and then
//                         writes and adds nothing.
// The target always holds exactly stretched_length(source frames, factor) frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/result.h"
#include "platform/stretch/stretcher.h"

namespace tavrilen::library {

/** Key and tempo in one pass. Errors: the reader's, the writer's, the size limit's, and
    "nao consegui gravar '{}': {}" when the rename fails (the complete temporary file stays).  [any] */
[[nodiscard]] Result<void> transpose_track_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                                std::int8_t semitones, double factor, bool vocal,
                                                std::atomic<std::uint64_t>& frames_done,
                                                const platform::StretcherFactory& make_stretcher =
                                                    platform::make_default_stretcher);

/** Tempo only, with the program's own time stretch.  [any] */
[[nodiscard]] Result<void> retime_track_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                             double factor, std::atomic<std::uint64_t>& frames_done);

/** Tempo only, by moving clicks: true when the copy was written, false when the track is not
    made of separate clicks (nothing written, nothing counted).  [any] */
[[nodiscard]] Result<bool> retime_click_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                             double factor, std::atomic<std::uint64_t>& frames_done);

}  // namespace tavrilen::library
