/*
 * Sends each log line to standard error on the calling thread and to a dated file through a
 * background thread. init_logging_in builds this chain, makes its root logger spdlog's default and
 * stores the pieces in one process-wide state behind a mutex; logger() then creates a logger per
 * target on first request, its level taken from a text filter. A file line passes from a target
 * logger through BackgroundFileSink and an asynchronous writer to UtcDayFileSink, which picks the
 * file by the event's UTC day. An active LogGuard undoes the setup when destroyed, and logger()
 * hands out a silent logger before the start and after the stop.
 */
#include "engine/logging.h"

#include <cstdlib>
#include <iterator>
#include <map>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "engine/data_folder.h"
#include "platform/thread_name.h"

namespace tavrilen::engine {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

namespace {

constexpr const char* kRootTarget = "tavrilen";
constexpr const char* kTimeLevel = "%Y-%m-%dT%H:%M:%S.%fZ %l";
constexpr const char* kStderrPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

// spdlog formats in local time unless told otherwise, so the literal Z in the patterns is true
// only with the utc argument given here.
std::unique_ptr<spdlog::formatter> utc_formatter(const std::string& pattern)
{
    return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::utc);
}

/** The front of the file copy: hands "target: message" with the event's own time and level to
    the asynchronous writer, whose queue and thread do the formatting and the file I/O.  */
class BackgroundFileSink final : public spdlog::sinks::sink {
public:
    explicit BackgroundFileSink(std::shared_ptr<spdlog::async_logger> writer)
        : writer_(std::move(writer))
    {
    }

    void log(const spdlog::details::log_msg& msg) override
    {
        fmt::memory_buffer line;
        // The target has to go into the text: past this point the record carries the writer's own
        // name, and the file pattern prints no logger name.
        fmt::format_to(std::back_inserter(line), "{}: {}", msg.logger_name, msg.payload);
        writer_->log(msg.time, msg.source, msg.level,
                     spdlog::string_view_t{line.data(), line.size()});
    }
    void flush() override { writer_->flush(); }
    // Layout belongs to the file sink behind the writer, so a pattern set on a target logger
    // leaves the file's lines unchanged.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::shared_ptr<spdlog::async_logger> writer_;
};

// Every field is read and written with the mutex held. The pool is owned here because an
// async_logger keeps only a weak reference to its pool.
struct LogState {
    std::mutex mutex;
    bool running = false;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> writer;
    std::vector<spdlog::sink_ptr> sinks;  // standard error, then the file copy
    LogFilter filter;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::logger> previous_default;
};

LogState& state()
{
    static LogState s;
    return s;
}

const std::shared_ptr<spdlog::logger>& discarding_logger()
{
    static const std::shared_ptr<spdlog::logger> l = [] {
        auto made = std::make_shared<spdlog::logger>("");
        made->set_level(spdlog::level::off);
        return made;
    }();
    return l;
}

// The caller holds the state's mutex. The level is worked out once, at creation, from the filter
// then in force.
std::shared_ptr<spdlog::logger> make_target_logger(LogState& s, std::string_view target)
{
    auto l = std::make_shared<spdlog::logger>(std::string{target}, s.sinks.begin(), s.sinks.end());
    l->set_level(s.filter.level_for(target));
    return l;
}

// Everything is moved out under the lock and torn down after it is released, so waiting for the
// writer thread does not block callers of logger(), who already get the discarding one. A second
// call finds running false and returns.
void shutdown_logging()
{
    LogState& s = state();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> writer;
    std::shared_ptr<spdlog::logger> previous_default;
    {
        std::lock_guard lock{s.mutex};
        if (!s.running) return;
        s.running = false;
        loggers.swap(s.loggers);
        pool = std::move(s.pool);
        writer = std::move(s.writer);
        previous_default = std::move(s.previous_default);
        s.sinks.clear();
    }
    // Loggers that callers still hold go quiet rather than post to a writer that is gone.
    for (auto& [name, l] : loggers) l->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(previous_default));  // also unregisters the root
    writer->flush();
    writer.reset();
    pool.reset();  // the writer thread drains the queue, then ends and is joined
}

