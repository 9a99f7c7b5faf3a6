#include "platform/gtk/gtk_window_host.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "util/json_text.h"
#include "util/message_id.h"
#include "util/named_thread.h"

namespace corvanta::platform {

namespace {

// The message handler and the script world that alone can reach it.
constexpr const char* HANDLER = "corvantaHub";
constexpr const char* BRIDGE_WORLD = "corvanta-bridge";
// What a page's call fails with when the hub does not answer it.
constexpr const char* NO_ANSWER = "No answer";
// How long the host's destruction waits for page calls still running.
constexpr auto CALLS_STOP_TIMEOUT = std::chrono::seconds(2);

// Runs `work` on the main thread from its loop, never on the calling thread,
// even when the loop is not running (then it waits for the next run).
void post_to_main(std::function<void()> work)
{
    using Work = std::function<void()>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

std::string js_text(const std::string& text)
{
    return util::dump_json(text, {.ensure_ascii = true});
}

// Runs in the bridge world of a top-level page of the UI origin: takes calls
// the page dispatches as DOM events, posts them to the host and dispatches
// the replies back. Frames and the page's own scripts cannot reach the
// message handler: it exists in this world only.
std::string bridge_script(const std::string& origin)
{
    return "(() => {\n"
           "  if (location.origin !== "
        + js_text(origin) + ") return;\n"
        + "  const handler = window.webkit.messageHandlers." + HANDLER + ";\n"
        + "  const answer = (id, ok, text) => document.dispatchEvent(new CustomEvent('corvanta-hub-reply',\n"
          "    { detail: JSON.stringify({ id, ok, text: String(text) }) }));\n"
          "  document.addEventListener('corvanta-hub-call', (event) => {\n"
          "    let call;\n"
          "    try { call = JSON.parse(event.detail); } catch (error) { return; }\n"
          "    handler.postMessage(String(call.text)).then(\n"
          "      (reply) => answer(call.id, true, reply),\n"
          "      (error) => answer(call.id, false, (error && error.message) || error));\n"
          "  });\n"
          "})();\n";
}

// Runs in the page's own world before its scripts: `window.hub.post`.
std::string post_script(const std::string& origin)
{
    return "(() => {\n"
           "  if (location.origin !== "
        + js_text(origin)
        + ") return;\n"
          "  const pending = new Map();\n"
          "  let last = 0;\n"
          "  document.addEventListener('corvanta-hub-reply', (event) => {\n"
          "    let reply;\n"
          "    try { reply = JSON.parse(event.detail); } catch (error) { return; }\n"
          "    const call = pending.get(reply.id);\n"
          "    if (!call) return;\n"
          "    pending.delete(reply.id);\n"
          "    if (reply.ok) call.resolve(reply.text); else call.reject(new Error(reply.text));\n"
          "  });\n"
          "  const hub = window.hub || (window.hub = {});\n"
          "  hub.desktopWindow = true;\n"
          "  hub.post = (text) => new Promise((resolve, reject) => {\n"
          "    const id = ++last;\n"
          "    pending.set(id, { resolve, reject });\n"
          "    document.dispatchEvent(new CustomEvent('corvanta-hub-call',\n"
          "      { detail: JSON.stringify({ id, text: String(text) }) }));\n"
          "  });\n"
          "})();\n";
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

bool openable_outside(const std::string& uri)
{
    return !origin_of(uri).empty() || uri.rfind("mailto:", 0) == 0;
}

void open_with_desktop(const std::string& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        core::get_logger("app")->warn("Could not open {} in the browser: {}", uri, error ? error->message : "");
        g_clear_error(&error);
    }
}

struct Shared;

// One open window. Owned by its GTK window: freed when that is destroyed.
struct Window {
    WindowId id = 0;
    std::weak_ptr<Shared> shared;
    GtkWidget* gtk_window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr; // a reference of ours
};

// What the host and the work it queues share.
struct Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(WindowHostOptions host_options)
        : options(std::move(host_options))
        , logger(core::get_logger("app"))
    {
        if (!options.open_external)
            options.open_external = open_with_desktop;
    }

    WindowHostOptions options;
    std::shared_ptr<spdlog::logger> logger;

    mutable std::mutex mutex; // guards events, open and calls
    std::weak_ptr<WindowEvents> events;
    std::vector<WindowId> open;
    std::list<util::NamedThread> calls;

    // Main thread only.
    std::map<WindowId, Window*> windows;
    WindowId last_id = 0;
    WebKitWebContext* context = nullptr;
    WebKitSettings* settings = nullptr;
    bool looping = false;
    bool closed = false; // the host is gone: queued work does nothing
    // Save dialogs still open and what each does with its answer.
    std::map<GtkFileChooserNative*, std::function<void(std::optional<std::string>)>> save_dialogs;
    std::thread::id main_thread = std::this_thread::get_id();

    std::shared_ptr<WindowEvents> receiver() const
    {
        std::lock_guard lock(mutex);
        return events.lock();
    }

    bool is_open(WindowId id) const
    {
        std::lock_guard lock(mutex);
        return std::find(open.begin(), open.end(), id) != open.end();
    }

    Window* find(WindowId id) const
    {
        const auto found = windows.find(id);
        return found == windows.end() ? nullptr : found->second;
    }

    Window* find_view(WebKitWebView* view) const
    {
        for (const auto& [id, window] : windows)
            if (window->view == view)
                return window;
        return nullptr;
    }

    // Main thread: a page call arrived; it runs on a thread of its own.
    void start_call(PageCall call, WebKitScriptMessageReply* reply, JSCContext* context_of_reply)
    {
        std::lock_guard lock(mutex);
        calls.remove_if([](util::NamedThread& thread) {
            return !thread.is_alive() && thread.join_for(std::chrono::seconds(0));
        });
        calls.emplace_back("PageCall", [self = shared_from_this(), call = std::move(call), reply,
                                           context_of_reply](util::StopToken) {
            std::optional<PageReply> answer;
            if (const auto receiver = self->receiver())
                answer = receiver->page_call(call);
            post_to_main([self, reply, context_of_reply, answer = std::move(answer)] {
                if (!self->closed) {
                    if (!answer) {
                        // Nothing of the hub reaches the page: its call fails.
                        webkit_script_message_reply_return_error_message(reply, NO_ANSWER);
                    } else if (answer->ok) {
                        JSCValue* value = jsc_value_new_string(context_of_reply, answer->text.c_str());
                        webkit_script_message_reply_return_value(reply, value);
                        g_object_unref(value);
                    } else {
                        webkit_script_message_reply_return_error_message(reply, answer->text.c_str());
                    }
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(context_of_reply);
            });
        });
    }

    // Waits a bounded time for the page calls still running, then lets them go.
    void stop_calls()
    {
        std::list<util::NamedThread> running;
        {
            std::lock_guard lock(mutex);
            running.swap(calls);
        }
        const auto deadline = std::chrono::steady_clock::now() + CALLS_STOP_TIMEOUT;
        for (auto& thread : running) {
            thread.request_stop();
            thread.join_for(std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
        }
    }

    // Main thread: `window` is being destroyed.
    void forget(Window& window)
    {
        windows.erase(window.id);
        {
            std::lock_guard lock(mutex);
            std::erase(open, window.id);
        }
        if (const auto r = receiver())
            r->window_closed(window.id);
        if (windows.empty() && looping)
            gtk_main_quit();
    }
};

// ---- signal handlers (main thread) -------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    const auto shared = window->shared.lock();
    if (!shared || shared->closed)
        return FALSE;
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "Malformed page call");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(window->view);
    PageCall call{window->id, uri ? uri : "", text ? text : ""};
    g_free(text);
    webkit_script_message_reply_ref(reply);
    shared->start_call(std::move(call), reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto* window = static_cast<Window*>(data);
    if (const auto shared = window->shared.lock())
        if (const auto r = shared->receiver())
            r->load_finished(window->id);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* window = static_cast<Window*>(data);
    const auto shared = window->shared.lock();
    if (!shared)
        return FALSE;
    WebKitNavigationAction* action
        = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    // A page's own `blob:` link is a file the page offers: it is downloaded.
    if (uri.rfind("blob:", 0) == 0 && same_origin(uri.substr(5), shared->options.ui_origin)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    const bool on_origin = same_origin(uri, shared->options.ui_origin) || uri.rfind("about:", 0) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && on_origin)
        return FALSE; // the default: load it
    webkit_policy_decision_ignore(decision);
    const bool by_user = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
        || webkit_navigation_action_is_user_gesture(action)
        || webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (!on_origin && by_user && openable_outside(uri))
        shared->options.open_external(uri);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data)
{
    auto* window = static_cast<Window*>(data);
    g_signal_handlers_disconnect_by_data(window->content, window);
    g_signal_handlers_disconnect_by_data(window->view, window);
    if (const auto shared = window->shared.lock())
        shared->forget(*window);
    g_object_unref(window->content);
    delete window;
}

// ---- screen viewer windows: window state (main thread) ----

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) || !(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
        return FALSE;
    auto* window = static_cast<Window*>(data);
    if (const auto shared = window->shared.lock())
        if (const auto r = shared->receiver())
            r->window_maximized(window->id);
    return FALSE;
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data)
{
    auto* logger = static_cast<std::shared_ptr<spdlog::logger>*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {
        (*logger)->error("Error forwarding event to JS: {}", error->message);
        g_error_free(error);
    }
    if (value)
        g_object_unref(value);
    delete logger;
}

// ---- save dialog (main thread) --------------------------------------------------

using SaveAnswer = std::promise<std::optional<std::string>>;
using SaveDone = std::function<void(std::optional<std::string>)>;

// The host's own texts, shown in the language of the window's page.
constexpr const char* SAVE_DIALOG_TITLE = N_("Save File");
constexpr const char* SAVE_BUTTON = N_("Save");
constexpr const char* CANCEL_BUTTON = N_("Cancel");

// The language of the window's page: the Content-Language the UI server sent
// with it ("de", "en-us"); empty when it sent none.
std::string page_language(WebKitWebView* view)
{
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* language = headers ? soup_message_headers_get_one(headers, "Content-Language") : nullptr;
    if (!language)
        return {};
    std::string first(language);
    first = first.substr(0, first.find(','));
    const auto begin = first.find_first_not_of(' ');
    const auto end = first.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : first.substr(begin, end - begin + 1);
}

// One of the host's texts in `language`.
std::string host_text(const Shared& shared, const char* text, const std::string& language)
{
    return shared.options.translate ? shared.options.translate(text, language) : std::string(text);
}

// The folder a save dialog opens in: the user's download folder when the XDG
// settings name one that exists, else the home folder.
std::string default_save_folder()
{
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        if (g_file_test(downloads, G_FILE_TEST_IS_DIR))
            return downloads;
    const char* home = g_getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}

// The dialog closed: hands its caller the chosen path, or nothing.
void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    const auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
    if (!shared)
        return;
    auto* chooser = GTK_FILE_CHOOSER_NATIVE(dialog);
    const auto found = shared->save_dialogs.find(chooser);
    if (found == shared->save_dialogs.end())
        return;
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = name;
            g_free(name);
        }
    }
    SaveDone done = std::move(found->second);
    shared->save_dialogs.erase(found);
    g_object_unref(chooser);
    done(std::move(path));
}

