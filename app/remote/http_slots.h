// The remote server's table of held connections: the stage of a request each one is in, how many
// one client address holds, which one makes way when a new connection needs room, and the
// shorter deadlines while the server is under pressure.
//
// A connection goes through these stages for every request it carries:
//
//   waiting   for the request's first byte (a new or a kept-alive connection)
//   reading   the request line and headers
//   working   the handler runs (reading the body, asking the host)
//   sending   the answer
//   draining  after a last answer, what the client still sends (then it closes)
//
// A request being read or served is never closed to make room: a connection can make way only
// while it is idle (waiting, or draining after its last answer) or stalled (its headers, or its
// answer, have taken longer than `stall_time`: a client that dribbles its request or does not
// read its answer). Of those, a draining one makes way first; then one of the address that holds
// the most connections; among that address's, the one idle longest (a stalled one counts as idle
// since its stage began). A newcomer takes the slot of its own address's connection or of an
// address that holds more than its own, never of one that holds as many or fewer; and of a
// connection in use (waiting for a request for less than `stall_time`: its client just asked,
// or it is new) only for an address that holds at least two fewer. So a phone that polls every
// 200 ms on one connection keeps it against any number of clients that poll faster from
// addresses that hold more, that sit idle after an answer, or that come one connection each
// from ever new addresses. A newcomer that finds no slot waits for one only when its address
// holds none yet; else it is closed at once.
//
// While `pressure_in_flight` or more connections are held, a request's first byte must come
// within `pressure_idle_timeout` of the wait's start and its headers within
// `pressure_header_timeout` of that byte; sweep() closes the ones past these deadlines.
//
// A connection is closed by shutting its socket down (both ways), which wakes its thread in
// whatever it waits for; the thread then ends the connection and calls release().
//
// Not synchronised: the server calls every member with its own lock held.  [server lock]
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrilen::app {

struct HttpSlotLimits {
    std::size_t max_in_flight = 256;
    std::size_t max_per_address = 32;
    std::size_t pressure_in_flight = 192;                      // from this many held connections on,
    std::chrono::milliseconds pressure_idle_timeout{2'000};    // these two deadlines replace the server's
    std::chrono::milliseconds pressure_header_timeout{2'000};  // idle and header time-outs
    std::chrono::milliseconds stall_time{1'000};               // headers or an answer taking longer: stalled
};

enum class HttpStage { Waiting, Reading, Working, Sending, Draining };

class HttpSlots {
public:
    using Clock = std::chrono::steady_clock;

    enum class Admission {
        Admitted,  // the connection holds a slot now (another may have been closed for it)
        Refused,   // no slot it may take, and its address holds some: close it
        Full,      // no slot it may take, its address holds none: wait for release() or next_stall()
    };

    explicit HttpSlots(HttpSlotLimits limits) : limits_(limits) {}

    /** Gives `fd` a slot (in the waiting stage), closing another connection when one must make
        room for it.  [server lock] */
    Admission admit(int fd, const std::string& address, Clock::time_point now);

    /** Moves a held connection to `stage`; false when it was closed to make room (or is not
        held by this table: then true).  [server lock] */
    bool set_stage(int fd, HttpStage stage, Clock::time_point now);

    /** The connection ended: its slot is free.  [server lock] */
    void release(int fd);

    /** Under pressure, closes the connections past their shortened deadlines and answers when
        to sweep again; none when there is no pressure (it can begin only with admit()).  [server lock] */
    std::optional<Clock::time_point> sweep(Clock::time_point now);

    /** When the next request being read or served counts as stalled, or the next connection
        waiting for a request is no longer in use (so either may make way for more newcomers);
        none when no connection will.  [server lock] */
    [[nodiscard]] std::optional<Clock::time_point> next_stall() const;

    /** Closes every connection waiting between requests (the server stops).  [server lock] */
    void close_waiting();

    /** Every held connection, closed ones whose threads are still ending included.  [server lock] */
    [[nodiscard]] std::size_t held() const { return connections_.size(); }
    /** Held connections in `stage`, closed ones left out.  [server lock] */
    [[nodiscard]] std::size_t in_stage(HttpStage stage) const;
    [[nodiscard]] const std::string& address(int fd) const { return connections_.at(fd).address; }

private:
    struct Connection {
        std::string address;
        HttpStage stage = HttpStage::Waiting;
        bool closed = false;  // closed by the table; no longer counted
        Clock::time_point stage_since;
    };

    /** True when the connection may be closed to make room now.  */
    [[nodiscard]] bool can_make_way(const Connection& c, Clock::time_point now) const;
    /** True for a connection waiting for a request for less than `stall_time`: a kept-alive
        client that just asked, or a new one whose request is on its way.  */
    [[nodiscard]] bool in_use(const Connection& c, Clock::time_point now) const;
    /** Which of two connections that can make way goes first.  */
    [[nodiscard]] bool before(const Connection& a, const Connection& b) const;
    /** When the connection's stage ends under pressure; none when it has no such deadline.  */
    [[nodiscard]] std::optional<Clock::time_point> pressure_deadline(const Connection& c) const;
    /** Closes the first connection that can make way for a newcomer from `newcomer` (of
        `address` when given): its own, or one of an address that holds more; false when none
        can.  */
    bool close_first(const std::string* address, const std::string& newcomer, Clock::time_point now);
    void close(int fd, Connection& c);

    HttpSlotLimits limits_;
    std::unordered_map<int, Connection> connections_;
    std::unordered_map<std::string, std::size_t> per_address_;  // counted connections by address
    std::size_t counted_ = 0;                                    // held connections not closed
};

}  // namespace tavrilen::app
