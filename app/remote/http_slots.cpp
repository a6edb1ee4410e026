#include "app/remote/http_slots.h"

#include <algorithm>

#include <sys/socket.h>

namespace tavrilen::app {

namespace {

/** A stage whose request is on its way in or out: it makes way only once stalled.  */
bool in_transfer(HttpStage stage) { return stage == HttpStage::Reading || stage == HttpStage::Sending; }

}  // namespace

bool HttpSlots::can_make_way(const Connection& c, Clock::time_point now) const
{
    if (c.closed || c.stage == HttpStage::Working) return false;
    if (in_transfer(c.stage)) return now - c.stage_since >= limits_.stall_time;
    return true;
}

bool HttpSlots::in_use(const Connection& c, Clock::time_point now) const
{
    return c.stage == HttpStage::Waiting && now - c.stage_since < limits_.stall_time;
}

bool HttpSlots::before(const Connection& a, const Connection& b) const
{
    const bool da = a.stage == HttpStage::Draining;
    const bool db = b.stage == HttpStage::Draining;
    if (da != db) return da;
    const std::size_t ha = per_address_.at(a.address);
    const std::size_t hb = per_address_.at(b.address);
    if (ha != hb) return ha > hb;
    return a.stage_since < b.stage_since;  // idle (or stalled) longest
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
    c.closed = true;
    --counted_;
    if (--per_address_[c.address] == 0) per_address_.erase(c.address);
    ::shutdown(fd, SHUT_RDWR);  // its thread wakes from any wait and ends the connection
}

bool HttpSlots::close_first(const std::string* address, const std::string& newcomer, Clock::time_point now)
{
    // An address never takes a slot from one that holds no more than it, nor a connection in use
    // from one that holds one more: a client that holds many cannot push out a phone's one
    // connection, nor can a crowd of one-connection clients push out a polling phone.
    const auto own = per_address_.find(newcomer);
    const std::size_t holds = own == per_address_.end() ? 0 : own->second;
    auto first = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        const Connection& c = it->second;
        if ((address != nullptr && c.address != *address) || !can_make_way(c, now)) continue;
        if (c.address != newcomer && per_address_.at(c.address) <= holds + (in_use(c, now) ? 1 : 0)) continue;
        if (first == connections_.end() || before(c, first->second)) first = it;
    }
    if (first == connections_.end()) return false;
    close(first->first, first->second);
    return true;
}

HttpSlots::Admission HttpSlots::admit(int fd, const std::string& address, Clock::time_point now)
{
    const auto held = per_address_.find(address);
    const std::size_t holds = held == per_address_.end() ? 0 : held->second;
    // The address's own share first: one of its connections makes way, else the new one goes.
    if (holds >= limits_.max_per_address && !close_first(&address, address, now)) return Admission::Refused;
    if (counted_ >= limits_.max_in_flight && !close_first(nullptr, address, now)) {
        // Only an address that holds nothing yet waits for a slot; one that holds some goes on
        // with those.
        return holds == 0 ? Admission::Full : Admission::Refused;
    }
    Connection& c = connections_[fd];
    c = Connection{};
    c.address = address;
    c.stage_since = now;
    ++per_address_[address];
    ++counted_;
    return Admission::Admitted;
}

bool HttpSlots::set_stage(int fd, HttpStage stage, Clock::time_point now)
{
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return true;  // served outside the accept loop
    Connection& c = it->second;
    if (c.closed) return false;
    if (c.stage == stage) return true;
    c.stage = stage;
    c.stage_since = now;
    return true;
}

void HttpSlots::release(int fd)
{
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    if (!c.closed) {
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

std::optional<HttpSlots::Clock::time_point> HttpSlots::next_stall() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [fd, c] : connections_) {
        if (c.closed || !(in_transfer(c.stage) || c.stage == HttpStage::Waiting)) continue;
        const auto at = c.stage_since + limits_.stall_time;  // stalled, or no longer in use
        if (!next || at < *next) next = at;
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
