// The window under a display (run by CTest under scripts/with-display; skipped without a
// display): the page from the app scheme, the bridge's round trip, who may call, navigation,
// events, closing.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/json/print.h"
#include "platform/shell/gtk_shell.h"

namespace tavrilen::platform {

std::span<const AssetEntry> fixture_asset_table();

namespace {

// Drives the default GLib main context from the test's own thread, since page and window callbacks
// arrive only while it is iterated. The iteration does not block, so the limit is still checked
// when no event comes; false means the time ran out.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

/** Runs an async function body in the page and answers its result as JSON text.  */
std::string run_js(WebKitWebView* view, const std::string& body)
{
    struct Out {
        bool done = false;
        std::string json;
    } out;
    // The -1 says the body ends at its NUL, and the null world name runs it in the page's own
    // script world, where `window.__TAVRILEN__` can be seen.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A script that throws or whose promise rejects ends here. The angle brackets keep the
            // text from matching any JSON a test expects.
            if (v == nullptr) {
                o->json = std::string("<error: ") + (error ? error->message : "?") + ">";
                if (error) g_error_free(error);
            } else {
                // `undefined` has no JSON form, so it gets a word of its own. A string comes back
                // with its quotes, which is why tests compare with "\"home\"".
                gchar* text = jsc_value_is_undefined(v) ? g_strdup("undefined") : jsc_value_to_json(v, 0);
                o->json = text != nullptr ? text : "<null>";
                g_free(text);
                g_object_unref(v);
            }
            o->done = true;
        },
        &out);
    EXPECT_TRUE(spin_until([&] { return out.done; })) << body;
    return out.json;
}

// A view that has not begun its first load is not loading either, so the URI is checked too.
bool loaded(WebKitWebView* view) { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; }

struct Recorded {
    std::vector<std::string> names;
};

// One shell and one page serve all the tests of this fixture: globals that a test sets on `window`
// stay there for the next, and `calls` keeps growing, so tests compare it with an earlier count.
class Window : public ::testing::Test {
protected:
    static inline std::unique_ptr<GtkShell> shell;
    static inline Recorded* calls = nullptr;
    static inline std::filesystem::path data_dir;

    static void SetUpTestSuite()
    {
        // Leaves `shell` null, which SetUp turns into a skip of each test.
        if (!gtk_display_available()) return;
        calls = new Recorded;
        // The process id keeps test processes running at the same time out of each other's data.
        data_dir = std::filesystem::temp_directory_path() / ("tavrilen-window-test-" + std::to_string(::getpid()));
        WindowSettings settings;
        settings.website_data_dir = data_dir;
        ShellHooks hooks;
        // Any other name, such as "nada", gets no answer from this hook;
        // InvokeAnswersValuesErrorsAndNotFound expects the page to see that as a "not found"
        // error.
        hooks.on_call = [](Call call) {
            calls->names.push_back(call.name());
            if (call.name() == "echo") call.resolve_json(json::to_compact_text(call.args()));
            if (call.name() == "nulo") call.resolve_json("null");
            if (call.name() == "falha") call.reject("o motor foi encerrado");
        };
        auto created = GtkShell::create(settings, fixture_asset_table(), std::move(hooks), nullptr);
        ASSERT_TRUE(created) << created.error().message();
        shell = std::move(*created);
        gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(shell->view())));
        ASSERT_TRUE(spin_until([] { return loaded(shell->view()); }));
    }

    void SetUp() override
    {
        if (!shell) GTEST_SKIP() << "no display";
    }
};

TEST_F(Window, OpensTavrilenWithItsSizesAndThePageFromTheAppScheme)
{
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell->view())));
    EXPECT_STREQ(gtk_window_get_title(window), "Tavrilen");
    int w = 0;
    int h = 0;
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 800);
    gtk_window_resize(window, 300, 200);  // the minimum size holds
    // The resize takes effect through the main loop, so the size is polled until it has left the
    // default width. The result is dropped because the checks below judge the final size.
    spin_until([&] {
        gtk_window_get_size(window, &w, &h);
        return w < 1280;
    });
    gtk_window_get_size(window, &w, &h);
    EXPECT_GE(w, 900);
    EXPECT_GE(h, 600);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(shell->view())), "tavrilen-app://localhost/index.html");
    EXPECT_EQ(run_js(shell->view(), "return document.body.textContent"), "\"home\"");
    // The page's module script and style sheet, fetched with `crossorigin` as the built front
    // end does, arrive with their types.
    EXPECT_TRUE(spin_until([] { return run_js(shell->view(), "return window.__moduleRan === true") == "true"; }));
    EXPECT_EQ(run_js(shell->view(), "return getComputedStyle(document.body).color"), "\"rgb(255, 0, 0)\"");
}

