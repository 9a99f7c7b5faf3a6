/*
 * Answers the phones' requests over the LAN: pairing, dashboard, item actions, virtual screens and
 * heartbeats. phone_views fills the gaps in its config, moves it into one shared const Api and
 * wraps each handler by what it needs: nothing (health, redeem), a token (token_only), or a token
 * and the hub's runtime (with_runtime), where item_route adds the body and id checks. The runtime
 * is fetched anew for each request that needs it, from the config's source or the one
 * register_phone_runtime stored. Pairing codes and heartbeats outlive a request in PairingState
 * and ScreenPresence, each behind its own lock.
 */
#include "lan/phone_api.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include <spdlog/logger.h>

#include "core/app_info.h"
#include "core/logger.h"
#include "data/app_settings.h"
#include "data/virtual_screen_record.h"
#include "devices/device.h"
#include "devices/phone_device.h"
#include "lan/mobile_dashboard_page.h"
#include "ui/dashboard_service.h"
#include "util/console.h"
#include "util/error_text.h"
#include "util/json_text.h"
#include "util/unicode.h"
#include "web/api_response.h"
#include "web/web_host.h"

namespace corvanta::lan {

using util::Value;

namespace {

// Counted in code points, not bytes, and inclusive: a name of 100 two-byte letters (200 bytes)
// passes, one of 101 is refused.
constexpr std::size_t NAME_MAX_CHARS = 100;

// The process-wide place for the hub's runtime source; `source` is read and written only under
// `mutex`.
struct RuntimeSlot {
    std::mutex mutex;
    RuntimeSource source;
};

RuntimeSlot& runtime_slot()
{
    static auto* const slot = new RuntimeSlot; // never destroyed: serving threads may outlive main
    return *slot;
}

// Copies the source under the lock and calls it after releasing it, so a slow source holds up
// nobody and one that registers a new source cannot deadlock. Without a registered source there is
// no runtime, which with_runtime answers with a 503.
std::optional<PhoneRuntime> registered_runtime()
{
    RuntimeSource source;
    {
        std::lock_guard lock(runtime_slot().mutex);
        source = runtime_slot().source;
    }
    return source ? source() : std::nullopt;
}

// The status is 200 whatever the body says; the replies of the dashboard service pass through here
// unchanged.
web::Response ok_json(const Value& body) { return web::json_response(body, 200); }

// The body as a JSON object; none (and the error reply) otherwise.
std::optional<Value> json_body(const web::Request& request, web::Response& error)
{
    std::optional<Value> payload;
    if (util::is_valid_utf8(request.body)) {
        try {
            // An empty body counts as {}, so a route whose members are all optional, such as
            // virtual_screen_power, can be called without one.
            payload = util::parse_json(request.body.empty() ? std::string_view("{}") : std::string_view(request.body));
        } catch (const std::exception&) {
            payload.reset();
        }
    }
    // Bad UTF-8, a parse failure and valid JSON of another kind, such as [1], all end in the same
    // 400. `error` is written only on this path, so callers may return it only when they got no
    // payload.
    if (!payload || !payload->is_object()) {
        error = phone_error("invalid_json", 400);
        return std::nullopt;
    }
    return payload;
}

// A member as text: texts as they are, numbers in decimal form, other values
// in their (never empty) literal form; absent is empty.
std::string member_text(const Value& payload, const char* key)
{
    const auto found = payload.find(key);
    if (found == payload.end())
        return {};
    return found->is_string() ? found->get<std::string>() : util::to_str(*found);
}

std::string trimmed_member(const Value& payload, const char* key) { return util::strip(member_text(payload, key)); }

// mirek and brightness: ints, numbers truncated, booleans 0/1, texts of an
// optional sign and digits; anything else none.
std::optional<std::int64_t> member_int(const Value& payload, const char* key)
{
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null() || found->is_array() || found->is_object())
        return std::nullopt;
    try {
        if (found->is_string()) {
            const std::string text = util::strip(found->get<std::string>());
            // `i` is the place of the first digit. For "-12" it is 1, the loop checks '1' and '2',
            // and parse_int gets the whole text with its sign. An empty text or a lone sign stops
            // at the next check, and "1.5" fails at the dot although the number 1.5 would be
            // accepted as 1.
            std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
            if (i == text.size())
                return std::nullopt;
            for (std::size_t j = i; j < text.size(); ++j)
                if (text[j] < '0' || text[j] > '9')
                    return std::nullopt;
            return util::parse_int(text);
        }
        return util::to_int(*found);
    } catch (const std::exception&) {
        // A conversion that throws counts as no value, so the route answers with its own 400 and
        // the request does not fail.
        return std::nullopt;
    }
}

std::shared_ptr<spdlog::logger> app_log() { return core::get_logger("app"); }

using RuntimeView = std::function<web::Response(web::Request&, PhoneRuntime&)>;

// The handlers behind the view names. One const instance serves all requests; what changes lies
// behind the config's pointers. phone_views must have filled in `runtime` and `local_lan_host`
// before this is built, because calling an empty std::function throws.
struct Api {
    PhoneApiConfig config;

