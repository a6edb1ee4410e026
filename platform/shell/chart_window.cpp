/*
 * Opens top-level GTK windows, each around one web view with its own ephemeral context, and keeps
 * them in a map by id. Opening and closing are run on the main thread while the caller waits; the
 * count is read directly under the mutex. A navigation goes first to the caller's hook and then
 * through a list of accepted address prefixes. A record is freed in the "destroy" handler, so a
 * window closed by the user and one closed by id end the same way.
 */
#include "platform/shell/chart_window.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/gtk_shell.h"

namespace tavrilen::platform {

namespace {

// Allocated in build and freed in on_destroy; the map and the signal handlers only borrow the
// pointer.
struct IsolatedWindow {
    IsolatedWindowSpec spec;
    GtkWidget* window = nullptr;
    std::uint64_t id = 0;
};

std::mutex g_windows_mutex;
std::map<std::uint64_t, IsolatedWindow*> g_windows;  // touched on the main thread; counted anywhere
std::atomic<std::uint64_t> g_next_id{1};

// A thread owns the default context while it iterates it, so this holds inside main-loop callbacks
// but can be false on the main thread before the loop starts.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

/** Runs `fn` on the main thread and waits for it (at once when already there).  */
template <class T>
T run_on_main(std::function<T()> fn)
{
    // Waiting here on the main thread would block for good, since this same thread has to drain
    // the queue.
    if (on_main_thread()) return fn();
    // std::function needs a copyable callable and a promise can only be moved, so the promise is
    // shared.
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    post_to_main([fn = std::move(fn), done] { done->set_value(fn()); });
    return answer.get();
}

// An empty address matches no prefix, so a request without an address is refused too.
bool http_like(std::string_view uri)
{
    return uri.starts_with("https:") || uri.starts_with("http:") || uri.starts_with("about:") ||
           uri.starts_with("data:") || uri.starts_with("blob:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* w = static_cast<IsolatedWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);  // never a download
            return TRUE;
        }
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw != nullptr ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The hook's answer is dropped, because a new window is refused either way.
        if (w->spec.may_navigate) (void)w->spec.may_navigate(uri);  // a hand-back may come this way too
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The hook is asked before the prefix test, so it also sees an address such as "mailto:x",
    // which is then refused whatever the hook says.
    if ((w->spec.may_navigate && !w->spec.may_navigate(uri)) || !http_like(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

// A null view tells WebKit that no new window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void on_destroy(GtkWidget*, gpointer data)
{
    auto* w = static_cast<IsolatedWindow*>(data);
    {
        std::lock_guard lock(g_windows_mutex);
        g_windows.erase(w->id);
    }
    // The hook is taken out before the record that holds it is deleted. It runs with the mutex
    // released, so it may call isolated_window_count, which no longer counts this window.
    auto hook = std::move(w->spec.on_destroyed);
    delete w;
    if (hook) hook();
}

Result<std::uint64_t> build(IsolatedWindowSpec spec)
{
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    if (spec.ignore_tls_errors) webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the manager, so the local one is given up here.
    g_object_unref(data);
    if (context == nullptr) return Error{"nao consegui criar o contexto da pagina"};
    g_signal_connect(context, "download-started", G_CALLBACK(&on_download), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!spec.top_frame_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(spec.top_frame_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    // The spec is moved into the record, so the lines below must read it through w->spec. The
    // record has to exist before the signals are connected, as its address is their user data.
    auto* w = new IsolatedWindow{std::move(spec), nullptr, g_next_id.fetch_add(1)};
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), w);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), w->spec.title.c_str());
    gtk_window_set_role(GTK_WINDOW(w->window), w->spec.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), w->spec.width, w->spec.height);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&on_destroy), w);
    {
        std::lock_guard lock(g_windows_mutex);
        g_windows[w->id] = w;
    }
    const std::uint64_t id = w->id;
    gtk_widget_show_all(w->window);
    webkit_web_view_load_uri(view, w->spec.uri.c_str());
    return id;
}

void destroy(std::uint64_t id)
{
    GtkWidget* window = nullptr;
    {
        std::lock_guard lock(g_windows_mutex);
        if (auto it = g_windows.find(id); it != g_windows.end()) window = it->second->window;
    }
    // Destroying the widget runs on_destroy before it returns, and that locks the same mutex; the
    // lock must be released by now or the thread would block itself. An id that is no longer in
    // the map does nothing.
    if (window != nullptr) gtk_widget_destroy(window);
}

}  // namespace

Result<std::uint64_t> open_isolated_window(IsolatedWindowSpec spec)
{
    // Without a running loop nothing would drain the posted task, and the caller would wait
    // forever.
    if (gtk_main_level() == 0 && !on_main_thread()) return Error{"a janela do programa nao esta aberta"};
    return run_on_main<Result<std::uint64_t>>([spec = std::move(spec)]() mutable { return build(std::move(spec)); });
}

void close_isolated_window(std::uint64_t id)
{
    if (gtk_main_level() == 0 && !on_main_thread()) return;
    // The answer is a dummy: run_on_main passes the result of the function to set_value, which a
    // void result would not allow.
    run_on_main<bool>([id] {
        destroy(id);
        return true;
    });
}

std::size_t isolated_window_count()
{
    std::lock_guard lock(g_windows_mutex);
    return g_windows.size();
}

}  // namespace tavrilen::platform