// Shows a save dialog on top of `window`; `done` gets the answer, at once when
// the host's options answer for the user.
void show_save_dialog(const std::shared_ptr<Shared>& shared, Window& window, const SaveDialogSetup& setup, SaveDone done)
{
    const std::string language = page_language(window.view);
    SaveDialogShown shown{.window = window.id,
        .folder = default_save_folder(),
        .setup = setup,
        .title = host_text(*shared, SAVE_DIALOG_TITLE, language)};
    for (auto& type : shown.setup.file_types)
        type.label = host_text(*shared, type.label.c_str(), language);
    if (shared->options.answer_save_dialog) {
        done(shared->options.answer_save_dialog(shown));
        return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(shown.title.c_str(), GTK_WINDOW(window.gtk_window),
        GTK_FILE_CHOOSER_ACTION_SAVE, host_text(*shared, SAVE_BUTTON, language).c_str(),
        host_text(*shared, CANCEL_BUTTON, language).c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, shown.folder.c_str());
    if (!setup.suggested_name.empty())
        gtk_file_chooser_set_current_name(chooser, setup.suggested_name.c_str());
    for (std::size_t i = 0; i < shown.setup.file_types.size(); ++i) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, shown.setup.file_types[i].label.c_str());
        for (const auto& pattern : shown.setup.file_types[i].patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
        if (i == 0)
            gtk_file_chooser_set_filter(chooser, filter);
    }
    shared->save_dialogs.emplace(dialog, std::move(done));
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_save_response), new std::weak_ptr<Shared>(shared),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shared>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_save_dialog(const std::shared_ptr<Shared>& shared, WindowId id, const SaveDialogSetup& setup,
    const std::shared_ptr<SaveAnswer>& answer)
{
    Window* window = shared->closed ? nullptr : shared->find(id);
    if (!window) {
        answer->set_exception(std::make_exception_ptr(
            std::runtime_error("Window " + std::to_string(id) + " is not open")));
        return;
    }
    show_save_dialog(shared, *window, setup, [answer](std::optional<std::string> path) {
        answer->set_value(std::move(path));
    });
}

