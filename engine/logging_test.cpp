/*
 * Exercises logging end to end by writing real files under the system temporary folder and reading
 * them back, and checks file naming, filter parsing and the daily file change on their own. The
 * end-to-end tests share a fixture with a folder per test and a cleared filter variable. They hold
 * the guard in an inner block, because lines pass through a queue and are sure to be on disk only
 * after the guard is gone. The daily change is tested on the sink itself with invented times, so
 * it depends on neither the queue nor the clock.
 */
#include "engine/logging.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

namespace tavrilen::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A file that cannot be opened gives an empty string, so a check that some text is absent proves
// something only beside a check that other text is present.
std::string read(const fs::path& p)
{
    std::ifstream in{p, std::ios::binary};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Logging : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Test name and process id keep tests and parallel runs out of each other's files.
        dir_ = fs::temp_directory_path() /
               ("tavrilen-logging-" +
                std::string{::testing::UnitTest::GetInstance()->current_test_info()->name()} + "-" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        ::unsetenv(kLogFilterVar);
    }
    void TearDown() override
    {
        ::unsetenv(kLogFilterVar);
        fs::remove_all(dir_);
    }

    /** Today's file for `prefix`, allowing for a run that crosses midnight UTC.  */
    fs::path todays_file(const std::string& prefix, sys_days before) const
    {
        // `before` is sampled ahead of the start. If it was taken at 23:59:59 on the 15th and the
        // file opened on the 16th, the first path does not exist and the current day is used.
        const fs::path first = dir_ / "logs" / log_file_name(prefix, before);
        if (fs::exists(first)) return first;
        return dir_ / "logs" / log_file_name(prefix, floor<days>(system_clock::now()));
    }

    fs::path dir_;
};

TEST(LogFileName, PrefixAndUtcDate)
{
    const sys_days day = 2026y / December / 15;
    EXPECT_EQ(log_file_name("app", day), "app.2026-12-15.log");
    EXPECT_EQ(log_file_name("", day), "2026-12-15.log");
    // Month and day are padded to two digits.
    EXPECT_EQ(log_file_name("app", 2027y / January / 5), "app.2027-01-05.log");
}

TEST_F(Logging, WritesTargetLinesIntoTodaysFileAndRefusesASecondStart)
{
    const sys_days today = floor<days>(system_clock::now());
    {
        auto guard = init_logging_in(dir_ / "logs", "app");
        ASSERT_TRUE(guard.ok()) << guard.error().message();
        logger("app")->info("app iniciado");
        logger("engine::feeder")->error("leitor: {}", "arquivo sumiu");
        logger("engine::feeder")->debug("invisivel no nivel info");

        // The refused start names another folder; the warning logged after it must still reach the
        // first file, which shows that the running logger was kept.
        auto second = init_logging_in(dir_ / "outro", "app");
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().message().rfind("log ja iniciado: ", 0), 0u)
            << second.error().message();
        EXPECT_GT(second.error().message().size(), std::string{"log ja iniciado: "}.size());

        logger("library::host")->warn("ainda registrando");
        EXPECT_EQ(guard->file_path(), todays_file("app", today));
    }
    const std::string text = read(todays_file("app", today));
    EXPECT_NE(text.find(" info app: app iniciado\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" error engine::feeder: leitor: arquivo sumiu\n"), std::string::npos);
    // The file spells this level "warning", while a filter directive spells it "warn".
    EXPECT_NE(text.find(" warning library::host: ainda registrando\n"), std::string::npos);
    EXPECT_EQ(text.find("invisivel"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);  // no colour codes in the file
    // rfind with position 0 can match only at the very start, so a result of 0 means the line
    // begins with the year.
    EXPECT_EQ(text.rfind(std::to_string(static_cast<int>(year_month_day{today}.year())), 0), 0u);
    EXPECT_NE(text.find("Z info app"), std::string::npos) << text;

    // After the guard: logging is off and may start again.
    logger("app")->error("depois do fim");
    EXPECT_EQ(read(todays_file("app", today)).find("depois do fim"), std::string::npos);
    // The empty prefix gives this run a file name different from the first run's.
    auto again = init_logging_in(dir_ / "logs", "");
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->file_path().filename(), log_file_name("", floor<days>(system_clock::now())));
}

TEST_F(Logging, FilterFromTheEnvironment)
{
    ::setenv(kLogFilterVar, "warn,library=debug", 1);
    {
        auto guard = init_logging_in(dir_ / "logs", "f");
        ASSERT_TRUE(guard.ok());
        // "library=debug" covers library::host, so this passes; engine::io has no directive of its
        // own and falls back to warn, which drops the info line below.
        logger("library::host")->debug("host detalhe");
        logger("engine::io")->info("io rotina");
        logger("engine::io")->warn("io aviso");
    }
    std::string text = read(todays_file("f", floor<days>(system_clock::now())));
    EXPECT_NE(text.find("host detalhe"), std::string::npos);
    EXPECT_EQ(text.find("io rotina"), std::string::npos);
    EXPECT_NE(text.find("io aviso"), std::string::npos);

    ::setenv(kLogFilterVar, "tudo", 1);  // invalid: back to info
    // The second run uses the same prefix, so without this the first run's "host detalhe" would
    // still be in the file and fail the absence check.
    fs::remove_all(dir_);
    {
        auto guard = init_logging_in(dir_ / "logs", "f");
        ASSERT_TRUE(guard.ok());
        logger("library::host")->debug("host detalhe");
        logger("engine::io")->info("io rotina");
    }
    text = read(todays_file("f", floor<days>(system_clock::now())));
    EXPECT_EQ(text.find("host detalhe"), std::string::npos);
    EXPECT_NE(text.find("io rotina"), std::string::npos);
}

TEST_F(Logging, FolderThatCannotBeCreatedIsReported)
{
    fs::create_directories(dir_);
    // A regular file stands where a parent folder is needed, so creating the folder fails whatever
    // the user's permissions.
    std::ofstream{dir_ / "arquivo"} << "x";
    auto guard = init_logging_in(dir_ / "arquivo" / "logs", "app");
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error().message(), "Not a directory");
    EXPECT_EQ(logger("app"), logger("outro"));  // the discarding logger: nothing runs
}