    std::optional<PhoneRuntime> runtime() const { return config.runtime(); }

    web::View token_only(PhoneView view) const { return lan_auth_required(config.access, std::move(view)); }

    // Wraps a handler that needs the hub's services. The runtime is read inside the wrapped view
    // on each request, so a hub that registers after the views were built is still found, and the
    // handler works on one runtime from start to end.
    web::View with_runtime(RuntimeView view) const
    {
        // A copy of the source, not `this`, goes into the lambda, so the view does not depend on
        // this Api staying alive.
        auto source = config.runtime;
        return lan_auth_required(config.access, [source, view = std::move(view)](web::Request& request, PhoneCaller&) {
            auto runtime = source();
            if (!runtime)
                return phone_error("runtime_unavailable", 503);
            return view(request, *runtime);
        });
    }

    // ---- pairing ----------------------------------------------------------

    web::Response health(web::Request&) const
    {
        // Needs neither a token nor the runtime, so it also answers before the hub has registered
        // one.
        Value body = Value::object();
        body["ok"] = true;
        body["app"] = core::APP_NAME;
        body["version"] = core::VERSION;
        body["lan"] = true;
        return ok_json(body);
    }

    // Pairs a phone. Everything that can be refused on account of the name is checked before
    // redeem_pairing_code, because that call counts an attempt and spends the code: a phone that
    // sends a taken name can try again with another name and the same code.
    web::Response redeem(web::Request& request) const
    {
        // This view is registered without lan_auth_required, so it has to ask for the LAN switch
        // itself.
        if (!config.access->lan_enabled())
            return phone_error("lan_disabled", 403);
        web::Response error;
        const auto payload = json_body(request, error);
        if (!payload)
            return error;
        const std::string name = trimmed_member(*payload, "name");
        if (name.empty())
            return phone_error("missing_name", 400);
        if (util::code_point_count(name) > NAME_MAX_CHARS)
            return phone_error("name_too_long", 400);
        // A name is shown in lists and printed in the trace: a line break,
        // escape sequence or direction override in it could forge lines there.
        if (!util::is_printable(name))
            return phone_error("invalid_name", 400);
        if (data::MobileDevice::name_taken(name))
            return phone_error("name_exists", 409);
        // The code is not trimmed, and a number loses its leading zeros: the number 42 gives "42",
        // which does not match the code "000042". Such a code has to be sent as text.
        const std::string code = member_text(*payload, "code");
        // Attempts are counted by peer address. Requests without one all come out as "unknown"
        // from lan_client_ip and share a single allowance of 20.
        const auto judgement = config.pairing->redeem_pairing_code(code, lan_client_ip(request));
        if (!judgement.accepted)
            return phone_error(judgement.error, judgement.error == "rate_limited" ? 429 : 401);

        data::MobileDevice phone;
        phone.name = name;
        // The redeem is the phone's first call: it was seen now, and the hub's
        // list shows it connected at once rather than "never seen".
        phone.seen_last = config.access->clock->utc_now();
        std::string token;
        // The code is already spent here, so a failure in either step has to put it back. The
        // exception is then passed on, and the phone gets no token for a record that was not
        // stored.
        try {
            token = phone.issue_token();
            phone.save();
        } catch (...) {
            // Nothing was stored: the code stays usable unless a newer one was minted.
            config.pairing->restore_code(code);
            throw;
        }
        // The phone is paired from here on: whatever fails below, it gets its token.
        announce_pairing();
        Value body = Value::object();
        body["success"] = true;
        body["host"] = config.local_lan_host();
        body["port"] = config.lan_port;
        body["token"] = token;
        body["device_id"] = phone.id;
        body["name"] = phone.name;
        return ok_json(body);
    }

