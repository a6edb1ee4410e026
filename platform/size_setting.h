// A size limit that a setting may change: the default in the code, replaced by an environment
// variable holding a whole number of KB or MB ("TAVRILEN_CHART_MAX_KB=2048"). The variable is
// read on first use; a value that is not a whole number of at least 1 keeps the default.  [any]
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace tavrilen::platform {

/** The unit of a setting's value.  */
enum class SizeUnit : std::uint8_t { kb, mb };

class SizeSetting {
public:
    constexpr SizeSetting(std::string_view variable, std::uint64_t default_bytes, SizeUnit unit)
        : variable_(variable), default_(default_bytes), unit_(unit)
    {
    }
    SizeSetting(const SizeSetting&) = delete;
    SizeSetting& operator=(const SizeSetting&) = delete;

    /** The limit in bytes.  [any] */
    [[nodiscard]] std::uint64_t bytes() const;

    /** Replaces the limit for the rest of the process (tests, benchmarks).  [any] */
    void set(std::uint64_t bytes) { cell_.store(std::min(bytes, kUnread - 1), std::memory_order_relaxed); }

    [[nodiscard]] std::string_view variable() const { return variable_; }
    [[nodiscard]] std::uint64_t default_bytes() const { return default_; }

private:
    std::string_view variable_;
    std::uint64_t default_;
    SizeUnit unit_;
    static constexpr std::uint64_t kUnread = UINT64_MAX;
    mutable std::atomic<std::uint64_t> cell_{kUnread};  // until the setting is first read
};

}  // namespace tavrilen::platform
