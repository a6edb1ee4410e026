// Devices that run at their own rate: a host over another host that meets a device where it is.
//
// A JACK or PipeWire server at 48 kHz, or an ALSA PCM fixed at 96 kHz, offers nothing at the
// project's 44,100 Hz. Over such a device the converting host offers, after the device's own
// ranges, one more range per channel count at kConvertedRate (rate_converter.h), F32, whose
// `device_rate` names the rate the device really runs at (48000 before 96000 before 88200,
// the first the device offers). A device that offers 44,100 Hz in any configuration is listed
// as it is, and so is one that offers none of those rates: nothing is converted that need
// not be, and what cannot be converted fails as before.
//
// A stream built with StreamConfig::device_rate set is built on the inner host at that rate,
// in the device's best format for the channel count (F32, I32, I24, I16), with the buffer size
// asked (device frames). Its callback is wrapped:
//   - output: for each device buffer of N frames the caller's callback fills the number of
//     44.1 kHz frames the converter needs for exactly N device frames (117 or 118 for 128 at
//     48 kHz), and the converter writes the device buffer; playback_ns is moved on by the
//     conversion's delay and phase, so it still says when the callback's first frame sounds;
//   - input: each device buffer goes through the converter, and the callback receives the
//     44.1 kHz frames it completes (none for a buffer too short to complete one), capture_ns
//     moved back the same way.
// Both are allocation-free; the converter is made when the stream is built. The stream's
// config() says the rate asked as sample_rate and the device's as device_rate; its errors and
// counters are the inner stream's. Any other call goes to the inner host unchanged.
//
// make_system_host puts this host over JACK and ALSA; the virtual host is left as it is.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio/audio_host.h"

namespace tavrilen::audio {

/** `ranges` with the converted ranges added as the file comment says.  [any] */
[[nodiscard]] std::vector<ConfigRange> with_converted_ranges(std::vector<ConfigRange> ranges);

/** The converting host over `inner`.  [any] */
[[nodiscard]] std::shared_ptr<AudioHost> make_converting_host(std::shared_ptr<AudioHost> inner);

}  // namespace tavrilen::audio
