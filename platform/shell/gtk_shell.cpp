/*
 * Runs the main window: a GTK window around one WebKit view that loads the page from the given
 * assets through the app scheme, or from a development address. Messages from the page are checked
 * for address and token and then go to the on_call hook together with a responder. Answers, events
 * and dialogs may start on other threads, so their GTK and WebKit work is queued with
 * post_to_main. File drags are caught before WebKit sees them and become page events. create
 * connects everything before run enters the loop.
 */
#include "platform/shell/gtk_shell.h"

#include <deque>
#include <future>
#include <mutex>
#include <utility>

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/shell/bridge_script.h"

namespace tavrilen::platform {

namespace {

constexpr std::string_view kDevOrigins[] = {"http://localhost:1420/", "http://127.0.0.1:1420/"};
constexpr std::string_view kRefusedCall = "chamada recusada: a pagina nao e a do aplicativo";

// ---- Main-thread queue -------------------------------------------------------------------------

std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;
// True while a drain is scheduled and has not yet taken the queue, so a burst of posts shares one
// idle source. Guarded by g_queue_mutex, like the queue.
bool g_drain_scheduled = false;

// Takes the whole queue in one swap and runs it in order with the mutex released, so a task may
// post another. The flag is cleared under the same lock as the swap; a task posted from then on
// schedules a new drain and is not left behind.
gboolean drain_main_queue(gpointer)
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(g_queue_mutex);
        batch.swap(g_queue);
        g_drain_scheduled = false;
    }
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
}

std::string random_token()
{
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for, or fail when interrupted, so the loop goes
    // on until all 16 are there. They become 32 hex digits; the byte 0xA7, for example, gives
    // "a7".
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

bool starts_with_app_scheme(std::string_view uri)
{
    // The slash after the host is part of the prefix, so a longer host that merely begins with
    // "localhost" does not match.
    const std::string prefix = std::string(kAppScheme) + "://localhost/";
    return uri.starts_with(prefix);
}

bool is_dev_origin(std::string_view uri)
{
    for (const std::string_view o : kDevOrigins) {
        if (uri.starts_with(o)) return true;
    }
    return false;
}

// The JSON printer adds the quotes and escapes, so the text can be placed in an envelope as it is.
std::string json_string(std::string_view text) { return json::to_compact_text(json::Value(std::string(text))); }

/** Answers one script message on the main thread.  */
class WindowResponder final : public Responder {
public:
    // Takes its own references to the reply and the context, because the answer may come long
    // after the message handler has returned.
    WindowResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context)))
    {
    }
    ~WindowResponder() override
    {
        // A call dropped without an answer is still answered with an error; otherwise the page
        // would wait for it without end.
        if (reply_ != nullptr) send("{\"err\":" + json_string(command_not_found_text("")) + "}");
    }
    // The text goes into the envelope unchanged, so it must already be JSON.
    void resolve_json(std::string json_text) override { send("{\"ok\":" + json_text + "}"); }
    void reject(std::string text) override { send("{\"err\":" + json_string(text) + "}"); }

