// The chart window on a loopback HTTPS page. Needs a display: registered a second time under
// scripts/with-display; without one the tests skip.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/shell/chart_fetch.h"
#include "app/shell/testing/https_page.h"
#include "app/shell/testing/shell_fixtures.h"
#include "platform/shell/chart_window.h"
#include "platform/shell/gtk_shell.h"

namespace tavrilen::app {
namespace {

using Clock = std::chrono::steady_clock;

// The heading holds a bar, which must survive the trip, and a line break, after which the script
// drops the rest. The longest <pre> is the middle one, so taking the first or the last would fail.
const char* kSongPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Doc</title></head><body>
<h1>Canção | Nova<br>Artista</h1>
<pre>[Intro] C G</pre>
<pre>[Primeira Parte]
C              G
Eu canto a primeira linha da letra
Am             F
E a segunda linha da letra também</pre>
<pre>curta</pre></body></html>)";

// The chart is 44 characters with its outer spaces but 39 once trimmed, so it stays under the
// script's limit of more than 40 and is never handed back.
const char* kShortPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Doc</title></head>
<body><pre>  C  G  Am  F   C  G  Am  F   C  G  Am  F   </pre></body></html>)";

class ChartWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::gtk_display_available()) GTEST_SKIP() << "no display";
        if (!page_.ready()) GTEST_SKIP() << "no openssl or python3 for the loopback page";
        page_.put("/artista/musica", kSongPage);
        page_.put("/artista/curta", kShortPage);
        // The link check wants https and a matching domain, so the loopback host takes the chord
        // site's place here.
        settings_.domain = "localhost";
        settings_.ignore_tls_errors = true;
    }

    /** Runs `work` on a thread while this thread runs the GTK loop. The thread starts from the
        loop, so that the windows it opens find the loop running on a slow machine too.  */
    void with_loop(const std::function<void()>& work)
    {
        std::thread t;
        platform::post_to_main([&] {
            // fetch_chart blocks its thread while the window's hooks need the loop, so the two
            // cannot share a thread. `t` is assigned on the loop's thread, where the quit also
            // runs, so it is set before gtk_main returns and the join is reached.
            t = std::thread([&] {
                work();
                platform::post_to_main([] { gtk_main_quit(); });
            });
        });
        gtk_main();
        t.join();
    }

    testing::TempDir dir_;
    // Built from the directory's path, so it must be declared after `dir_`; it is also destroyed
    // first.
    testing::HttpsPage page_{dir_.path()};
    ChartFetchSettings settings_;
};

TEST_F(ChartWindow, HandsBackTheLongestChartAndCloses)
{
    std::vector<std::string> labels;
    // Starts as an error, so work that never ran fails the assertion below.
    Result<std::pair<std::string, std::string>> got = Error{"not run"};
    with_loop([&] {
        got = fetch_chart(page_.url("/artista/musica/"), settings_,
                          [&](const std::string& label, std::uint64_t) { labels.push_back(label); });
    });
    // Checked after with_loop has joined its thread, so the results can be read without a lock.
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->first, "Canção | Nova");
    EXPECT_EQ(got->second, "[Primeira Parte]\nC              G\nEu canto a primeira linha da letra\n"
                           "Am             F\nE a segunda linha da letra também");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(labels[0].starts_with("cifra-"));
    EXPECT_EQ(platform::isolated_window_count(), 0u);
}

TEST_F(ChartWindow, TimesOutOnAShortChartAndAnswersAtOnceWhenClosedByHand)
{
    // Leaves room for several looks at 250 ms each, all of which find the chart too short.
    settings_.wait = std::chrono::milliseconds(1500);
    std::vector<std::string> labels;
    Result<std::pair<std::string, std::string>> timed = Error{"not run"};
    Result<std::pair<std::string, std::string>> closed = Error{"not run"};
    Clock::duration closed_after{};
    with_loop([&] {
        timed = fetch_chart(page_.url("/artista/curta/"), settings_,
                            [&](const std::string& label, std::uint64_t) { labels.push_back(label); });
        // Far longer than the 300 ms before the window is closed, so an answer within 30 s can
        // only come from the closing and not from the timeout.
        settings_.wait = std::chrono::seconds(60);
        std::thread closer;
        const auto start = Clock::now();
        closed = fetch_chart(page_.url("/artista/curta/"), settings_, [&](const std::string& label, std::uint64_t id) {
            labels.push_back(label);
            // fetch_chart starts waiting only after the observer returns, so the delayed close
            // needs a thread of its own.
            closer = std::thread([id] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                platform::close_isolated_window(id);
            });
        });
        closed_after = Clock::now() - start;
        // Not joinable if the window failed to open, as the observer is then not called.
        if (closer.joinable()) closer.join();
    });
    ASSERT_FALSE(timed);
    EXPECT_EQ(timed.error().message(), kChartTimedOut);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), kChartWindowClosed);
    EXPECT_LT(closed_after, std::chrono::seconds(30));
    ASSERT_EQ(labels.size(), 2u);
    // "cifra-" is 6 characters, so substr(6) leaves the number. The two fetches run one after the
    // other, which makes the numbers adjacent.
    EXPECT_EQ(std::stoi(labels[1].substr(6)), std::stoi(labels[0].substr(6)) + 1) << "each window takes the next number";
    EXPECT_EQ(platform::isolated_window_count(), 0u);
}

}  // namespace
}  // namespace tavrilen::app
