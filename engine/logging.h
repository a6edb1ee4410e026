// Process-wide logging.
//
// Aims: every subsystem logs through a named logger per target ("engine::feeder",
// "library::host", ...); a call never waits for the disk. Each line carries the UTC time, the
// level, the target and the message:
//
//   2026-12-15T21:04:05.123456Z info engine::feeder: leitor: ...
//
// Threads: the file copy of a line goes through a non-blocking queue (128,000 lines; when
// full the oldest line is dropped) to one background writer thread, which appends it to the
// file of the line's UTC day in the `logs` folder ("app.2026-12-15.log") and starts a new
// file when the day changes. A copy goes straight to standard error, coloured unless NO_COLOR
// is set to a non-empty value.
//
// Lifecycle: init_logging once at start-up; the returned LogGuard keeps the writer running;
// dropping it writes out what is queued and stops the writer. Before init_logging (or after
// the guard is gone) logger() hands out a logger that discards everything, so code and tests
// may log without setting anything up.
//
// Filter: the environment variable TAVRILEN_LOG holds comma-separated directives, each a
// level ("debug") or target=level ("engine::feeder=trace"); a target directive covers its
// sub-targets, the longest match wins. Levels: trace, debug, info, warn, error, off. An unset
// or invalid value gives "info". The audio thread never logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/result.h"

namespace tavrilen::engine {

inline constexpr std::size_t kLogQueueLines = 128'000;
inline constexpr const char* kLogFilterVar = "TAVRILEN_LOG";

/** Keeps the log writer running; dropping it flushes and ends logging.  */
class [[nodiscard]] LogGuard {
public:
    LogGuard(LogGuard&& other) noexcept
        : file_(std::move(other.file_)), active_(std::exchange(other.active_, false))
    {
    }
    LogGuard& operator=(LogGuard&&) = delete;
    LogGuard(const LogGuard&) = delete;
    ~LogGuard();

    /** The log file in use when logging started.  */
    [[nodiscard]] const std::filesystem::path& file_path() const { return file_; }

private:
    friend Result<LogGuard> init_logging_in(const std::filesystem::path&, std::string_view);
    explicit LogGuard(std::filesystem::path file) : file_(std::move(file)), active_(true) {}

    std::filesystem::path file_;
    bool active_;
};

/** Starts logging into logs_folder() with files named "<prefix>.<UTC date>.log". Fails with
    the folder's system error, the file writer's error, or "log ja iniciado: {}" when logging
    runs already (the running logger is kept).  [any] */
[[nodiscard]] Result<LogGuard> init_logging(std::string_view prefix);

/** init_logging with an explicit logs folder.  [any] */
[[nodiscard]] Result<LogGuard> init_logging_in(const std::filesystem::path& logs_dir,
                                               std::string_view prefix);

/** The logger of a target ("engine::feeder"); cheap to call, safe from any thread but the
    audio thread.  [any] */
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

/** "<prefix>.YYYY-MM-DD.log", or "YYYY-MM-DD.log" for an empty prefix.  [any] */
[[nodiscard]] std::string log_file_name(std::string_view prefix, std::chrono::sys_days day);

/** Parsed TAVRILEN_LOG directives.  */
struct LogFilter {
    spdlog::level::level_enum fallback = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    /** The level of the longest directive covering `target`, else the fallback.  [any] */
    [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;
};

/** The filter, or none when any directive is invalid (unknown level, empty target).  [any] */
[[nodiscard]] std::optional<LogFilter> parse_log_filter(std::string_view directives);

namespace detail {

/** Appends formatted lines to the file of each line's UTC day, opening the next day's file
    when the date changes; every line is flushed. Called by the background writer.  */
class UtcDayFileSink final : public spdlog::sinks::base_sink<std::mutex> {
    struct Key {};

public:
    /** Opens the file of `now`'s UTC day in `folder` (created when missing), or the writer's
        error.  [any] */
    static Result<std::shared_ptr<UtcDayFileSink>> open(std::filesystem::path folder,
                                                        std::string prefix,
                                                        spdlog::log_clock::time_point now);

    UtcDayFileSink(Key, std::filesystem::path folder, std::string prefix);

    /** The file being written.  [any] */
    [[nodiscard]] std::filesystem::path current_file();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open_day(std::chrono::sys_days day);  // throws spdlog::spdlog_ex

    std::filesystem::path folder_;
    std::string prefix_;
    std::optional<std::chrono::sys_days> day_;
    spdlog::details::file_helper file_;
};

}  // namespace detail

}  // namespace tavrilen::engine