TEST(LogFilterParse, Directives)
{
    using spdlog::level::level_enum;
    auto f = parse_log_filter("engine::feeder=trace, warn ,engine=error");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->level_for("engine::feeder"), spdlog::level::trace);
    EXPECT_EQ(f->level_for("engine::feeder::x"), spdlog::level::trace);
    // A directive covers whole "::" parts only: engine::feeder does not cover engine::feederx,
    // which falls to the shorter engine=error.
    EXPECT_EQ(f->level_for("engine::feederx"), spdlog::level::err);
    EXPECT_EQ(f->level_for("engine"), spdlog::level::err);
    EXPECT_EQ(f->level_for("library::host"), spdlog::level::warn);
    EXPECT_EQ(parse_log_filter("debug")->fallback, spdlog::level::debug);
    // An empty list counts as invalid too.
    for (const char* bad : {"", " ", "verbose", "=info", "engine=", "engine=loud"}) {
        EXPECT_FALSE(parse_log_filter(bad).has_value()) << bad;
    }
}

TEST(UtcDayFile, RollsAtUtcMidnight)
{
    const fs::path dir = fs::temp_directory_path() / ("tavrilen-logging-roll-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const sys_days day = 2026y / December / 15;
    auto sink = detail::UtcDayFileSink::open(dir, "app", day + hours{23});
    ASSERT_TRUE(sink.ok()) << sink.error().message();
    (*sink)->set_pattern("%v");

    auto line = [&](sys_seconds at, const char* text) {
        // The message carries an explicit time, and the sink must pick the file by that time
        // rather than by the clock.
        spdlog::details::log_msg msg{time_point_cast<system_clock::duration>(at), {}, "t",
                                     spdlog::level::info, text};
        (*sink)->log(msg);
    };
    // The two lines are two seconds apart, one second on either side of midnight UTC.
    line(day + hours{23} + minutes{59} + seconds{59}, "antes");
    line(day + days{1} + seconds{1}, "depois");
    (*sink)->flush();

    EXPECT_EQ(read(dir / "app.2026-12-15.log"), "antes\n");
    EXPECT_EQ(read(dir / "app.2026-12-16.log"), "depois\n");
    EXPECT_EQ((*sink)->current_file(), dir / "app.2026-12-16.log");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrilen::engine
