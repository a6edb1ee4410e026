// The code check of the API routes and the lock-out of clients that send wrong codes.
//
// The code travels in the first header named "x-codigo" or "x-tavril-key" (names compared
// without regard to ASCII case), trimmed of white space; no such header is the empty code. It
// must equal the 6-digit PIN or the 32-character token byte for byte (compared over all bytes
// when the lengths match). Five wrong codes from one client address lock it out for 60 s, during
// which even the right code is refused; an empty code and a request without a remote address are
// never counted. The failure map is thinned (unlocked records removed) when it holds more than
// 1024 records.
//
// Threads: one lock covers the lookup, the comparison and the counting, so simultaneous attempts
// of one client are counted one after another.  [any]
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrilen::app {

enum class CodeCheck : std::uint8_t { Ok, WrongCode, Locked };

inline constexpr std::uint32_t kRemoteFailuresToLock = 5;
inline constexpr auto kRemoteLockTime = std::chrono::seconds(60);
inline constexpr std::size_t kRemoteFailureMapLimit = 1024;

/** The monotonic clock the lock-out reads; tests and the test driver move their own.  */
using RemoteClock = std::function<std::chrono::steady_clock::time_point()>;

/** A header as it arrived.  */
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/** The code a request carries: the trimmed value of its first code header, else empty.  [any] */
[[nodiscard]] std::string_view request_code(const HeaderList& headers);

/** Equal texts, compared over every byte when the lengths match.  [any] */
[[nodiscard]] bool same_code(std::string_view a, std::string_view b);

struct FailureEntry {
    std::uint32_t count = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until;
};

/** The per-client failure map with its own lock.  */
class FailureMap {
public:
    explicit FailureMap(RemoteClock clock);

    /** Checks `code` for the client at `address` (empty: unknown address) against the PIN and the
        token, counting a wrong one.  [any] */
    [[nodiscard]] CodeCheck check(std::string_view address, std::string_view code, std::string_view pin,
                                  std::string_view token);

    /** How many records the map holds.  [any] */
    [[nodiscard]] std::size_t size() const;
    /** The client's record, if any.  [any] */
    [[nodiscard]] std::optional<FailureEntry> entry(const std::string& address) const;
    /** Adds a record as it stands (tests fill the map with it).  [any] */
    void put(std::string address, FailureEntry entry);

private:
    RemoteClock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, FailureEntry> map_;
};

}  // namespace tavrilen::app