// The host is going: the dialogs still open close, their callers get nothing.
void close_save_dialogs(Shared& shared)
{
    auto open = std::move(shared.save_dialogs);
    shared.save_dialogs.clear();
    for (auto& [dialog, done] : open) {
        done(std::nullopt);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
}

// ---- downloads (main thread) -----------------------------------------------------
// WebKit writes a download into a private folder of the host, and the host
// copies it to where the user chose: a place that cannot take the file then
// fails in the host's own open or write, whose reason the page is told (WebKit
// reports such a failure only as a cancelled load).

// One download of a window's page, kept on the WebKitDownload itself.
struct Download {
    std::weak_ptr<Shared> shared;
    WindowId window = 0;
    std::string path;       // where the user chose to save it
    std::string staging;    // the private folder WebKit writes into; empty: none
    std::string refusal;    // why the download could not start; empty: it could
    bool cancelled = false; // the user cancelled the dialog
    bool failed = false;

    Download() = default;
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    ~Download() { remove_staging(); }

    std::string staged_file() const
    {
        gchar* name = g_path_get_basename(path.c_str());
        gchar* file = g_build_filename(staging.c_str(), name, nullptr);
        std::string out = file;
        g_free(file);
        g_free(name);
        return out;
    }

    // Removes the private folder with whatever WebKit left in it.
    void remove_staging()
    {
        if (staging.empty())
            return;
        if (GDir* folder = g_dir_open(staging.c_str(), 0, nullptr)) {
            while (const gchar* name = g_dir_read_name(folder)) {
                gchar* file = g_build_filename(staging.c_str(), name, nullptr);
                g_remove(file);
                g_free(file);
            }
            g_dir_close(folder);
        }
        g_rmdir(staging.c_str());
        staging.clear();
    }
};

constexpr const char* DOWNLOAD_KEY = "corvanta-download";

Download* download_of(WebKitDownload* download)
{
    return static_cast<Download*>(g_object_get_data(G_OBJECT(download), DOWNLOAD_KEY));
}

// Tells the window's page how its download ended ("corvanta-download").
void tell_page(const std::shared_ptr<Shared>& shared, WindowId id, const std::string& outcome)
{
    Window* window = shared->closed ? nullptr : shared->find(id);
    if (!window)
        return;
    const std::string script = "document.dispatchEvent(new CustomEvent('corvanta-download', { detail: "
        + js_text(outcome) + " }));\n;undefined";
    webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()), nullptr,
        nullptr, nullptr, on_evaluated, new std::shared_ptr<spdlog::logger>(shared->logger));
}

