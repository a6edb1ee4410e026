// One loop of the loop library, as listed from the loop folder.
#pragma once

#include <optional>
#include <string>

namespace tavrilen::library {

struct LoopItem {
    std::string file;           // path relative to the loop folder, "/" as separator; its identity
    std::string name;           // display name
    std::optional<double> bpm;  // the tempo the file name gives; none when it gives none
    std::string meter;          // "6/8" or "4/4"
    friend bool operator==(const LoopItem&, const LoopItem&) = default;
};

}  // namespace tavrilen::library