    // The phone list device rereads the phones and the settings page shows
    // the next code. Each step is logged and skipped when it fails.
    void announce_pairing() const
    {
        std::optional<PhoneRuntime> runtime;
        // When the source throws, `runtime` stays empty and the announcement ends at the next
        // check.
        guarded("Reading the hub for a new paired phone", [&] { runtime = this->runtime(); });
        if (!runtime)
            return;
        guarded("Reloading the paired phones", [&] {
            if (!runtime->devices)
                return;
            // A missing device or one of another class gives a null pointer here and is skipped
            // without an error.
            if (auto device = std::dynamic_pointer_cast<devices::MobileDeviceDevice>(
                    runtime->devices(devices::MobileDeviceDevice::DEVICE_ID)))
                device->reload_from_db();
        });
        guarded("Telling the pages of a new paired phone", [&] {
            if (runtime->phones)
                runtime->phones->notify_hub_pairing_redeemed();
        });
    }

    // Runs one step and turns whatever it throws into a log line. The phone is already stored when
    // this is used, so an exception getting out would cost it the reply with its token.
    template <typename Step>
    static void guarded(const char* what, Step&& step)
    {
        try {
            step();
        } catch (const std::exception& failure) {
            app_log()->error("{} failed: {}", what, failure.what());
        } catch (...) {
            app_log()->error("{} failed", what);
        }
    }

    // ---- token only -------------------------------------------------------

    static web::Response me(web::Request&, PhoneCaller& caller)
    {
        Value body = Value::object();
        body["success"] = true;
        body["device_id"] = caller.device.id;
        body["name"] = caller.device.name;
        return ok_json(body);
    }

    // ---- dashboard and item actions ------------------------------------------

    static web::Response dashboard(web::Request&, PhoneRuntime& runtime)
    {
        // The runtime must carry a dashboard service, while `rooms` may be absent. Parts missing
        // from the snapshot are filled in, so the reply has the same members each time: {} for
        // "system" and "rooms", [] for "items".
        const Value snapshot = runtime.dashboard->get_snapshot();
        const Value rooms = runtime.rooms ? runtime.rooms->list_rooms(false) : Value::object();
        Value body = Value::object();
        body["success"] = true;
        body["system"] = snapshot.contains("system") ? snapshot["system"] : Value::object();
        body["items"] = snapshot.contains("items") ? snapshot["items"] : Value::array();
        body["integrations"] = snapshot.contains("integrations") ? snapshot["integrations"] : Value();
        body["rooms"] = rooms;
        return ok_json(body);
    }

    static web::Response dashboard_action(web::Request& request, PhoneRuntime& runtime)
    {
        const std::string& action = request.param_text("action");
        auto& service = *runtime.dashboard;
        // Only these three names reach the service; any other action ends in the 404 below.
        if (action == "toggle_smart_home")
            return ok_json(service.toggle_smart_home());
        if (action == "toggle_keyboard")
            return ok_json(service.toggle_keyboard());
        if (action == "toggle_audio")
            return ok_json(service.toggle_audio());
        return phone_error("unknown_action", 404);
    }

    // The parsed body together with its two ids, so that an item action can read its own members,
    // such as "color" or "mirek", without parsing again.
    struct ItemRequest {
        Value payload;
        std::string device_id;
        std::string item_id;
    };

    // The body and its two ids; none (and the error reply) when either fails.
    static std::optional<ItemRequest> item_payload(const web::Request& request, web::Response& error)
    {
        auto payload = json_body(request, error);
        if (!payload)
            return std::nullopt;
        // The body is moved into `item` first, so the ids must be read from item.payload;
        // `*payload` is moved-from after this line.
        ItemRequest item{std::move(*payload), {}, {}};
        item.device_id = trimmed_member(item.payload, "device_id");
        item.item_id = trimmed_member(item.payload, "item_id");
        if (item.device_id.empty() || item.item_id.empty()) {
            error = phone_error("missing_ids", 400);
            return std::nullopt;
        }
        return item;
    }

    using ItemAction = std::function<web::Response(ItemRequest&, PhoneRuntime&)>;
    // Adapts an item action to with_runtime. The checks then run in the order runtime, body, ids,
    // action: without a runtime the phone gets the 503 even when its body is malformed too.
    static RuntimeView item_route(ItemAction action)
    {
        return [action = std::move(action)](web::Request& request, PhoneRuntime& runtime) {
            web::Response error;
            auto item = item_payload(request, error);
            if (!item)
                return error;
            return action(*item, runtime);
        };
    }

    static web::Response toggle_item(ItemRequest& item, PhoneRuntime& runtime)
    {
        return ok_json(runtime.dashboard->toggle_item(item.device_id, item.item_id));
    }