// Copies the file `from` to `to`, replacing what is there: empty when done,
// otherwise the system's words for the open, read or write that failed. A
// file this call created is removed again after a failure.
std::string copy_file(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return g_strerror(errno);
    bool created = true;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0 && errno == EEXIST) {
        created = false;
        out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return g_strerror(error);
    }
    int error = 0;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < got && error == 0;) {
            const ssize_t put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                written += put;
        }
        if (error != 0)
            break;
    }
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    if (error != 0 && created)
        ::unlink(to.c_str());
    return error != 0 ? g_strerror(error) : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer)
{
    Download* state = download_of(download);
    const auto shared = state ? state->shared.lock() : nullptr;
    Window* window = shared && !shared->closed ? shared->find(state->window) : nullptr;
    if (!window) {
        webkit_download_cancel(download);
        return TRUE;
    }
    SaveDialogSetup setup;
    setup.suggested_name = suggested_name ? suggested_name : "";
    // The answer may come later: the download waits for it.
    g_object_ref(download);
    show_save_dialog(shared, *window, setup, [download](std::optional<std::string> path) {
        Download* state = download_of(download);
        gchar* uri = nullptr;
        if (state && path && !path->empty()) {
            state->path = *path;
            GError* error = nullptr;
            gchar* staging = g_path_is_absolute(path->c_str()) ? g_dir_make_tmp("corvanta-download-XXXXXX", &error)
                                                               : nullptr;
            if (staging) {
                state->staging = staging;
                uri = g_filename_to_uri(state->staged_file().c_str(), nullptr, nullptr);
                g_free(staging);
            } else {
                state->refusal = error ? error->message : g_strerror(EINVAL);
            }
            g_clear_error(&error);
        } else if (state) {
            state->cancelled = true;
        }
        if (uri) {
            webkit_download_set_destination(download, uri);
        } else {
            webkit_download_cancel(download);
        }
        g_free(uri);
        g_object_unref(download);
    });
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer)
{
    Download* state = download_of(download);
    const auto shared = state ? state->shared.lock() : nullptr;
    if (!shared)
        return;
    state->failed = true;
    state->remove_staging();
    util::Value outcome = util::Value::object();
    if (state->cancelled) {
        outcome["cancelled"] = true;
    } else {
        const std::string reason = !state->refusal.empty() ? state->refusal
            : error && error->message                      ? error->message
                                                           : "the download failed";
        shared->logger->warn("Could not save the download {}: {}", state->path, reason);
        outcome["error"] = reason;
    }
    tell_page(shared, state->window, util::dump_json(outcome, {.compact = true}));
}

