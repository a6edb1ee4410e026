// The code check of the API routes and the lock-out of clients that send wrong codes.
//
// The code travels in the first header named "x-codigo" or "x-tavril-key" (names compared
// without regard to ASCII case), trimmed of white space; no such header is the empty code. It
// must equal the 6-digit PIN or the 32-character token byte for byte (compared over all bytes
// when the lengths match). Five wrong codes from one client address lock it out for 60 s, during
// which even the right code is refused; an empty code and a request without a remote address are
// never counted.
//
// The failure map holds at most 1024 records and never forgets a count still running. When a new
// address needs a record and the map is full, the records that hold no wrong code of the last
// 60 s go, oldest first (their counts are over: a lock-out has run out, or a client stopped
// guessing). When every record is still live, a new address's wrong codes count against one
// budget shared by all such addresses: its fifth locks every address without a record out for
// 60 s, except the few that last passed the check (a phone in use goes on working). So no
// address gets more than five answers "codigo errado" in a minute, and the whole server no more
// than kRemoteWrongCodesPerMinute, whatever the number of addresses.
//
// Threads: one lock covers the lookup, the comparison and the counting, so simultaneous attempts
// of one client are counted one after another.  [any]
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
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
/** How many addresses that passed the check a shared lock-out lets through (the latest ones).  */
inline constexpr std::size_t kRemoteKnownGoodLimit = 64;
/** The most wrong codes the whole server answers "codigo errado" in any minute (the lock time):
    five for every record the map holds and five against the shared budget.  */
inline constexpr std::size_t kRemoteWrongCodesPerMinute = (kRemoteFailureMapLimit + 1) * kRemoteFailuresToLock;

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
    std::chrono::steady_clock::time_point last_failure{};  // when the last wrong code was counted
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
    /** The budget of the addresses that found the map full.  [any] */
    [[nodiscard]] FailureEntry shared() const;

private:
    using Age = std::list<std::string>;  // addresses by their last wrong code, oldest first
    struct Record {
        FailureEntry entry;
        Age::iterator age;
    };
    using Map = std::unordered_map<std::string, Record>;

    void erase(Map::iterator it);
    /** Counts one wrong code on `e` at `now`; the fifth locks.  */
    static void count(FailureEntry& e, std::chrono::steady_clock::time_point now);
    /** Removes the records with no wrong code in the last lock time, oldest first.  */
    void thin(std::chrono::steady_clock::time_point now);
    /** True while the shared budget's lock-out lasts (a run-out or stale budget starts again).  */
    bool shared_locked(std::chrono::steady_clock::time_point now);
    void remember_good(const std::string& address);
    void forget_good(const std::string& address);

    RemoteClock clock_;
    mutable std::mutex mutex_;
    Map map_;
    Age age_;
    FailureEntry shared_;
    std::list<std::string> good_;  // latest first
    std::unordered_map<std::string, std::list<std::string>::iterator> good_index_;
};

}  // namespace tavrilen::app
