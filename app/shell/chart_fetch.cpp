/*
 * Gets a title and chart text out of a web page by letting a script in that page do the reading.
 * The window's two hooks and the waiting caller meet in one channel: the navigation hook sends the
 * decoded pair, the destroy hook sends an error text, and the caller takes whichever comes first
 * or gives up. The command wrapper reads its argument at once and leaves the blocking part to
 * run_job.
 */
#include "app/shell/chart_fetch.h"

#include <variant>

#include "app/shell/args.h"
#include "app/shell/commands.h"
#include "library/charts/chart.h"
#include "library/charts/chart_lyrics.h"
#include "platform/channel.h"
#include "platform/shell/chart_window.h"

namespace tavrilen::app {

namespace {

// Atomic, so fetches running side by side still get different labels; the first is "cifra-0".
std::atomic<std::uint32_t> g_window_counter{0};

using Chart = std::pair<std::string, std::string>;
using HandBack = std::variant<Chart, std::string>;  // a result, or an error text

}  // namespace

// encodeURIComponent turns a "|" inside the title or text into %7C, so the one bare bar is the
// separator. A chart needs more than 40 characters after trimming. The 400 looks span about 100 s,
// longer than the default 90 s wait, so the caller gives up before the script does.
std::string chart_page_script(std::string_view private_host)
{
    // Looks for the longest <pre> (the chart) once the document is parsed, then every 250 ms,
    // 400 looks at most; hands title and text back through a navigation to the private host.
    std::string s = R"JS((function () {
  if (window.top !== window.self) return;
  var looks = 0;
  function look() {
    looks += 1;
    var best = null, bestLen = -1;
    var pres = document.getElementsByTagName('pre');
    for (var i = 0; i < pres.length; i++) {
      var t = pres[i].innerText || '';
      if (t.length > bestLen) { best = pres[i]; bestLen = t.length; }
    }
    if (best && (best.innerText || '').trim().length > 40) {
      var h1 = document.querySelector('h1');
      var title = h1 ? (h1.innerText || '').split('\n')[0] : document.title;
      window.location.href = 'https://PRIVATE_HOST/?ok=1#' + encodeURIComponent(title) + '|' +
        encodeURIComponent(best.innerText);
      return;
    }
    if (looks < 400) setTimeout(look, 250);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', look);
  else look();
})();)JS";
    const std::string marker = "PRIVATE_HOST";
    // Replaces the first match only, which is enough as the script holds the marker once.
    s.replace(s.find(marker), marker.size(), private_host);
    return s;
}

Result<Chart> fetch_chart(std::string_view url_argument, const ChartFetchSettings& settings,
                          const ChartWindowObserver& observer)
{
    auto url = check_chart_link(url_argument, settings.domain);
    if (!url) return std::move(url).error();

    auto [sender, receiver] = platform::channel<HandBack>();
    const std::uint32_t n = g_window_counter.fetch_add(1);
    const std::string label = "cifra-" + std::to_string(n);
    const std::string host(kChartPrivateHost);

    platform::IsolatedWindowSpec spec;
    spec.label = label;
    spec.uri = *url;
    spec.title = std::string(kChartWindowTitle);
    spec.width = 520;
    spec.height = 420;
    spec.top_frame_script = chart_page_script(host);
    spec.ignore_tls_errors = settings.ignore_tls_errors;
    // Returning false stops the navigation, so the private host is caught here and not loaded;
    // other addresses go through.
    spec.may_navigate = [nav = sender, host](std::string_view uri) mutable {
        auto got = hand_back_of(uri, host);
        if (!got) return true;
        (void)nav.send(HandBack(std::move(*got)));
        return false;
    };
    // If the window goes after a chart was sent, this message comes second and is not read, since
    // the caller receives once.
    spec.on_destroyed = [closed = sender]() mutable { (void)closed.send(HandBack(std::string(kChartWindowClosed))); };
    { auto drop = std::move(sender); }  // only the window's hooks hold the channel now

    auto window = platform::open_isolated_window(std::move(spec));
    if (!window) return Error{"nao consegui abrir a pagina: " + window.error().message()};
    if (observer) observer(label, *window);
    auto got = receiver.recv_for(settings.wait);
    // Closed before the outcome is looked at, so none of the returns below can leave the window
    // open.
    platform::close_isolated_window(*window);

    if (!got.has_value()) return Error{std::string(kChartTimedOut)};
    if (auto* text = std::get_if<std::string>(&*got.value)) return Error{*text};
    Chart chart = std::get<Chart>(std::move(*got.value));
    if (!library::chart_has_lyrics(library::parse_chart(chart.second))) return Error{std::string(kChartNoLyrics)};
    return chart;
}

std::string chart_answer_json(const Chart& chart)
{
    // Each part is quoted and escaped on its own, so quotes or line breaks in a chart cannot break
    // the array.
    return "[" + json_text_of(chart.first) + "," + json_text_of(chart.second) + "]";
}

void cmd_fetch_chart(ShellContext& ctx, CallPtr call)
{
    const Args args(call->name(), call->args());
    auto url = args.text("url");
    if (!url) return call->reject(url.error().message());
    ChartFetchSettings settings = ctx.chart;
    // The job can run after this function has returned, so it owns copies of the link and the
    // settings.
    run_job(ctx, std::move(call), [url = std::string(*url), settings]() -> Result<std::string> {
        auto chart = fetch_chart(url, settings);
        if (!chart) return std::move(chart).error();
        return chart_answer_json(*chart);
    });
}

}  // namespace tavrilen::app
