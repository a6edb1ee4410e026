/*
 * Parses the environment variable on the first call and keeps the byte count in an atomic cell, so
 * later calls are one relaxed load.
 */
#include "platform/size_setting.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tavrilen::platform {

std::uint64_t SizeSetting::bytes() const
{
    if (const std::uint64_t set = cell_.load(std::memory_order_relaxed); set != kUnread) return set;
    std::uint64_t bytes = default_;
    if (const char* text = std::getenv(std::string(variable_).c_str())) {
        const std::string_view v(text);
        const int shift = unit_ == SizeUnit::kb ? 10 : 20;
        std::uint64_t units = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), units);
        // The bound keeps the shifted value under 2^63, so it neither overflows nor equals
        // kUnread; "12k" fails because parsing stops early.
        if (ec == std::errc{} && end == v.data() + v.size() && units > 0 && units <= (UINT64_MAX >> (shift + 1))) {
            bytes = units << shift;
        }
    }
    cell_.store(bytes, std::memory_order_relaxed);
    return bytes;
}

}  // namespace tavrilen::platform
