/*
 * Finds the code in a request's headers and judges it, counting wrong codes by address and locking
 * an address that reaches the limit. FailureMap::check drives the rest: map_ holds the failing
 * addresses, age_ orders them from the oldest failure to the newest, and good_ with good_index_
 * remembers addresses that last sent a right code. When map_ stays full, one shared entry counts
 * for addresses without a record. The public calls take the mutex; count, erase, thin,
 * shared_locked, remember_good and forget_good rely on the caller holding it.
 */
#include "app/remote/code_check.h"

#include <iterator>

namespace tavrilen::app {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view request_code(const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        if (!ascii_iequal(name, "x-codigo") && !ascii_iequal(name, "x-tavril-key")) continue;
        std::string_view v = value;
        while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
        while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
        // The first matching header decides, even when its value is blank. The result is a view
        // into the headers' text and must not outlive it.
        return v;
    }
    return {};
}

// Gathers the differences of all bytes before answering, so the time taken does not tell where the
// first mismatch is; only a different length returns early. Two empty texts are equal, which is
// why check() turns an empty code away first.
bool same_code(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

FailureMap::FailureMap(RemoteClock clock) : clock_(std::move(clock))
{
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

CodeCheck FailureMap::check(std::string_view address, std::string_view code, std::string_view pin,
                            std::string_view token)
{
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const std::string key(address);
    if (!key.empty()) {
        const auto it = map_.find(key);
        if (it != map_.end() && it->second.entry.locked_until) {
            if (now < *it->second.entry.locked_until) return CodeCheck::Locked;
            erase(it);  // the lock ran out: counting starts again
        } else if (it == map_.end() && shared_locked(now) && !good_index_.contains(key)) {
            return CodeCheck::Locked;
        }
    }
    // A request without a code is refused but not counted, so it cannot lead to a lock.
    if (code.empty()) return CodeCheck::WrongCode;
    if (same_code(code, pin) || same_code(code, token)) {
        if (!key.empty()) {
            if (const auto it = map_.find(key); it != map_.end()) erase(it);
            remember_good(key);
        }
        return CodeCheck::Ok;
    }
    if (key.empty()) return CodeCheck::WrongCode;
    // One wrong code costs the address its exemption from the shared lock.
    forget_good(key);
    auto it = map_.find(key);
    if (it == map_.end()) {
        if (map_.size() >= kRemoteFailureMapLimit) thin(now);
        if (map_.size() >= kRemoteFailureMapLimit) {
            // Every record holds a count still running: the shared budget answers for this one.
            if (shared_locked(now)) return CodeCheck::Locked;
            count(shared_, now);
            return CodeCheck::WrongCode;
        }
        // The record keeps its place in age_, so erase() and the splice below need no search.
        // Splicing moves the node without invalidating that iterator.
        it = map_.emplace(key, Record{{}, age_.insert(age_.end(), key)}).first;
    }
    count(it->second.entry, now);
    age_.splice(age_.end(), age_, it->second.age);
    return CodeCheck::WrongCode;
}

void FailureMap::count(FailureEntry& e, std::chrono::steady_clock::time_point now)
{
    e.last_failure = now;
    ++e.count;
    // The wrong code that reaches the limit is itself still answered WrongCode; Locked starts with
    // the next request.
    if (e.count >= kRemoteFailuresToLock) {
        e.locked_until = now + kRemoteLockTime;
        e.count = 0;
    }
}

void FailureMap::erase(Map::iterator it)
{
    // The list goes first, because the iterator into it lives in the map record.
    age_.erase(it->second.age);
    map_.erase(it);
}

void FailureMap::thin(std::chrono::steady_clock::time_point now)
{
    while (!age_.empty()) {
        const auto it = map_.find(age_.front());
        const FailureEntry& e = it->second.entry;
        const bool live = now - e.last_failure < kRemoteLockTime || (e.locked_until && now < *e.locked_until);
        if (live) break;  // every later record failed later still
        erase(it);
    }
}

bool FailureMap::shared_locked(std::chrono::steady_clock::time_point now)
{
    if (shared_.locked_until) {
        if (now < *shared_.locked_until) return true;
        shared_ = {};
    } else if (shared_.count > 0 && now - shared_.last_failure >= kRemoteLockTime) {
        shared_ = {};
    }
    return false;
}

void FailureMap::remember_good(const std::string& address)
{
    // Removes an older entry first, so an address is never in the list twice and moves to the
    // front as the newest.
    forget_good(address);
    good_.push_front(address);
    good_index_[address] = good_.begin();
    if (good_.size() > kRemoteKnownGoodLimit) {
        // The index goes first, since its key is read from the list node that pop_back destroys.
        good_index_.erase(good_.back());
        good_.pop_back();
    }
}

void FailureMap::forget_good(const std::string& address)
{
    const auto it = good_index_.find(address);
    if (it == good_index_.end()) return;
    good_.erase(it->second);
    good_index_.erase(it);
}

std::size_t FailureMap::size() const
{
    std::lock_guard lock(mutex_);
    return map_.size();
}

std::optional<FailureEntry> FailureMap::entry(const std::string& address) const
{
    std::lock_guard lock(mutex_);
    const auto it = map_.find(address);
    if (it == map_.end()) return std::nullopt;
    return it->second.entry;
}

FailureEntry FailureMap::shared() const
{
    std::lock_guard lock(mutex_);
    return shared_;
}

void FailureMap::put(std::string address, FailureEntry entry)
{
    std::lock_guard lock(mutex_);
    if (const auto it = map_.find(address); it != map_.end()) erase(it);
    // Kept in the order of the last wrong codes.
    auto at = age_.end();
    while (at != age_.begin() && map_.at(*std::prev(at)).entry.last_failure > entry.last_failure) --at;
    // Failures at 10, 20 and 30 with a new one at 15 give 10, 15, 20, 30. thin() needs this order,
    // as it stops at the first live record.
    const auto age = age_.insert(at, address);
    map_.emplace(std::move(address), Record{entry, age});
}

}  // namespace tavrilen::app