private:
    void send(std::string envelope)
    {
        // The first answer takes the pointers, so a later one, or the destructor, finds null and
        // sends nothing. Nothing is locked here, so one responder must not be used by two threads
        // at the same moment.
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* context = std::exchange(context_, nullptr);
        if (reply == nullptr) return;
        // The two references pass to the queued task, which releases them after replying. An
        // envelope that gives no value is answered with an error message, so the page hears back
        // in that case too.
        post_to_main([reply, context, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
            if (value == nullptr) {
                webkit_script_message_reply_return_error_message(reply, "resposta ilegivel");
            } else {
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

}  // namespace

// ---- Free functions ----------------------------------------------------------------------------

bool gtk_display_available() { return gtk_init_check(nullptr, nullptr) != FALSE; }

// Even on the main thread the task is queued and not run at once, so code there must not block
// waiting for it. Tasks run in the order they were posted.
void post_to_main(std::function<void()> fn)
{
    std::lock_guard lock(g_queue_mutex);
    g_queue.push_back(std::move(fn));
    if (!g_drain_scheduled) {
        g_drain_scheduled = true;
        // Default priority puts the drain on a level with ordinary events; the usual idle priority
        // would hold it back while the loop is busy.
        g_idle_add_full(G_PRIORITY_DEFAULT, &drain_main_queue, nullptr, nullptr);
    }
}

// "a/b" and "/a/b" give the same address, and an empty path gives the root.
std::string app_uri(std::string_view path)
{
    std::string uri = std::string(kAppScheme) + "://localhost";
    if (!path.starts_with('/')) uri += '/';
    uri += path;
    return uri;
}

bool page_may_call(std::string_view uri, bool development)
{
    // The development addresses count only when the development flag is set; the app scheme counts
    // in both cases.
    return starts_with_app_scheme(uri) || (development && is_dev_origin(uri));
}

// Navigation follows the same rule as calls, so the addresses this view may go to are exactly
// those whose pages may call.
bool view_may_navigate(std::string_view uri, bool development) { return page_may_call(uri, development); }

// ---- The window --------------------------------------------------------------------------------

struct GtkShell::Impl {
    WindowSettings settings;
    std::span<const AssetEntry> assets;
    ShellHooks hooks;
    std::shared_ptr<Opener> opener;
    // Made anew for each shell. create puts it into the bridge script, and handle_message refuses
    // a message that does not carry it.
    std::string token = random_token();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;

    static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_setup(gpointer data);

    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void emit_page(std::string_view name, std::string_view payload_json);

    // File drags: the page's, before WebKit's own handlers.
    bool drag_entered = false;
    // Set when a drop begins and cleared once its paths have arrived. In between it keeps the
    // leave that GTK sends before a drop from reaching the page.
    bool drop_pending = false;
    // Id of the idle source that will report a leave, or 0 when none is waiting.
    guint pending_leave = 0;
    static gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data);
    static void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint time, gpointer data);
    static gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data);
    static void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                             gpointer data);
    static gboolean on_leave_settled(gpointer data);
    void take_uris(const std::vector<std::string>& uris, bool is_drop);
    void emit_leave();
};