    static web::Response set_light_color(ItemRequest& item, PhoneRuntime& runtime)
    {
        // Only an empty colour is refused here; any other text goes on to the service.
        const std::string color = trimmed_member(item.payload, "color");
        if (color.empty())
            return phone_error("missing_color", 400);
        return ok_json(runtime.dashboard->set_light_color(item.device_id, item.item_id, color));
    }

    static web::Response set_light_color_temperature(ItemRequest& item, PhoneRuntime& runtime)
    {
        // 250, "250" and 250.7 all arrive as 250, and "warm" gives the 400. No range is checked
        // here.
        const auto mirek = member_int(item.payload, "mirek");
        if (!mirek)
            return phone_error("invalid_mirek", 400);
        return ok_json(runtime.dashboard->set_light_color_temperature(item.device_id, item.item_id, *mirek));
    }

    static web::Response set_item_brightness(ItemRequest& item, PhoneRuntime& runtime)
    {
        // "40" is taken as 40, while "40%" is refused because the percent sign is no digit. As
        // with mirek, the range is not checked here.
        const auto brightness = member_int(item.payload, "brightness");
        if (!brightness)
            return phone_error("invalid_brightness", 400);
        return ok_json(runtime.dashboard->set_item_brightness(item.device_id, item.item_id, *brightness));
    }

    static web::Response set_awair_display_mode(ItemRequest& item, PhoneRuntime& runtime)
    {
        const std::string mode = trimmed_member(item.payload, "mode");
        if (mode.empty())
            return phone_error("missing_mode", 400);
        // A runtime without a device lookup is answered like an unknown device, with 404. The type
        // is compared before the call, so other kinds of device never get a display mode through
        // this route.
        const auto device = runtime.devices ? runtime.devices(item.device_id) : nullptr;
        if (!device)
            return phone_error("not_found", 404);
        if (device->device_type() != events::DeviceTypes::AWAIR)
            return phone_error("not_awair", 400);
        return ok_json(runtime.dashboard->set_item_display_mode(item.device_id, item.item_id, mode));
    }

    static web::Response colors(web::Request&, PhoneRuntime& runtime)
    {
        Value body = Value::object();
        body["success"] = true;
        body["groups"] = runtime.dashboard->get_colors_grouped();
        return ok_json(body);
    }

    // ---- virtual screens ------------------------------------------------------

    // The screen as the phone sees it: picture URL on the listener it used,
    // presence from the heartbeat table.
    Value phone_screen(const web::Request& request, Value screen) const
    {
        // `screen` was passed by value, so the changes below touch only the copy that goes to the
        // phone. An id that is missing or not a text is looked up as an empty one.
        const std::string id = screen.contains("id") && screen["id"].is_string() ? screen["id"].get<std::string>() : "";
        screen["image_url"] = rewrite_media_url(request, screen.contains("image_url") ? screen["image_url"] : Value());
        screen["is_connected"] = config.presence->connected(id);
        return screen;
    }

    std::optional<Value> screen_state(const web::Request& request, PhoneRuntime& runtime, const std::string& id) const
    {
        const Value reply = runtime.virtual_screens->get_virtual_screen_state(id);
        // A reply counts only when it is an object, its "success" equals true and it has a
        // "screen"; a missing "success" is read as false. Both the state route and the power route
        // depend on this.
        if (!reply.is_object() || reply.value("success", Value(false)) != true || !reply.contains("screen"))
            return std::nullopt;
        return phone_screen(request, reply["screen"]);
    }

    web::Response virtual_screens(web::Request& request, PhoneRuntime& runtime) const
    {
        Value screens = Value::array();
        for (const auto& screen : runtime.virtual_screens->list_virtual_screens())
            screens.push_back(phone_screen(request, screen));
        Value body = Value::object();
        body["success"] = true;
        body["screens"] = std::move(screens);
        return ok_json(body);
    }

    web::Response virtual_screen_state(web::Request& request, PhoneRuntime& runtime) const
    {
        // The id is parsed as a UUID and turned back into text before it reaches the service.
        const auto screen = screen_state(request, runtime, request.param_uuid("screen_id").str());
        if (!screen)
            return phone_error("not_found", 404);
        Value body = Value::object();
        body["success"] = true;
        body["screen"] = *screen;
        return ok_json(body);
    }

