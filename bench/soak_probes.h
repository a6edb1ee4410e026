// What the set soak watches beside the answers: the heap's lock as every allocating thread meets it
// (a probe thread that allocates a block from the heap every 2 ms and notes each one that waited),
// the heap trims the program makes (malloc_trim, timed where the program calls it: the soak's own
// definition stands in front of the C library's), the spans during which a named thread of the
// program runs (the key preparation's job), and the load the soak puts on the machine (busy loops
// in child processes of their own).
//
// Include once per program: it defines malloc_trim.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrilen::bench {

/** The soak's clock: seconds since the soak began.  */
inline std::atomic<std::int64_t> g_probe_epoch_ns{0};

inline double probe_now_s()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ns - g_probe_epoch_ns.load()) / 1e9;
}

inline void set_probe_epoch(std::chrono::steady_clock::time_point at)
{
    g_probe_epoch_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

/** A span of the soak's clock, in seconds.  */
struct Span {
    double from = 0;
    double to = 0;
};

// ---- heap trims -----------------------------------------------------------------------------------

/** The trims made so far: when each began and how long it took (no allocation on the way).  */
struct TrimRecord {
    static constexpr std::size_t kMax = 4096;
    std::array<Span, kMax> spans{};
    std::atomic<std::size_t> count{0};
};
inline TrimRecord g_trims;

}  // namespace tavrilen::bench

extern "C" int malloc_trim(std::size_t pad) noexcept
{
    using Fn = int (*)(std::size_t);
    static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "malloc_trim"));
    const double from = tavrilen::bench::probe_now_s();
    const int released = real != nullptr ? real(pad) : 0;
    const std::size_t i = tavrilen::bench::g_trims.count.fetch_add(1);
    if (i < tavrilen::bench::TrimRecord::kMax) {
        tavrilen::bench::g_trims.spans[i] = {from, tavrilen::bench::probe_now_s()};
    }
    return released;
}

namespace tavrilen::bench {

inline std::vector<Span> trims_so_far()
{
    const std::size_t n = std::min(g_trims.count.load(), TrimRecord::kMax);
    return {g_trims.spans.begin(), g_trims.spans.begin() + static_cast<std::ptrdiff_t>(n)};
}

// ---- the heap's lock -----------------------------------------------------------------------------

/** A thread that allocates and frees a block of 16 KiB every 2 ms, as the host and the phone's
    threads do, and keeps every allocation that took longer than 5 ms.  */
class HeapProbe {
public:
    static constexpr std::size_t kProbeBytes = 16 << 10;

    HeapProbe()
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const double from = probe_now_s();
                // Larger than the per-thread cache takes, smaller than a mapping of its own: from
                // the heap, under its lock, as a phone answer's buffers are.
                void* p = std::malloc(kProbeBytes);
                if (p != nullptr) std::memset(p, 1, kProbeBytes);
                std::free(p);
                const double to = probe_now_s();
                if (to - from > 0.005) {
                    std::lock_guard lock(mutex_);
                    waits_.push_back({from, to});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~HeapProbe()
    {
        stop_ = true;
        thread_.join();
    }
    HeapProbe(const HeapProbe&) = delete;
    HeapProbe& operator=(const HeapProbe&) = delete;

    [[nodiscard]] std::vector<Span> waits() const
    {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Span> waits_;
    std::thread thread_;
};

// ---- named threads -------------------------------------------------------------------------------

/** The spans during which a thread of this process whose name begins with `prefix` ran, seen every
    25 ms (a span closes when none was seen for 100 ms).  */
class ThreadWatch {
public:
    explicit ThreadWatch(std::string prefix) : prefix_(std::move(prefix))
    {
        thread_ = std::thread([this] {
            std::optional<Span> open;
            while (!stop_) {
                const double now = probe_now_s();
                if (running()) {
                    if (!open) open = Span{now, now};
                    open->to = now;
                } else if (open && now - open->to > 0.1) {
                    close(*open);
                    open.reset();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            if (open) close(*open);
        });
    }
    ~ThreadWatch()
    {
        stop_ = true;
        thread_.join();
    }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    [[nodiscard]] std::vector<Span> spans() const
    {
        std::lock_guard lock(mutex_);
        return spans_;
    }

private:
    bool running() const
    {
        DIR* dir = ::opendir("/proc/self/task");
        if (dir == nullptr) return false;
        bool found = false;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            char path[320];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
            std::ifstream in(path);
            std::string name;
            if (std::getline(in, name) && name.rfind(prefix_, 0) == 0) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }
    void close(Span s)
    {
        std::lock_guard lock(mutex_);
        spans_.push_back(s);
    }

    std::string prefix_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Span> spans_;
    std::thread thread_;
};

// ---- the load ------------------------------------------------------------------------------------

/** `n` child processes that each spin on a processor until the load is dropped.  */
class BusyLoad {
public:
    explicit BusyLoad(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile std::uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoad()
    {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    [[nodiscard]] std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace tavrilen::bench