namespace {

// Equal names give the same atom, so targets can be compared with ==.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* ctx)
{
    for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

}  // namespace

void GtkShell::Impl::emit_page(std::string_view name, std::string_view payload_json)
{
    // An event with a malformed name is dropped without notice to the caller.
    if (!is_valid_event_name(name)) return;
    std::string script = emit_event_script(name, payload_json);
    // The script is built first and moved into the task, because the views passed in may be gone
    // when the task runs. The task keeps a plain this, so the Impl must still exist when the queue
    // is drained.
    post_to_main([this, script = std::move(script)] {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::Impl::take_uris(const std::vector<std::string>& uris, bool is_drop)
{
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        if (gchar* name = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            paths.push_back(name);
            g_free(name);
        }
    }
    if (is_drop) {
        // A drop ends the drag, so both flags are reset and the next motion counts as a new enter.
        drop_pending = false;
        drag_entered = false;
        emit_page(kDragDropEvent, drag_drop_payload(DragKind::drop, paths));
        return;
    }
    emit_page(kDragDropEvent, drag_drop_payload(DragKind::enter, paths));
    emit_page(kDragDropEvent, drag_drop_payload(DragKind::over));
}

void GtkShell::Impl::emit_leave()
{
    drag_entered = false;
    emit_page(kDragDropEvent, drag_drop_payload(DragKind::leave));
}

gboolean GtkShell::Impl::on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (!offers_uri_list(ctx)) return FALSE;  // a drag inside the page: WebKit's
    if (self->pending_leave != 0) {            // back over the view before the leave settled
        // Without the removal the page would be told of a leave while the pointer is over it
        // again.
        g_source_remove(self->pending_leave);
        self->pending_leave = 0;
    }
    if (!self->drag_entered) {
        self->drag_entered = true;
        // The data arrives through on_drag_data, which then sends the enter event; drag_entered is
        // set beforehand so that further motions do not ask again.
        gtk_drag_get_data(w, ctx, uri_list_atom(), time);  // enter carries the paths
    } else {
        self->emit_page(kDragDropEvent, drag_drop_payload(DragKind::over));
    }
    // Returning TRUE keeps WebKit's own handler from running, so the status that makes the source
    // offer a copy has to be set here.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

// Runs from the idle source that on_drag_leave adds. If a drop has begun in the meantime,
// drop_pending is set and no leave is sent. The id is cleared first, because the source ends with
// this call and must not be removed again later.
gboolean GtkShell::Impl::on_leave_settled(gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    self->pending_leave = 0;
    if (!self->drop_pending) self->emit_leave();
    return G_SOURCE_REMOVE;
}

void GtkShell::Impl::on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // A leave without an entered file drag is left to WebKit, as is a drag that offers no file
    // list.
    if (!self->drag_entered || !offers_uri_list(ctx)) return;
    // The motions of this drag were kept from WebKit, so its leave is kept from it as well.
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK sends a leave just before a drop: the leave counts only when no drop follows.
    if (self->pending_leave == 0) self->pending_leave = g_idle_add(&Impl::on_leave_settled, self);
}

gboolean GtkShell::Impl::on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (!offers_uri_list(ctx)) return FALSE;
    // Set before the data is asked for, because on_drag_data reads the flag to tell a drop from an
    // enter.
    self->drop_pending = true;
    gtk_drag_get_data(w, ctx, uri_list_atom(), time);
    return TRUE;
}

// Receives the answer to both requests for data, the one made on entering and the one made on
// dropping. Data of another type, or data that neither of them asked for, is left to the other
// handlers.
void GtkShell::Impl::on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                                  guint time, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (gtk_selection_data_get_target(sel) != uri_list_atom() || (!self->drag_entered && !self->drop_pending)) return;
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> uris;
    // A null list leaves the vector empty, and the event is still sent, without paths.
    if (gchar** list = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    // Read before take_uris, which clears the flag on a drop; the finish below needs the earlier
    // value.
    const bool is_drop = self->drop_pending;
    self->take_uris(uris, is_drop);
    // Only a drop finishes the drag; after an enter it is still going on. The FALSE tells the
    // source not to delete its files, as this was a copy.
    if (is_drop) gtk_drag_finish(ctx, TRUE, FALSE, time);
}

void GtkShell::Impl::serve_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    std::optional<AssetFile> file;
    // A request from a view other than the main one leaves the file unset and gets the same "not
    // found" error as a missing asset.
    if (webkit_uri_scheme_request_get_web_view(request) == self->view) {
        file = asset_lookup(self->assets, webkit_uri_scheme_request_get_path(request));
    }
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "nao encontrado");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(file->bytes.size());
    // g_bytes_new copies the content, so WebKit can go on reading the stream after the local file
    // object is gone.
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    // Module scripts and styles with `crossorigin` are fetched in CORS mode; the page's own
    // files answer them (only the main view reaches this handler).
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps the references it needs, so the local ones are released here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShell::Impl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // Made before the checks so that each way out answers the page: a refusal rejects through it,
    // and when no hook takes the call its destructor replies.
    auto responder = std::make_shared<WindowResponder>(reply, jsc_value_get_context(value));
    const char* uri = webkit_web_view_get_uri(view);
    gchar* text = jsc_value_to_json(value, 0);
    // A value with no JSON form gives a null text, which is read as "null"; that is not an object,
    // so the message is refused below.
    auto message = json::parse(text != nullptr ? text : "null");
    g_free(text);

    const json::Value* token_v = nullptr;
    const json::Value* name_v = nullptr;
    if (message && message->is_object()) {
        if (auto it = message->find("token"); it != message->end()) token_v = &*it;
        if (auto it = message->find("name"); it != message->end()) name_v = &*it;
    }
    // Both the address the view shows and the token have to match, and the name has to be a
    // string. Each failure gives the same text, so the answer does not tell which check failed.
    const bool from_page = uri != nullptr && page_may_call(uri, settings.development);
    if (!from_page || token_v == nullptr || !token_v->is_string() || token_v->get_ref<const std::string&>() != token ||
        name_v == nullptr || !name_v->is_string()) {
        responder->reject(std::string(kRefusedCall));
        return;
    }
    json::Value args = json::Value::object();
    // Missing arguments become an empty object. Moving them out of the message leaves the name
    // untouched, so name_v can still be read on the next line.
    if (auto it = message->find("args"); it != message->end()) args = std::move(*it);
    Call call(name_v->get<std::string>(), std::move(args), responder);
    if (hooks.on_call) hooks.on_call(std::move(call));
}

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data)
{
    // The TRUE returned after this tells WebKit that the message is taken and that the reply may
    // come later.
    static_cast<Impl*>(data)->handle_message(value, reply);
    return TRUE;
}