// WebKit has written the file into the host's folder: it goes where the user chose.
void on_download_finished(WebKitDownload* download, gpointer)
{
    Download* state = download_of(download);
    const auto shared = state ? state->shared.lock() : nullptr;
    if (!shared || state->failed)
        return;
    const std::string problem = copy_file(state->staged_file(), state->path);
    state->remove_staging();
    util::Value outcome = util::Value::object();
    if (problem.empty()) {
        shared->logger->info("Saved download to {}", state->path);
        outcome["path"] = state->path;
    } else {
        shared->logger->warn("Could not save the download {}: {}", state->path, problem);
        outcome["error"] = problem;
    }
    tell_page(shared, state->window, util::dump_json(outcome, {.compact = true}));
}

// A download began in the host's web context: it belongs to the window whose
// page started it; one of no open window is dropped.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    const auto shared = static_cast<std::weak_ptr<Shared>*>(data)->lock();
    Window* window = shared && !shared->closed ? shared->find_view(webkit_download_get_web_view(download)) : nullptr;
    if (!window) {
        webkit_download_cancel(download);
        return;
    }
    auto* state = new Download;
    state->shared = shared;
    state->window = window->id;
    g_object_set_data_full(
        G_OBJECT(download), DOWNLOAD_KEY, state, [](gpointer data) { delete static_cast<Download*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// Main thread: opens a window (WindowHost::create_window).
WindowId open_on_main(const std::shared_ptr<Shared>& shared, const WindowSetup& setup)
{
    auto& s = *shared;
    auto* window = new Window;
    window->id = ++s.last_id;
    window->shared = shared;

    window->content = webkit_user_content_manager_new();
    add_script(window->content, bridge_script(s.options.ui_origin), BRIDGE_WORLD);
    add_script(window->content, post_script(s.options.ui_origin), nullptr);
    if (!s.options.page_script.empty())
        add_script(window->content, s.options.page_script, nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(window->content, HANDLER, BRIDGE_WORLD);
    g_signal_connect(window->content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
        G_CALLBACK(on_script_message), window);

    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "settings",
        s.settings, "user-content-manager", window->content, nullptr));
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);

    window->gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->gtk_window), setup.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window->gtk_window), setup.width, setup.height);
    if (setup.x && setup.y)
        gtk_window_move(GTK_WINDOW(window->gtk_window), *setup.x, *setup.y);
    gtk_container_add(GTK_CONTAINER(window->gtk_window), GTK_WIDGET(window->view));
    g_signal_connect(window->gtk_window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(window->gtk_window, "window-state-event", G_CALLBACK(on_window_state), window);

    s.windows[window->id] = window;
    {
        std::lock_guard lock(s.mutex);
        s.open.push_back(window->id);
    }
    webkit_web_view_load_uri(window->view, setup.url.c_str());
    gtk_widget_show_all(window->gtk_window);
    return window->id;
}