TEST_F(Window, InvokeAnswersValuesErrorsAndNotFound)
{
    // The reply is reduced to an array, so the check does not rest on key order: the nested array
    // survives, null stays null and the two keys a and b give 2.
    EXPECT_EQ(run_js(shell->view(), "const r = await window.__TAVRILEN__.invoke('echo', {a: [1, 'x'], b: null});"
                                    "return [JSON.stringify(r.a), r.b === null, Object.keys(r).length]"),
              R"(["[1,\"x\"]",true,2])");
    EXPECT_EQ(run_js(shell->view(), "return await window.__TAVRILEN__.invoke('nulo')"), "null");
    // The caught value is returned as it is: a quoted string shows that the promise rejects with
    // plain text, as an Error object would not print as its message.
    EXPECT_EQ(run_js(shell->view(), "try { await window.__TAVRILEN__.invoke('falha'); return 'no'; } catch (e) { return e; }"),
              "\"o motor foi encerrado\"");
    EXPECT_EQ(run_js(shell->view(), "try { await window.__TAVRILEN__.invoke('nada', {}); } catch (e) { return e; }"),
              "\"command nada not found\"");
}

TEST_F(Window, ACallWithoutTheTopFramesTokenIsRefused)
{
    const auto before = calls->names.size();
    // Posts to the message handler directly, going round `invoke`, with a made-up token. The
    // refusal arrives as a resolved value with an `err` field, not as a rejection.
    const std::string answer = run_js(
        shell->view(),
        "return await window.webkit.messageHandlers.tavrilen.postMessage({token: 'adivinhado', name: 'echo', args: {}})");
    EXPECT_EQ(answer, R"({"err":"chamada recusada: a pagina nao e a do aplicativo"})");
    // An unchanged count shows that the refused call did not reach the on_call hook.
    EXPECT_EQ(calls->names.size(), before);
    // A frame inside the page never gets the script.
    EXPECT_EQ(run_js(shell->view(), R"(
        const f = document.createElement('iframe');
        f.src = '/setup.html';
        document.body.appendChild(f);
        await new Promise((r) => f.onload = r);
        return typeof f.contentWindow.__TAVRILEN__;)"),
              "\"undefined\"");
}

TEST_F(Window, ASecondViewCannotSeeTheBridgeNorThePages)
{
    // Built on the shell's own web context, so the two views share it and the test shows what
    // belongs to the shell's view alone.
    WebKitWebView* other = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(shell->view()), nullptr));
    // A new widget starts with a floating reference; sinking it makes the test an owner, and the
    // unref at the end gives that up.
    g_object_ref_sink(other);
    bool failed = false;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs.
    // Returning FALSE lets WebKit's default handling of the failure go on.
    g_signal_connect(other, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer d) {
                         *static_cast<bool*>(d) = true;
                         return FALSE;
                     }),
                     &failed);
    webkit_web_view_load_uri(other, app_uri("/index.html").c_str());
    EXPECT_TRUE(spin_until([&] { return failed; }));
    webkit_web_view_load_html(other, "<p>outra</p>", "about:blank");
    spin_until([&] { return !webkit_web_view_is_loading(other); });
    // The `&&` chain yields undefined when `window.webkit` itself is missing, so either way of
    // lacking the handler gives the same text.
    EXPECT_EQ(run_js(other, "return [typeof window.__TAVRILEN__, typeof (window.webkit && window.webkit.messageHandlers "
                            "&& window.webkit.messageHandlers.tavrilen)].join()"),
              "\"undefined,undefined\"");
    g_object_unref(other);
}