// Decides where a navigation goes. An address accepted by view_may_navigate opens here; anything
// else is refused in this view. A link the user clicked is also handed to the opener if
// opener_allows accepts it, while a redirect made by a script without a user gesture is just
// refused.
gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's default
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view_may_navigate(uri, self->settings.development)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Off the app scheme (or a new window): never in this view. Links the user follows to the
    // web, mail or telephone go to the system.
    if (webkit_navigation_action_is_user_gesture(action) && opener_allows(uri) && self->opener) {
        (void)self->opener->open(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::Impl::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    // The hook runs while the loop is still active. gtk_main_quit is called only inside a running
    // loop, since GTK complains about it otherwise.
    if (self->hooks.on_closed) self->hooks.on_closed();
    if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean GtkShell::Impl::on_setup(gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    if (self->hooks.on_setup) self->hooks.on_setup();
    return G_SOURCE_REMOVE;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::create(WindowSettings settings, std::span<const AssetEntry> assets,
                                                   ShellHooks hooks, std::shared_ptr<Opener> opener)
{
    auto impl = std::make_unique<Impl>();
    impl->settings = std::move(settings);
    impl->assets = assets;
    impl->hooks = std::move(hooks);
    impl->opener = std::move(opener);
    // The signal handlers keep this plain pointer. It stays valid when the unique_ptr is moved
    // into the shell at the end, because the Impl itself does not move.
    Impl* self = impl.get();

    WebKitWebsiteDataManager* data = nullptr;
    // With no folder set, the site's data stays in memory and ends with the window.
    if (self->settings.website_data_dir.empty()) {
        data = webkit_website_data_manager_new_ephemeral();
    } else {
        const std::string base = self->settings.website_data_dir.string();
        const std::string cache = (self->settings.website_data_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (context == nullptr) return Error{"nao consegui criar o contexto da pagina"};

    const std::string scheme(kAppScheme);
    // The scheme has to be known to the context before the first load, which is started at the end
    // of this function.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &Impl::serve_scheme, self, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Lets requests in CORS mode use the scheme at all; the header added in serve_scheme then
    // allows them to read the answer.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    self->content = webkit_user_content_manager_new();
    const std::string handler(kBridgeHandlerName);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(self->content, handler.c_str(),
                                                                                 nullptr)) {
        return Error{"nao consegui ligar a ponte de comandos"};
    }
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(self->content, signal.c_str(), G_CALLBACK(&Impl::on_message), self);
    // Injected at document start, so the bridge is in place before the page's own scripts run, and
    // only into the top frame, so embedded frames are not given the token.
    const std::string script = window_bridge_script(self->token);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content, user_script);
    webkit_user_script_unref(user_script);

    self->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              self->content, nullptr));
    g_object_unref(context);
    WebKitSettings* web_settings = webkit_web_view_get_settings(self->view);
    webkit_settings_set_enable_developer_extras(web_settings, self->settings.development ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, self->settings.development ? TRUE : FALSE);
    g_signal_connect(self->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), self);
    g_signal_connect(self->view, "create", G_CALLBACK(&Impl::on_create), self);
    // Handlers connected this way run ahead of the widget's own, which lets the four drag handlers
    // claim a file drag or pass it on to WebKit.
    g_signal_connect(self->view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), self);
    g_signal_connect(self->view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), self);
    g_signal_connect(self->view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), self);
    g_signal_connect(self->view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), self);

    self->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(self->window);
    gtk_window_set_title(window, self->settings.title.c_str());
    gtk_window_set_default_size(window, self->settings.width, self->settings.height);
    GdkGeometry hints{};
    hints.min_width = self->settings.min_width;
    hints.min_height = self->settings.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(self->window), GTK_WIDGET(self->view));
    g_signal_connect(self->window, "destroy", G_CALLBACK(&Impl::on_destroy), self);

    // The icon is optional: if it is missing or cannot be unpacked or decoded, the window opens
    // without it.
    if (const AssetEntry* icon = find_asset(assets, "/icone.svg"); icon != nullptr) {
        if (auto bytes = decompress_asset(*icon)) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
            if (gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                // The pixbuf belongs to the loader, so it is handed to the window before the
                // loader is released.
                if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
            } else {
                gdk_pixbuf_loader_close(loader, nullptr);
            }
            g_object_unref(loader);
        }
    }

    // The first load passes through on_decide_policy like any other, so a development address
    // opens only if it is in kDevOrigins and the development flag is set.
    const std::string start = self->settings.development_url.empty() ? app_uri(self->settings.start_path)
                                                                      : self->settings.development_url;
    webkit_web_view_load_uri(self->view, start.c_str());
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::run()
{
    gtk_widget_show_all(impl_->window);
    // The setup hook runs once, inside the loop, so it can use what needs a running loop. The high
    // priority puts it ahead of tasks that were queued earlier.
    g_idle_add_full(G_PRIORITY_HIGH, &Impl::on_setup, impl_.get(), nullptr);
    gtk_main();
    // The closed hook ends the process; should it return, end here without static destructors.
    std::quick_exit(0);
}