// ---- the host ------------------------------------------------------------------

class GtkWindowHost final : public WindowHost {
public:
    explicit GtkWindowHost(WindowHostOptions options)
        : m_shared(std::make_shared<Shared>(std::move(options)))
    {
        if (!gtk_init_check(nullptr, nullptr))
            throw DisplayUnavailable("cannot open the display");
        m_shared->context = webkit_web_context_new_ephemeral();
        m_shared->settings = webkit_settings_new();
        g_signal_connect_data(m_shared->context, "download-started", G_CALLBACK(on_download_started),
            new std::weak_ptr<Shared>(m_shared),
            [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shared>*>(data); }, GConnectFlags(0));
    }

    ~GtkWindowHost() override
    {
        auto& s = *m_shared;
        std::vector<Window*> left;
        for (const auto& [id, window] : s.windows)
            left.push_back(window);
        for (auto* window : left)
            gtk_widget_destroy(window->gtk_window);
        s.closed = true;
        close_save_dialogs(s);
        s.stop_calls();
        g_clear_object(&s.settings);
        g_clear_object(&s.context);
    }

    void set_events(std::weak_ptr<WindowEvents> events) override
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->events = std::move(events);
    }

    WindowId create_window(const WindowSetup& setup) override { return open_on_main(m_shared, setup); }

    void run(bool debug) override
    {
        auto& s = *m_shared;
        g_object_set(s.settings, "enable-developer-extras", debug ? TRUE : FALSE, nullptr);
        if (s.windows.empty())
            return;
        s.looping = true;
        gtk_main();
        s.looping = false;
    }

    std::optional<WorkArea> work_area() const override
    {
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return std::nullopt;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        return WorkArea{area.x, area.y, area.x + area.width, area.y + area.height};
    }

    std::vector<WindowId> windows() const override
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->open;
    }

    void destroy(WindowId id) override
    {
        post_to_main([shared = m_shared, id] {
            if (auto* window = shared->find(id))
                gtk_widget_destroy(window->gtk_window);
        });
    }

    void evaluate_script(WindowId id, std::string script) override
    {
        // The script's own value is of no interest and may be one that cannot
        // leave the page (a promise, an element): the run ends on undefined.
        script += "\n;undefined";
        post_to_main([shared = m_shared, id, script = std::move(script)] {
            auto* window = shared->find(id);
            if (!window || shared->closed)
                return;
            webkit_web_view_evaluate_javascript(window->view, script.data(), static_cast<gssize>(script.size()),
                nullptr, nullptr, nullptr, on_evaluated, new std::shared_ptr<spdlog::logger>(shared->logger));
        });
    }

    // ---- save dialog -----------------------------------------------------------

    std::optional<std::string> save_file_dialog(WindowId id, const SaveDialogSetup& setup) override
    {
        // The main thread would wait here for work that only it can run.
        if (g_main_context_is_owner(g_main_context_default()))
            throw std::logic_error("save_file_dialog called on the main thread");
        auto answer = std::make_shared<SaveAnswer>();
        auto chosen = answer->get_future();
        post_to_main([shared = m_shared, id, setup, answer] { open_save_dialog(shared, id, setup, answer); });
        return chosen.get();
    }

    // ---- screen viewer windows ----

    WindowId open_window(const WindowSetup& setup) override
    {
        if (std::this_thread::get_id() == m_shared->main_thread)
            return open_on_main(m_shared, setup);
        // What the caller and the queued opening share. Once the main thread
        // has started the opening the caller waits for its end, so a window
        // is never opened for a caller that has given up.
        struct Opening {
            std::mutex mutex;
            std::condition_variable changed;
            bool started = false;
            bool finished = false;
            bool abandoned = false;
            std::optional<WindowId> id;
            std::string error;
        };
        auto opening = std::make_shared<Opening>();
        post_to_main([shared = m_shared, opening, setup] {
            {
                std::lock_guard lock(opening->mutex);
                if (opening->abandoned)
                    return;
                opening->started = true;
            }
            std::optional<WindowId> id;
            std::string error;
            if (shared->closed) {
                error = "the window host is closed";
            } else {
                try {
                    id = open_on_main(shared, setup);
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
            }
            {
                std::lock_guard lock(opening->mutex);
                opening->id = id;
                opening->error = std::move(error);
                opening->finished = true;
            }
            opening->changed.notify_all();
        });
        std::unique_lock lock(opening->mutex);
        if (!opening->changed.wait_for(lock, std::chrono::seconds(OPEN_WAIT_SECONDS),
                [&] { return opening->finished || opening->started; })) {
            opening->abandoned = true;
            throw std::runtime_error("the window was not opened in time");
        }
        opening->changed.wait(lock, [&] { return opening->finished; });
        if (!opening->id)
            throw std::runtime_error(opening->error);
        return *opening->id;
    }

    bool restore(WindowId id) override
    {
        return on_window(id, [](GtkWindow* window) {
            gtk_window_unmaximize(window);
            gtk_window_deiconify(window);
        });
    }

    bool show(WindowId id) override
    {
        return on_window(id, [](GtkWindow* window) { gtk_window_present(window); });
    }

    bool set_fullscreen(WindowId id, bool on) override
    {
        return on_window(id, [on](GtkWindow* window) {
            if (on)
                gtk_window_fullscreen(window);
            else
                gtk_window_unfullscreen(window);
        });
    }

private:
    // Queues `work` on the window for the main thread; false when it is not open.
    bool on_window(WindowId id, std::function<void(GtkWindow*)> work)
    {
        if (!m_shared->is_open(id))
            return false;
        post_to_main([shared = m_shared, id, work = std::move(work)] {
            if (auto* window = shared->find(id); window && !shared->closed)
                work(GTK_WINDOW(window->gtk_window));
        });
        return true;
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace

std::shared_ptr<WindowHost> make_gtk_window_host(WindowHostOptions options)
{
    return std::make_shared<GtkWindowHost>(std::move(options));
}

} // namespace corvanta::platform
