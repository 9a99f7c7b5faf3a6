/*
 * Carries a page's posted call from the window host to a service method and its result back.
 * page_call checks the origin, decodes the message and passes it to call, which finds the method
 * in the table, binds the arguments and turns the result or exception into a reply. Window news
 * goes on to the event forwarder and the viewer windows. The host and the origin share one mutex,
 * held only while they are copied. The registry at the end hands out one object for the whole
 * process.
 */
#include "ui/page_api.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "core/logger.h"
#include "events/event_bus.h"
#include "ui/page_methods.h"
#include "ui/viewer_windows.h"
#include "util/json_text.h"

namespace corvanta::ui {

namespace {

// What a page posts: {"method": name, "args": [positional arguments]}.
struct PostedCall {
    std::string method;
    std::vector<Value> arguments;
};

// A missing "args" means no arguments, but one that is not an array spoils the call: {"method":
// "list_rooms"} is read, {"method": "list_rooms", "args": 1} gives nothing.
std::optional<PostedCall> read_posted_call(const std::string& message)
{
    Value posted;
    try {
        posted = util::parse_json(message);
    } catch (const util::JsonParseError&) {
        return std::nullopt;
    }
    if (!posted.is_object() || !posted.contains("method") || !posted["method"].is_string())
        return std::nullopt;
    PostedCall call{posted["method"].get<std::string>(), {}};
    if (posted.contains("args")) {
        if (!posted["args"].is_array())
            return std::nullopt;
        call.arguments.assign(posted["args"].begin(), posted["args"].end());
    }
    return call;
}

} // namespace

std::shared_ptr<PageApi> PageApi::create(PageServices services, events::EventBus& event_bus)
{
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<PageApi>(new PageApi(std::move(services), event_bus));
}

PageApi::PageApi(PageServices services, events::EventBus& event_bus)
    : m_services(std::move(services))
    , m_event_bus(event_bus)
    , m_logger(core::get_logger("app"))
    , m_forwarder(std::make_shared<EventForwarder>(std::weak_ptr<platform::WindowHost>()))
{
    if (m_services.viewers)
        m_services.viewers->set_forwarder(m_forwarder);
}

void PageApi::attach_host(std::shared_ptr<platform::WindowHost> host, std::string ui_origin)
{
    {
        std::lock_guard lock(m_mutex);
        m_host = host;
        m_ui_origin = platform::origin_of(ui_origin);
    }
    m_forwarder->set_host(host);
    if (m_services.viewers)
        m_services.viewers->set_host(host, platform::origin_of(ui_origin));
    // Comes last: a page call that arrived before the origin was stored would be refused.
    host->set_events(weak_from_this());
}

void PageApi::set_webview_window(platform::WindowId window)
{
    m_forwarder->set_main_window(window);
    std::weak_ptr<EventForwarder> forwarder = m_forwarder;
    // The bus holds the forwarder weakly, so an event dispatched after the forwarder is gone is
    // dropped.
    m_event_bus.set_ui_forwarder([forwarder](const events::EventPtr& event) {
        if (const auto held = forwarder.lock())
            held->forward(*event);
    });
}

std::optional<DialogParent> PageApi::dialog_parent() const
{
    std::shared_ptr<platform::WindowHost> host;
    {
        std::lock_guard lock(m_mutex);
        host = m_host.lock();
    }
    const auto window = m_forwarder->main_window();
    if (!host || !window)
        return std::nullopt;
    return DialogParent{std::move(host), *window};
}

platform::PageReply PageApi::call(std::string_view name, const std::vector<Value>& given)
{
    const PageMethod* method = find_page_method(name);
    if (!method)
        return {false, "Unknown page method: " + std::string(name)};
    try {
        const Value result = method->run(*this, bind_arguments(*method, given));
        // Still inside the try, so an error while writing the JSON also becomes a failed reply.
        return {true, util::dump_json(result, {.compact = true, .ensure_ascii = false, .allow_nan = false})};
    } catch (const PageCallError& error) {
        // Caught ahead of its base class: a call that does not fit the parameters is the page's
        // mistake and is not logged.
        return {false, error.what()};
    } catch (const std::exception& error) {
        m_logger->error("Error in page call {}: {}", name, error.what());
        return {false, error.what()};
    } catch (...) {
        m_logger->error("Error in page call {}: unknown error", name);
        return {false, "unknown error"};
    }
}

Value PageApi::close_window()
{
    std::shared_ptr<platform::WindowHost> host;
    {
        std::lock_guard lock(m_mutex);
        host = m_host.lock();
    }
    // A host that is gone counts as one without windows; the throw below reaches the page as a
    // failed reply through call.
    const auto open = host ? host->windows() : std::vector<platform::WindowId>{};
    if (open.empty())
        throw std::runtime_error("No open window");
    host->destroy(open.front());
    return nullptr;
}

std::optional<platform::PageReply> PageApi::page_call(const platform::PageCall& call)
{
    std::string origin;
    {
        std::lock_guard lock(m_mutex);
        origin = m_ui_origin;
    }
    // The origin is empty until attach_host has run, and until then no page is answered.
    if (origin.empty() || !platform::same_origin(call.page_uri, origin)) {
        const std::string from = platform::origin_of(call.page_uri);
        m_logger->warn("Page call refused from {}", from.empty() ? "a page without a web origin" : from);
        return std::nullopt;
    }
    const auto posted = read_posted_call(call.message);
    if (!posted)
        return platform::PageReply{false, "Malformed page call"};
    return this->call(posted->method, posted->arguments);
}

void PageApi::load_finished(platform::WindowId window)
{
    m_forwarder->load_finished(window);
}

void PageApi::window_closed(platform::WindowId window)
{
    m_forwarder->window_closed(window);
    if (m_services.viewers)
        m_services.viewers->window_closed(window);
}

void PageApi::window_maximized(platform::WindowId window)
{
    if (m_services.viewers)
        m_services.viewers->window_maximized(window);
}

// ---------------------------------------------------------------------------
// The process's page API object

namespace {

struct Registry {
    std::mutex mutex;
    std::shared_ptr<PageApi> api;
    std::function<std::shared_ptr<PageApi>()> factory;
};

Registry& registry()
{
    // Never destroyed: page calls may still run while the process ends.
    static auto* const instance = new Registry;
    return *instance;
}

} // namespace

std::shared_ptr<PageApi> get_api()
{
    // The factory runs under the lock, so two threads cannot both build an object. It must
    // therefore not call get_api, register_api or set_api_factory itself, as the mutex is not
    // recursive. A null result is not kept: the next call asks the factory again.
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.api && r.factory)
        r.api = r.factory();
    return r.api;
}

// Holders of an earlier object keep it. Registering null makes get_api turn to the factory again.
void register_api(std::shared_ptr<PageApi> api)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.api = std::move(api);
}

void set_api_factory(std::function<std::shared_ptr<PageApi>()> factory)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.factory = std::move(factory);
}

} // namespace corvanta::ui