void GtkShell::emit(std::string_view name, std::string_view payload_json) { impl_->emit_page(name, payload_json); }

// Sends the page the same events as a real drag, without GTK: enter and over, then leave or drop.
// The leave goes out at once, as there is no drop to wait for. It changes the flags the drag
// handlers use, so it belongs on the main thread.
void GtkShell::simulate_drag(const std::vector<std::string>& uris, DragEnd end)
{
    impl_->drag_entered = true;
    impl_->take_uris(uris, false);
    if (end == DragEnd::leave) {
        impl_->emit_leave();
        return;
    }
    impl_->drop_pending = true;
    impl_->take_uris(uris, true);
}

WebKitWebView* GtkShell::view() const { return impl_->view; }

// ---- Dialogs -----------------------------------------------------------------------------------

namespace {

// Lives on the heap because it has to last from pick until the user answers; on_dialog_response
// deletes it.
struct PendingDialog {
    std::promise<std::optional<std::string>> answer;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* pending = static_cast<PendingDialog*>(data);
    std::optional<std::string> path;
    // Any other response, such as cancelling or closing the dialog, leaves the path empty, which
    // pick returns as none.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = dialog_path_text(name);
            g_free(name);
        }
    }
    // Wakes the thread waiting in pick. That thread holds only the future, whose state outlives
    // the promise, so the record can be deleted right away.
    pending->answer.set_value(std::move(path));
    delete pending;
    g_object_unref(dialog);
}

}  // namespace

// Must not be called on the main thread: it blocks until the user answers, and the dialog needs
// that thread's loop to appear and respond.
std::optional<std::string> GtkDialogs::pick(const DialogRequest& request)
{
    auto* pending = new PendingDialog;
    auto answer = pending->answer.get_future();
    // The request is copied into the task, so the task does not depend on the caller's object.
    post_to_main([request, pending] {
        const GtkFileChooserAction action = request.kind == DialogKind::folder      ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : request.kind == DialogKind::save_file ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, nullptr, nullptr);
        // Not modal, so the main window and other dialogs stay usable while this one is open.
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
        if (request.kind == DialogKind::save_file) {
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
            if (!request.proposed_name.empty())
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request.proposed_name.c_str());
        }
        if (!request.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name.c_str());
            for (const std::string& ext : request.extensions) {
                gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the filter
        }
        // Connected before the dialog is shown, so that no response is missed; without one the
        // caller would wait forever.
        g_signal_connect(dialog, "response", G_CALLBACK(&on_dialog_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return answer.get();
}

}  // namespace tavrilen::platform
