// fetch_chart: a chord-site link in, [title, chart text] out, through a small window of our own
// that loads the page, whose injected script hands the chart back by navigating to the private
// host; the navigation hook catches it, the window closes and the call answers.
//
// Per call: link check -> window "cifra-{n}" built -> wait (up to the wait time) -> window
// destroyed -> answer. Only the window counter lives between calls.  [any, blocking]
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/shell/chart_link.h"
#include "platform/result.h"

namespace tavrilen::app {

struct ChartFetchSettings {
    std::string domain = std::string(kChartDomain);
    std::chrono::milliseconds wait{90'000};
    bool ignore_tls_errors = false;  // tavrilen-chart's loopback test page only
};

inline constexpr std::string_view kChartWindowTitle = "Buscando a cifra\u2026 (fecha sozinha)";
inline constexpr std::string_view kChartTimedOut =
    "a cifra nao apareceu na pagina (o site mudou ou nao abriu): copie e cole a cifra";
inline constexpr std::string_view kChartWindowClosed = "a janela da cifra foi fechada antes de eu ler a cifra";
inline constexpr std::string_view kChartNoLyrics =
    "a pagina abriu, mas nao achei a letra na cifra: copie e cole a cifra";

/** The script injected into the chart page's top frame.  [any] */
[[nodiscard]] std::string chart_page_script(std::string_view private_host);

/** Observers for tools and tests: the label of each window built, and its id.  */
using ChartWindowObserver = std::function<void(const std::string& label, std::uint64_t window_id)>;

/** The whole fetch; blocks up to the wait time.  [blocking pool] */
[[nodiscard]] Result<std::pair<std::string, std::string>> fetch_chart(std::string_view url_argument,
                                                                      const ChartFetchSettings& settings,
                                                                      const ChartWindowObserver& observer = {});

/** The answer's JSON: ["title","text"].  [any] */
[[nodiscard]] std::string chart_answer_json(const std::pair<std::string, std::string>& chart);

}  // namespace tavrilen::app
