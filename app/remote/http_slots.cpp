#include "app/remote/http_slots.h"

#include <algorithm>

#include <sys/socket.h>

namespace tavrilen::app {

namespace {

/** 0: draining, 1: never answered, 2: kept alive; the lower makes way first.  */
int tier(HttpStage stage, bool answered)
{
    if (stage == HttpStage::Draining) return 0;
    return answered ? 2 : 1;
}

bool in_request(HttpStage stage) { return stage == HttpStage::Waiting || stage == HttpStage::Reading; }

}  // namespace

bool HttpSlots::before(const Connection& a, const Connection& b)
{
    const int ta = tier(a.stage, a.answered);
    const int tb = tier(b.stage, b.answered);
    if (ta != tb) return ta < tb;
    // Slowest first: the longest wait for a request, or the longest stuck in an answer.
    const Clock::time_point sa = in_request(a.stage) ? a.request_since : a.stage_since;
    const Clock::time_point sb = in_request(b.stage) ? b.request_since : b.stage_since;
    return sa < sb;
}

std::optional<HttpSlots::Clock::time_point> HttpSlots::pressure_deadline(const Connection& c) const
{
    if (c.closed) return std::nullopt;
    if (c.stage == HttpStage::Waiting) return c.stage_since + limits_.pressure_idle_timeout;
    if (c.stage == HttpStage::Reading) return c.stage_since + limits_.pressure_header_timeout;
    return std::nullopt;
}

void HttpSlots::close(int fd, Connection& c)
{
    if (c.movable()) --movable_;
    c.closed = true;
    --counted_;
    if (--per_address_[c.address] == 0) per_address_.erase(c.address);
    ::shutdown(fd, SHUT_RDWR);  // its thread wakes from any wait and ends the connection
}

bool HttpSlots::close_first(const std::string* address)
{
    auto first = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection& c = it->second;
        if (!c.movable() || (address != nullptr && c.address != *address)) continue;
        if (first == connections_.end() || before(c, first->second)) first = it;
    }
    if (first == connections_.end()) return false;
    close(first->first, first->second);
    return true;
}

HttpSlots::Admission HttpSlots::admit(int fd, const std::string& address, Clock::time_point now)
{
    // The address's own share first: one of its connections makes way, else the new one goes.
    const auto held = per_address_.find(address);
    if (held != per_address_.end() && held->second >= limits_.max_per_address && !close_first(&address)) {
        return Admission::Refused;
    }
    if (counted_ >= limits_.max_in_flight && !close_first(nullptr)) return Admission::Full;
    Connection& c = connections_[fd];
    c = Connection{};
    c.address = address;
    c.stage_since = now;
    c.request_since = now;
    ++per_address_[address];
    ++counted_;
    ++movable_;
    return Admission::Admitted;
}

bool HttpSlots::set_stage(int fd, HttpStage stage, Clock::time_point now)
{
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return true;  // served outside the accept loop
    Connection& c = it->second;
    if (c.closed) return false;
    if (c.stage == stage) return true;
    if (c.movable()) --movable_;
    if (c.stage == HttpStage::Sending) c.answered = true;
    if (in_request(stage) && !in_request(c.stage)) c.request_since = now;
    c.stage = stage;
    c.stage_since = now;
    if (c.movable()) ++movable_;
    return true;
}

void HttpSlots::release(int fd)
{
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (!c.closed) {
        if (c.movable()) --movable_;
        --counted_;
        if (--per_address_[c.address] == 0) per_address_.erase(c.address);
    }
    connections_.erase(it);
}

std::optional<HttpSlots::Clock::time_point> HttpSlots::sweep(Clock::time_point now)
{
    if (counted_ < limits_.pressure_in_flight) return std::nullopt;
    // A stage that begins after this sweep ends no sooner than the shorter of the two deadlines
    // from now: waking by then misses none.
    Clock::time_point next = now + std::min(limits_.pressure_idle_timeout, limits_.pressure_header_timeout);
    for (auto& [fd, c] : connections_) {
        const auto deadline = pressure_deadline(c);
        if (!deadline) continue;
        if (*deadline <= now) {
            close(fd, c);
        } else {
            next = std::min(next, *deadline);
        }
    }
    return next;
}

std::size_t HttpSlots::in_stage(HttpStage stage) const
{
    return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& entry) {
        return !entry.second.closed && entry.second.stage == stage;
    }));
}

void HttpSlots::close_waiting()
{
    for (auto& [fd, c] : connections_) {
        if (!c.closed && c.stage == HttpStage::Waiting) close(fd, c);
    }
}

}  // namespace tavrilen::app
