// What the loaded song's waveform is drawn from: the backing-track files, the arranged plan's
// segments of those files in play order and the section marks on the played timeline. The host
// builds it (the `wave_source` reply); the waveform peaks read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bus.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::library {

/** Where the played timeline enters a section.  */
struct WaveMark {
    double at_s = 0.0;
    std::uint32_t section = 0;
    std::string name;
    friend bool operator==(const WaveMark&, const WaveMark&) = default;
};

/** What the loaded song's waveform is drawn from.  */
struct WaveSource {
    std::vector<std::filesystem::path> paths;   // written as text; not valid UTF-8 fails the reply
    std::vector<engine::PlanSegment> segments;  // the playback plan, written as [start, end]
    std::vector<WaveMark> marks;
    friend bool operator==(const WaveSource&, const WaveSource&) = default;
};

/** Reads the JSON form of a wave source ({"paths": [...], "segments": [[start, end], ...],
    "marks": [{"at_s", "section", "name"}, ...]}), or null for none. Errors are the JSON
    readers' texts after "fonte da forma de onda invalida".  [any] */
[[nodiscard]] Result<std::optional<WaveSource>> wave_source_from_json(const json::Value& value);

}  // namespace tavrilen::library
