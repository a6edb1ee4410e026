// Reading a command's argument object, with the shell's error texts:
//
//   missing key   "command waveform missing required key bins"
//   bad value     "invalid args `bins` for command `waveform`: invalid type: floating point
//                  `600.5`, expected u64"
//
// An argument object that is not a JSON object has no keys. Keys are camelCase as the page
// sends them.  [any]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app {

class Args {
public:
    Args(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

    /** The value of a key, or null when absent.  */
    [[nodiscard]] const json::Value* find(std::string_view key) const;

    [[nodiscard]] Result<bool> boolean(std::string_view key) const;
    [[nodiscard]] Result<std::string> text(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t> u64(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> texts(std::string_view key) const;
    /** Absent or null: none.  */
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;

    [[nodiscard]] Error missing(std::string_view key) const;
    [[nodiscard]] Error invalid(std::string_view key, const Error& decoder) const;

private:
    template <class Reader>
    auto read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json::Value&>()));

    std::string_view command_;
    const json::Value& args_;
};

}  // namespace tavrilen::app