    web::Response virtual_screen_power(web::Request& request, PhoneRuntime& runtime) const
    {
        web::Response error;
        const auto payload = json_body(request, error);
        if (!payload)
            return error;
        // A missing "on" means on, so an empty body switches the screen on and {"on": false}
        // switches it off.
        const bool on = payload->contains("on") ? util::truthy((*payload)["on"]) : true;
        const std::string id = request.param_uuid("screen_id").str();
        if (!util::truthy(runtime.virtual_screens->set_virtual_screen_power(id, on)))
            return phone_error("failed", 400);
        std::optional<Value> screen;
        // The power has already changed, so a failure to read the screen back is only logged. The
        // phone still gets "success": true, with an empty "screen" just as when no state is found.
        try {
            screen = screen_state(request, runtime, id);
        } catch (const std::exception& failure) {
            app_log()->warn("Reading virtual screen {} after a power change failed: {}", id, failure.what());
        }
        Value body = Value::object();
        body["success"] = true;
        body["screen"] = screen ? *screen : Value();
        return ok_json(body);
    }

    web::Response heartbeat(web::Request& request, PhoneCaller&) const
    {
        const std::string id = request.param_uuid("screen_id").str();
        // Checked before the heartbeat is recorded, so made-up ids add no entries to the presence
        // table.
        if (!data::VirtualScreen::exists(id))
            return phone_error("not_found", 404);
        // Stored under the UUID's text form. phone_screen looks the screen up by the "id" of its
        // record, so the two spellings must agree for the screen to show as connected.
        config.presence->heartbeat(id);
        Value body = Value::object();
        body["success"] = true;
        return ok_json(body);
    }

    static web::Response mobile_dashboard(web::Request& request, PhoneCaller& caller)
    {
        // The page gets the token this request was made with, so the calls of its script count as
        // coming from the same phone.
        auto response = web::Response::html(200, render_mobile_dashboard(caller.token, request.language_code));
        // The page's address carries the token: never pass it on or keep it.
        response.headers.set("Referrer-Policy", "no-referrer");
        response.headers.set("Cache-Control", "no-store");
        return response;
    }
};

} // namespace

// Replaces the source used by views that were built without one of their own, including those that
// exist already, since they read the slot on each request. An empty source takes the runtime away
// again.
void register_phone_runtime(RuntimeSource source)
{
    std::lock_guard lock(runtime_slot().mutex);
    runtime_slot().source = std::move(source);
}

// Keeps only the latest time for each screen; a new heartbeat overwrites the one before.
void ScreenPresence::heartbeat(const std::string& screen_id)
{
    const auto now = m_clock.monotonic_now();
    std::lock_guard lock(m_mutex);
    m_heartbeats[screen_id] = now;
}

// A screen that never sent a heartbeat is not connected. The time is copied out so that the lock
// is not held while the clock is read.
bool ScreenPresence::connected(const std::string& screen_id) const
{
    std::optional<core::MonotonicTime> last;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_heartbeats.find(screen_id);
        if (found == m_heartbeats.end())
            return false;
        last = found->second;
    }
    // The comparison is strict: a heartbeat exactly HEARTBEAT_TTL old no longer counts.
    return m_clock.monotonic_now() - *last < HEARTBEAT_TTL;
}

namespace {

// A reference resolved against the request's own URL (http, its Host header, its path).
std::string absolute_on_request(const web::Request& request, std::string_view reference)
{
    // The Host header brings the port along, so the URL leads back to the listener that the phone
    // reached.
    const std::string origin = "http://" + request.headers.get("Host").value_or("");
    std::string path;
    if (!reference.empty() && reference.front() == '/') {
        path = std::string(reference);
    } else {
        // Relative to the request path's folder.
        const auto slash = request.path.rfind('/');
        // Keeps the folder with its slash: on a request for "/a/b", the reference "c.png" becomes
        // "/a/c.png". A path without a slash gives an empty folder.
        path = request.path.substr(0, slash == std::string::npos ? 0 : slash + 1) + std::string(reference);
    }
    // An IRI made a URI: the reserved characters stay, the rest is percent-encoded.
    return web::percent_encode(origin + path, "/#%[]=:;$&()+,!?*@'~");
}

} // namespace