TEST_F(Window, NavigationOffTheAppSchemeIsRefused)
{
    run_js(shell->view(), "location.href = 'https://example.com/'; return 1");
    run_js(shell->view(), "window.__popup = window.open('https://example.com/'); return 1");
    // The condition is never true, so this only keeps the main loop running for 800 ms, time in
    // which a navigation that was let through could show. False is the expected result and is
    // ignored.
    spin_until([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(shell->view())), "tavrilen-app://localhost/index.html");
    // `window.open` returns null when no window is made.
    EXPECT_EQ(run_js(shell->view(), "return window.__popup"), "null");
}

TEST_F(Window, EventsReachTheListenersInOrder)
{
    // Awaiting `listen` makes sure the listener is in place before the first emit; the function it
    // resolves to ends the subscription and is kept for later.
    run_js(shell->view(), R"(
        window.__got = [];
        window.__stop = await window.__TAVRILEN__.listen('cloud-progress', (e) => window.__got.push(e.payload.done));
        return 1;)");
    shell->emit("cloud-progress", R"({"name":"A","kind":"enviando","done":1,"total":3})");
    shell->emit("cloud-progress", R"({"name":"A","kind":"enviando","done":2,"total":3})");
    shell->emit("other", "5");
    // Two, not three: the "other" event has no part in this listener's count.
    EXPECT_TRUE(spin_until([] { return run_js(shell->view(), "return window.__got.length") == "2"; }));
    EXPECT_EQ(run_js(shell->view(), "return window.__got"), "[1,2]");
    run_js(shell->view(), "window.__stop(); return 1");
    shell->emit("cloud-progress", R"({"done":3})");
    // Waits a fixed 200 ms because an event that should not arrive gives nothing to wait for.
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(run_js(shell->view(), "return window.__got"), "[1,2]");
}

TEST_F(Window, DroppedFilesReachThePageAndTheViewStays)
{
    const std::string before = webkit_web_view_get_uri(shell->view());
    run_js(shell->view(), R"(
        window.__drags = [];
        await window.__TAVRILEN__.listen('tavrilen://drag-drop', (e) => window.__drags.push(e.payload));
        return 1;)");
    // The first list mixes a percent-encoded file, a web address and a plain file. The page should
    // get the two files alone, as decoded paths.
    shell->simulate_drag({"file:///tmp/M%C3%BAsica%20nova.WAV", "https://example.org/x.wav", "file:///tmp/b.zip"},
                         DragEnd::drop);
    shell->simulate_drag({"file:///tmp/c.mp3"}, DragEnd::leave);
    // Each simulated drag gives three events, enter, over and then drop or leave, so two drags
    // make 6.
    EXPECT_TRUE(spin_until([] { return run_js(shell->view(), "return window.__drags.length") == "6"; }));
    EXPECT_EQ(run_js(shell->view(), "return window.__drags.map((d) => d.type + ' ' + (d.paths ?? []).join(','))"),
              R"(["enter /tmp/Música nova.WAV,/tmp/b.zip","over ","drop /tmp/Música nova.WAV,/tmp/b.zip",)"
              R"("enter /tmp/c.mp3","over ","leave "])");
    EXPECT_EQ(webkit_web_view_get_uri(shell->view()), before);
}

TEST_F(Window, WebsiteDataIsKeptOnDisk)
{
    run_js(shell->view(), "localStorage.setItem('tavrilen.wizard.done', '1'); return 1");
    // Storage reaches the disk some time after the script returns, so the directory is searched
    // again and again. The error code makes a directory that does not exist yet count as empty
    // instead of throwing.
    EXPECT_TRUE(spin_until([] {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(data_dir, ec)) {
            if (e.path().string().find("localstorage") != std::string::npos) return true;
        }
        return false;
    }));
}

// Stands outside the fixture because it closes its window, which the other tests would still need.
TEST(WindowClose, ClosingCallsTheClosedHook)
{
    if (!gtk_display_available()) GTEST_SKIP() << "no display";
    // Declared before the shell, so it outlives the hook that refers to it.
    bool closed = false;
    ShellHooks hooks;
    hooks.on_closed = [&] { closed = true; };
    auto created = GtkShell::create({}, fixture_asset_table(), std::move(hooks), nullptr);
    ASSERT_TRUE(created);
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET((*created)->view()));
    gtk_widget_show_all(window);
    // The close request is handled later by the main loop, so the hook is waited for.
    gtk_window_close(GTK_WINDOW(window));
    EXPECT_TRUE(spin_until([&] { return closed; }));
}

}  // namespace
}  // namespace tavrilen::platform
