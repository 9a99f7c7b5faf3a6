#pragma once
// The desktop window host: native windows that each show one web page, the
// bridge through which a page calls into the hub, and the way the hub runs
// script in a page. The hub's own pages come from one web origin (the UI
// server); the host keeps every window on that origin and opens other
// addresses in the user's browser.
//
// Downloads: every file a page of a window offers (an attachment, a `blob:`
// link of the page) goes through the host's save dialog, proposed under the
// name the page gave it; the host writes it where the user chose and then
// dispatches the DOM event "corvanta-download" on the page's document, its
// `detail` a JSON text: {"path": <full path>} once written, {"error":
// <reason>} when it could not be, {"cancelled": true} when the dialog was
// cancelled (nothing written). The reason is the system's own words for the
// open or write that failed ("Permission denied"), for the page to frame in
// its language. Pages of such a host find `window.hub.desktopWindow` true.
//
// Page calls: a page on the UI origin posts a message text; the host hands it
// to WindowEvents::page_call on a worker thread of its own (one per call, so a
// call that waits blocks nobody else) together with the address of the page
// that made the call, and returns the reply to the page. A call that gets no
// reply (nullopt) fails in the page with "No answer" and nothing else.
//
// Threads: create_window, run and work_area belong to the main thread, which
// runs the host's loop. windows, destroy and evaluate_script may be called from
// any thread; destroy and evaluate_script only queue their work for the main
// thread and return at once. WindowEvents::load_finished and window_closed
// run on the main thread.
//
// Lifetimes: the host holds its WindowEvents weakly; a call that arrives after
// the receiver is gone gets no answer. Work queued for the main thread holds
// the host's shared state, never the host object itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::platform {

// What building a host throws when no graphical display can be reached
// (none named, or the one named does not answer).
class DisplayUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~DisplayUnavailable() override;
};

// Names one window for as long as the host lives; ids are never reused.
using WindowId = std::uint64_t;

// A rectangle in screen coordinates; right and bottom lie one past the last
// pixel.
struct WorkArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct WindowSetup {
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    // Absent: the host places the window.
    std::optional<int> x;
    std::optional<int> y;
};

struct PageCall {
    WindowId window = 0;
    // The address of the window's page when the call arrived.
    std::string page_uri;
    // What the page posted, unread by the host.
    std::string message;
};

struct PageReply {
    // true: `text` is the reply the page's call resolves with; false: the call
    // fails with `text` as its error message.
    bool ok = true;
    std::string text;
};

// What the host tells the hub about its windows.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // A worker thread of the host; several calls may run at once.
    virtual std::optional<PageReply> page_call(const PageCall& call) = 0;
    // Main thread: a page of the window has finished loading (also after a
    // failed load).
    virtual void load_finished(WindowId window) = 0;
    // Main thread: the window is gone; its id names nothing any more.
    virtual void window_closed(WindowId window) = 0;

    // ---- screen viewer windows ----
    // Main thread: the user maximized the window (not when the host itself
    // changes its state). Ignored unless overridden.
    virtual void window_maximized(WindowId window);
};

// ---- save dialog ---------------------------------------------------------------

// One choice of a file dialog's type list: the label the user sees and the
// file-name patterns it shows ("*.twpack"; "*" for every file).
struct FileTypeFilter {
    std::string label;
    std::vector<std::string> patterns;
};

struct SaveDialogSetup {
    // The file name the dialog proposes; empty: none.
    std::string suggested_name;
    // The type list in the order offered, the first chosen at the start.
    // Empty: no list, every file shown. Labels are English message ids: the
    // dialog shows them in the page's language (WindowHostOptions::translate).
    std::vector<FileTypeFilter> file_types;
};

// A save dialog as it opens.
struct SaveDialogShown {
    WindowId window = 0;
    // The folder it shows first: the user's download folder (XDG) when it
    // exists, else the home folder.
    std::string folder;
    SaveDialogSetup setup;
    // The dialog's title, in the language of the window's page.
    std::string title;
};