Value rewrite_media_url(const web::Request& request, const Value& url)
{
    if (!url.is_string() || url.get<std::string>().empty())
        return Value();
    const std::string text = url.get<std::string>();
    // scheme ":" "//" netloc path ["?" query] ["#" fragment]
    std::size_t colon = text.find(':');
    // A scheme starts with a letter and has only letters, digits, '+', '-' and '.' before the
    // colon. In "/a:b" the colon belongs to the path, and the first character already rules a
    // scheme out.
    const bool has_scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]))
        && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") >= colon;
    if (has_scheme && text.compare(colon + 1, 2, "//") == 0) {
        const std::size_t net_start = colon + 3;
        // find_first_of gives npos when nothing follows the host, and std::min turns that into the
        // end of the text, which substr can use.
        const std::size_t net_end = std::min(text.find_first_of("/?#", net_start), text.size());
        const std::string netloc = text.substr(net_start, net_end - net_start);
        if (!netloc.empty()) {
            // Cuts off a "user:password@" part up to the last '@', so that its colon is not taken
            // for the start of the port.
            std::string host = netloc.substr(netloc.find('@') == std::string::npos ? 0 : netloc.rfind('@') + 1);
            // A bracketed IPv6 host has colons of its own, so it is cut after the ']' and not at
            // the first colon.
            if (!host.empty() && host.front() == '[')
                host = host.substr(0, host.find(']') + 1);
            else if (const auto port = host.find(':'); port != std::string::npos)
                host.resize(port);
            // Host names ignore case, so "LocalHost" has to match as well.
            for (auto& ch : host)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (host != "localhost" && host != "127.0.0.1")
                return url;
            const std::size_t path_end = std::min(text.find_first_of("?#", net_end), text.size());
            return absolute_on_request(request, std::string_view(text).substr(net_end, path_end - net_end));
        }
    }
    return absolute_on_request(request, text);
}

// Builds the view map. Members the caller left empty get the process's defaults first, and
// `access` has to come before `presence`, whose default uses its clock.
web::ViewMap phone_views(PhoneApiConfig config)
{
    if (!config.access)
        config.access = PhoneAccess::defaults();
    if (!config.pairing)
        config.pairing = PairingState::process();
    // Unlike the default pairing state, which the whole process shares, this table is new for each
    // call. View maps that are to agree on which screens are connected must be given the same
    // presence.
    if (!config.presence)
        config.presence = std::make_shared<ScreenPresence>(*config.access->clock);
    // The function itself is stored, not its result, so the slot is read on each request.
    if (!config.runtime)
        config.runtime = registered_runtime;
    if (!config.local_lan_host)
        config.local_lan_host = web::local_lan_host;
    // The config is moved away here, so the defaults must be complete before this line.
    auto api = std::make_shared<const Api>(Api{std::move(config)});

    web::ViewMap views;
    // Handlers that read the config go through lambdas holding `api`, which keeps the shared
    // instance alive as long as a view exists. The static ones are passed as plain function
    // pointers and need no instance.
    views["lan_health"] = [api](web::Request& request) { return api->health(request); };
    views["lan_pair_redeem"] = [api](web::Request& request) { return api->redeem(request); };
    views["lan_me"] = api->token_only(&Api::me);
    views["lan_mobile_dashboard"] = api->token_only(&Api::mobile_dashboard);
    views["lan_dashboard"] = api->with_runtime(&Api::dashboard);
    views["lan_dashboard_action"] = api->with_runtime(&Api::dashboard_action);
    views["lan_toggle_item"] = api->with_runtime(Api::item_route(&Api::toggle_item));
    views["lan_set_light_color"] = api->with_runtime(Api::item_route(&Api::set_light_color));
    views["lan_set_light_color_temperature"] = api->with_runtime(Api::item_route(&Api::set_light_color_temperature));
    views["lan_set_item_brightness"] = api->with_runtime(Api::item_route(&Api::set_item_brightness));
    views["lan_set_awair_display_mode"] = api->with_runtime(Api::item_route(&Api::set_awair_display_mode));
    views["lan_colors"] = api->with_runtime(&Api::colors);
    views["lan_virtual_screens"] = api->with_runtime(
        [api](web::Request& request, PhoneRuntime& runtime) { return api->virtual_screens(request, runtime); });
    views["lan_virtual_screen_state"] = api->with_runtime(
        [api](web::Request& request, PhoneRuntime& runtime) { return api->virtual_screen_state(request, runtime); });
    views["lan_virtual_screen_power"] = api->with_runtime(
        [api](web::Request& request, PhoneRuntime& runtime) { return api->virtual_screen_power(request, runtime); });
    // Needs only the token, so screens can keep reporting while the hub's runtime is unavailable.
    views["lan_mobile_heartbeat"] = api->token_only(
        [api](web::Request& request, PhoneCaller& caller) { return api->heartbeat(request, caller); });
    return views;
}

} // namespace corvanta::lan