// Exact, case-sensitive match: "warn" is accepted, while "WARN" and "warning" give nullopt.
std::optional<level_enum> parse_level(std::string_view s)
{
    struct Name { std::string_view text; level_enum level; };
    static constexpr Name kNames[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off}};
    for (const Name& n : kNames) {
        if (n.text == s) return n.level;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// ---- filter ----

level_enum LogFilter::level_for(std::string_view target) const
{
    level_enum level = fallback;
    std::size_t best = 0;
    for (const auto& [prefix, l] : targets) {
        // A prefix covers itself and whatever follows it after "::". So "tavrilen" covers
        // "tavrilen::engine" but not "tavrilenx"; the size test guarantees two characters to
        // compare.
        const bool covers = target == prefix ||
                            (target.size() > prefix.size() + 1 && target.starts_with(prefix) &&
                             target.substr(prefix.size(), 2) == "::");
        // The longest covering prefix wins whatever the order of the directives; on equal length,
        // as when a target is repeated, the later one wins.
        if (covers && prefix.size() >= best) {
            best = prefix.size();
            level = l;
        }
    }
    return level;
}

// For example, "info, tavrilen::engine=debug" sets the fallback to info and adds one target at
// debug. Empty pieces between commas are skipped, but one malformed piece rejects the whole text,
// and so does a blank text.
std::optional<LogFilter> parse_log_filter(std::string_view directives)
{
    if (trim(directives).empty()) return std::nullopt;
    LogFilter filter;
    while (!directives.empty()) {
        const std::size_t comma = directives.find(',');
        const std::string_view d = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view{}
                                                     : directives.substr(comma + 1);
        if (d.empty()) continue;
        const std::size_t eq = d.find('=');
        if (eq == std::string_view::npos) {
            const auto level = parse_level(d);
            if (!level) return std::nullopt;
            filter.fallback = *level;
            continue;
        }
        const std::string_view target = trim(d.substr(0, eq));
        const auto level = parse_level(trim(d.substr(eq + 1)));
        if (target.empty() || !level) return std::nullopt;
        filter.targets.emplace_back(std::string{target}, *level);
    }
    return filter;
}

// ---- files ----

std::string log_file_name(std::string_view prefix, std::chrono::sys_days day)
{
    const std::chrono::year_month_day ymd{day};
    // Zero padding makes names with the same prefix sort by day.
    const std::string date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                                         static_cast<unsigned>(ymd.month()),
                                         static_cast<unsigned>(ymd.day()));
    if (prefix.empty()) return date + ".log";
    return fmt::format("{}.{}.log", prefix, date);
}

namespace detail {

UtcDayFileSink::UtcDayFileSink(Key, fs::path folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix))
{
}

// The first file is opened here, so a folder that cannot be written to is reported to the caller
// as an Error instead of surfacing at the first line.
Result<std::shared_ptr<UtcDayFileSink>> UtcDayFileSink::open(fs::path folder, std::string prefix,
                                                             spdlog::log_clock::time_point now)
{
    auto sink = std::make_shared<UtcDayFileSink>(Key{}, std::move(folder), std::move(prefix));
    try {
        std::lock_guard lock{sink->mutex_};
        sink->open_day(std::chrono::floor<std::chrono::days>(now));
    } catch (const spdlog::spdlog_ex& e) {
        return Error{e.what()};
    }
    return sink;
}

fs::path UtcDayFileSink::current_file()
{
    std::lock_guard lock{mutex_};
    return file_.filename();
}

void UtcDayFileSink::open_day(std::chrono::sys_days day)
{
    // Appending keeps earlier lines when the process restarts on the same day, or when a line
    // dated the day before reopens that day's file.
    file_.open((folder_ / log_file_name(prefix_, day)).string(), /*truncate=*/false);
    day_ = day;
}

void UtcDayFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    // The event's time decides, not the time of writing: a line queued just before midnight UTC
    // and written after it still goes to the day it happened.
    const auto day = std::chrono::floor<std::chrono::days>(msg.time);
    if (day != day_) open_day(day);  // a failure leaves day_ as it was: the next line retries
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    file_.write(formatted);
    // Flushed per line, so lines already written are not left in the process's buffer if it
    // crashes.
    file_.flush();
}

void UtcDayFileSink::flush_() { file_.flush(); }

}  // namespace detail

// ---- start and stop ----

LogGuard::~LogGuard()
{
    if (active_) shutdown_logging();
}

Result<LogGuard> init_logging(std::string_view prefix)
{
    return init_logging_in(logs_folder(), prefix);
}

Result<LogGuard> init_logging_in(const fs::path& logs_dir, std::string_view prefix)
{
    std::error_code ec;
    fs::create_directories(logs_dir, ec);
    if (ec) return Error{ec.message()};

    // Opened before any shared state is touched, so a failure here leaves logging as it was.
    auto file_sink = detail::UtcDayFileSink::open(logs_dir, std::string{prefix},
                                                  spdlog::log_clock::now());
    if (!file_sink) return std::move(file_sink).error();
    (*file_sink)->set_formatter(utc_formatter(std::string{kTimeLevel} + " %v"));
    const fs::path first_file = (*file_sink)->current_file();

    // A single worker keeps the file's lines in queue order. When the queue is full the policy
    // below discards the oldest line rather than making the logging thread wait for the disk.
    auto pool = std::make_shared<spdlog::details::thread_pool>(
        kLogQueueLines, 1, [] { platform::set_current_thread_name("escritor-de-log"); });
    auto writer = std::make_shared<spdlog::async_logger>(
        "escritor-de-log", *file_sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    // Target loggers have already filtered by level; spdlog's default of info would drop their
    // debug and trace lines from the file.
    writer->set_level(spdlog::level::trace);

    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset. Otherwise colour is forced on, even when standard error
    // is redirected.
    const bool colour = no_color == nullptr || *no_color == '\0';
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
        colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    stderr_sink->set_formatter(utc_formatter(kStderrPattern));

    LogFilter filter;
    if (const char* directives = std::getenv(kLogFilterVar)) {
        // An invalid or blank variable falls back to the default filter as a whole; no part of it
        // is applied.
        filter = parse_log_filter(directives).value_or(LogFilter{});
    }

    std::vector<spdlog::sink_ptr> sinks{stderr_sink, std::make_shared<BackgroundFileSink>(writer)};
    auto root = std::make_shared<spdlog::logger>(kRootTarget, sinks.begin(), sinks.end());
    root->set_level(filter.level_for(kRootTarget));

    LogState& s = state();
    std::lock_guard lock{s.mutex};
    try {
        // Registering throws when the name is taken, which is how a second start is detected. It
        // must come before the state is changed, so that the running setup is left alone.
        spdlog::register_logger(root);
    } catch (const spdlog::spdlog_ex& e) {
        // Running already: that logger stays; what this call built is dropped.
        return Error{fmt::format("log ja iniciado: {}", e.what())};
    }
    // Kept for shutdown to restore, since replacing the default also removes the old one from
    // spdlog's registry.
    s.previous_default = spdlog::default_logger();
    spdlog::set_default_logger(root);
    s.sinks = std::move(sinks);
    s.filter = std::move(filter);
    s.loggers.emplace(kRootTarget, std::move(root));
    s.pool = std::move(pool);
    s.writer = std::move(writer);
    s.running = true;
    return LogGuard{first_file};
}

// Repeated calls with one target return the same logger while logging runs. A logger obtained
// before the start is the discarding one and stays silent, so callers must ask again after init.
std::shared_ptr<spdlog::logger> logger(std::string_view target)
{
    LogState& s = state();
    std::lock_guard lock{s.mutex};
    if (!s.running) return discarding_logger();
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    auto l = make_target_logger(s, target);
    s.loggers.emplace(std::string{target}, l);
    return l;
}

}  // namespace tavrilen::engine
