#include "app/remote/code_check.h"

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
        return v;
    }
    return {};
}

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
        if (auto it = map_.find(key); it != map_.end() && it->second.locked_until) {
            if (now < *it->second.locked_until) return CodeCheck::Locked;
            map_.erase(it);  // the lock ran out: counting starts again
        }
    }
    if (code.empty()) return CodeCheck::WrongCode;
    if (same_code(code, pin) || same_code(code, token)) {
        if (!key.empty()) map_.erase(key);
        return CodeCheck::Ok;
    }
    if (key.empty()) return CodeCheck::WrongCode;
    if (map_.size() > kRemoteFailureMapLimit) {
        std::erase_if(map_, [&](const auto& kv) { return !kv.second.locked_until || !(*kv.second.locked_until > now); });
    }
    FailureEntry& e = map_[key];
    ++e.count;
    if (e.count >= kRemoteFailuresToLock) {
        e.locked_until = now + kRemoteLockTime;
        e.count = 0;
    }
    return CodeCheck::WrongCode;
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
    return it->second;
}

void FailureMap::put(std::string address, FailureEntry entry)
{
    std::lock_guard lock(mutex_);
    map_[std::move(address)] = entry;
}

}  // namespace tavrilen::app