// What a host is built with.
struct WindowHostOptions {
    // The UI server's origin ("http://127.0.0.1:8520"): the only origin whose
    // pages are shown and may call into the hub.
    std::string ui_origin;
    // Script run at the start of every page of the UI origin, after the
    // host's bridge has defined `window.hub.post(text)`, which returns a
    // promise of the reply text (rejected with an Error carrying the failure
    // message).
    std::string page_script;
    // Opens an address outside the UI origin in the user's browser; empty:
    // the desktop's default handler.
    std::function<void(const std::string& uri)> open_external;
    // Translates a text of the host's own (a dialog title, a button, a type
    // label) into `language`, the language tag of the window's page ("de",
    // "en-us"; empty when the page names none). Empty: the English text.
    // Called on the main thread.
    std::function<std::string(std::string_view text, std::string_view language)> translate;
    // Answers every save dialog in place of the user, on the main thread:
    // the path to save as, or nothing for a cancel. Empty: the dialog is
    // shown (tests set it).
    std::function<std::optional<std::string>(const SaveDialogShown& dialog)> answer_save_dialog;
};

class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Replaces the receiver of page calls and window news.
    virtual void set_events(std::weak_ptr<WindowEvents> events) = 0;

    // Main thread. Opens a window on `setup.url` and returns its id.
    virtual WindowId create_window(const WindowSetup& setup) = 0;
    // Main thread. Runs the host's loop until no window is open; returns at
    // once when none is. `debug` offers the browser's developer tools.
    virtual void run(bool debug) = 0;
    // Main thread. The usable area of the primary display, or nothing when
    // the platform cannot tell.
    virtual std::optional<WorkArea> work_area() const = 0;

    // The open windows, oldest first.
    virtual std::vector<WindowId> windows() const = 0;
    // Queues the closing of the window; an unknown id is ignored.
    virtual void destroy(WindowId window) = 0;
    // Queues `script` to run in the window's current page, in call order per
    // window; the result is not waited for, and no WindowEvents call is made
    // from inside this call. An unknown id is ignored; a script that fails is
    // logged on "app" as "Error forwarding event to JS".
    virtual void evaluate_script(WindowId window, std::string script) = 0;

    // ---- save dialog -----------------------------------------------------------

    // Any thread but the main one. Shows a save dialog on top of `window` (the
    // host's own title and buttons in the page's language, opening in the
    // folder SaveDialogShown names; replacing
    // an existing file is confirmed in the dialog) and blocks until it closes: the chosen path, or nothing when the
    // user cancelled or the host closed meanwhile. Throws std::runtime_error
    // when the window is not open.
    virtual std::optional<std::string> save_file_dialog(WindowId window, const SaveDialogSetup& setup) = 0;
    // ---- screen viewer windows ----------------------------------------------
    // Windows that page calls open and drive from worker threads.

    // How long open_window waits for the main thread.
    static constexpr int OPEN_WAIT_SECONDS = 10;

    // Any thread. Opens a window as create_window does, always on the main
    // thread: on the main thread at once; from another thread it queues the
    // opening and waits for it, at most OPEN_WAIT_SECONDS (the host's loop
    // must be running). Throws std::runtime_error when the window was not
    // opened in that time; it is then never opened.
    virtual WindowId open_window(const WindowSetup& setup) = 0;
    // Any thread; each queues its work for the main thread like destroy and
    // answers false, doing nothing, when the window is not open (closed
    // already, or being closed).
    // Takes the window out of the maximized and iconified states.
    virtual bool restore(WindowId window) = 0;
    // Shows the window and raises it to the front.
    virtual bool show(WindowId window) = 0;
    // Puts the window into full screen (`on`) or out of it.
    virtual bool set_fullscreen(WindowId window, bool on) = 0;
};

// The web origin of an address: "scheme://host" with ":port" unless it is the
// scheme's default, scheme and host in lower case. Empty for anything that is
// not an http or https address with a host.
std::string origin_of(std::string_view uri);

// Whether `uri` is an address of `origin` (an origin or any address on it).
bool same_origin(std::string_view uri, std::string_view origin);

// Whether `uri` is a plain http address on this machine (host 127.0.0.1 or
// localhost).
bool is_local_http(std::string_view uri);

} // namespace corvanta::platform
