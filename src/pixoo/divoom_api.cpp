/*
 * Turns each display command into a JSON body and sends it through one shared HTTP pool. The
 * command methods only build the body and hand it to post_data(), which alone talks to the pool,
 * judges the reply and writes the log lines. Failures come back as an empty optional after one
 * warning, while cancellation leaves as an exception. The pool pointer is the only state that
 * changes after construction: close() clears it, reset_connection() replaces it, and a request
 * copies it once at its start.
 */
#include "pixoo/divoom_api.h"

#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "core/async_loop.h"
#include "core/logger.h"
#include "util/json_text.h"

namespace corvanta::pixoo {

using util::Value;
namespace asio = boost::asio;

namespace {

// Each log line of post_data() that shows the request gets its text here, so the picture texts are
// cut in one place.
std::string log_text(const Value& data)
{
    return util::dump_json(remove_picdata_for_logging(data), {.compact = true, .ensure_ascii = false});
}

// Writing "Command" into the empty object before callers add their own keys is what puts it first
// in the body.
Value command(const char* name)
{
    Value body = Value::object();
    body["Command"] = name;
    return body;
}

// A reply object whose "error_code" is present and not 0 reports a refusal
// despite its status 200.
bool reports_error(const Value& reply)
{
    if (!reply.is_object())
        return false;
    auto code = reply.find("error_code");
    if (code == reply.end() || code->is_null())
        return false;
    // A numeric code is compared as a double, so 0 and 0.0 both pass as success.
    if (code->is_number())
        return code->get<double>() != 0;
    // The string "0" counts as success too; any other string or type, such as "1" or true, is
    // taken as a refusal.
    return !(code->is_string() && code->get_ref<const std::string&>() == "0");
}

} // namespace

Value remove_picdata_for_logging(const Value& data)
{
    Value copy = data;
    if (!copy.is_object())
        return copy;
    auto name = copy.find("Command");
    if (name == copy.end() || !name->is_string())
        return copy;
    const auto& text = name->get_ref<const std::string&>();
    if (text == "Draw/CommandList") {
        auto list = copy.find("CommandList");
        if (list == copy.end() || !list->is_array())
            return copy;
        for (auto& entry : *list) {
            if (!entry.is_object())
                continue;
            // The key is tested first because assigning through [] would add a placeholder to an
            // entry that had no picture.
            if (entry.contains("PicData"))
                entry["PicData"] = PICDATA_PLACEHOLDER;
            // frame_entry() does not write this key, but send_rgb_command_list() accepts lists
            // built by its callers, whose entries may hold it.
            if (entry.contains("rgb_data"))
                entry["rgb_data"] = RGB_DATA_PLACEHOLDER;
        }
    } else if (text == "Draw/SendHttpGif" && copy.contains("PicData")) {
        copy["PicData"] = PICDATA_PLACEHOLDER;
    }
    return copy;
}

// PicNum is the size of the whole upload and PicOffset the index within it, not within one packet.
// With 45 frames sent in packets of 20, the third packet holds offsets 40 to 44, each with PicNum
// 45.
Value frame_entry(const std::string& rgb_data, int frame_number, int max_frames, int duration)
{
    Value entry = command("Draw/SendHttpGif");
    entry["PicNum"] = max_frames;
    entry["PicWidth"] = 64;
    entry["PicOffset"] = frame_number;
    entry["PicID"] = 4;
    entry["PicSpeed"] = duration;
    entry["PicData"] = rgb_data;
    return entry;
}

std::shared_ptr<DivoomApi> DivoomApi::create(std::shared_ptr<spdlog::logger> logger, DivoomApiOptions options)
{
    return std::make_shared<DivoomApi>(std::move(logger), std::move(options));
}

DivoomApi::DivoomApi(std::shared_ptr<spdlog::logger> logger, DivoomApiOptions options)
    : m_logger(logger ? std::move(logger) : core::get_logger("device_manager_logger"))
    , m_options(std::move(options))
{
    // make_pool() reads m_options, so it runs in the body, after the members are initialised.
    m_client = make_pool();
}

std::shared_ptr<net::HttpClient> DivoomApi::make_pool() const
{
    // The shared loop is asked for only when the options name no executor. The options are const,
    // so a pool made by reset_connection() follows the same choice.
    auto executor = m_options.executor ? *m_options.executor : core::get_loop().get_executor();
    return net::make_http_client(executor, net::ClientOptions{});
}

// Only this object's reference goes. A request under way holds its own and can finish; a later one
// finds null in post_data() and ends with a warning.
void DivoomApi::close() { m_client.reset(); }

void DivoomApi::reset_connection() { m_client = make_pool(); }

net::Url DivoomApi::post_url(const std::string& pixoo_ip) const
{
    return net::make_url("http", pixoo_ip + ":" + std::to_string(m_options.port), {"post"});
}

// The arguments are taken by value because the coroutine outlives the call that made it, and
// `data` is still needed for the log line after the reply.
asio::awaitable<std::optional<net::Response>> DivoomApi::post_data(std::string pixoo_ip, Value data,
    std::optional<net::Timeouts> timeout)
{
    // Keeps the logger and options alive across the suspensions below. The body starts only when
    // the result is awaited, so the caller must hold the client until then.
    auto self = shared_from_this();
    // The pool this request started on stays alive until it ends, even when
    // another display's reconnect swaps in a new one meanwhile.
    std::shared_ptr<net::HttpClient> pool = m_client;
    // A catch block cannot contain co_await, so the error text and the flag are carried out of the
    // handlers and the cancellation check follows them.
    std::string failure;
    bool may_be_cancelled = false;
    try {
        if (!pool)
            throw std::runtime_error("the connection pool is closed");
        net::Request request;
        request.method = "POST";
        request.url = post_url(pixoo_ip);
        request.body = util::dump_json(data, {.compact = true, .ensure_ascii = false});
        request.content_type = "application/json";
        request.timeouts = timeout ? *timeout : m_options.command_timeouts;
        net::Response response = co_await pool->send(std::move(request));
        if (response.status == 200) {
            std::optional<Value> reply;
            try {
                reply = util::parse_json(response.body);
            } catch (const std::exception&) {
                // The client reads nothing else of a successful reply.
            }
            // With status 200, an unreadable body or {"error_code":0} is success, while
            // {"error_code":1} falls through to the warning below, which then shows status 200.
            if (!reply || !reports_error(*reply)) {
                m_logger->debug("Updated divoom {} with {} successfully", pixoo_ip, log_text(data));
                co_return response;
            }
        }
        // A reply body that is not JSON is an unexpected error (below).
        Value body = util::parse_json(response.body);
        m_logger->warn("Failed to update divoom {} with {} because of {} and: {}", pixoo_ip, log_text(data),
            response.status, util::dump_json(body, {.compact = true, .ensure_ascii = false}));
        co_return std::nullopt;
    } catch (const net::HttpError& error) {
        // A timeout gets its own warning and returns here, without the cancellation check that
        // other HTTP errors go through.
        if (error.timed_out()) {
            m_logger->warn("Timeout Error with divoom {} and {} with following message: {}", pixoo_ip,
                log_text(data), error.what());
            co_return std::nullopt;
        }
        failure = error.what();
        may_be_cancelled = true;
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted)
            throw; // cancellation ends the call without a line
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (may_be_cancelled) {
        // The HTTP layer reports an aborted request as a failure of its phase.
        auto state = co_await asio::this_coro::cancellation_state;
        // Rethrown as operation_aborted, the same error as in the handler above, so a cancelled
        // caller stops instead of taking an empty result for an ordinary failure.
        if (state.cancelled() != asio::cancellation_type::none)
            throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Also reached when the pool is closed or when a failed reply's body is not JSON.
    m_logger->warn("Failed to update divoom {} with {} because of an unexpected error: {}", pixoo_ip, log_text(data),
        failure);
    co_return std::nullopt;
}

// Not a coroutine itself, like the other command methods: it passes on the awaitable of
// post_data(), and nothing is sent until that is awaited.
asio::awaitable<std::optional<net::Response>> DivoomApi::get_all_settings(std::string pixoo_ip)
{
    return post_data(std::move(pixoo_ip), command("Channel/GetAllConf"));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::play_buzzer(std::string pixoo_ip, int active_time,
    int off_time, int total_time)
{
    Value body = command("Device/PlayBuzzer");
    body["ActiveTimeInCycle"] = active_time;
    body["OffTimeInCycle"] = off_time;
    body["PlayTotalTime"] = total_time;
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::set_screen_on(std::string pixoo_ip)
{
    Value body = command("Channel/OnOffScreen");
    body["OnOff"] = 1;
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::set_screen_off(std::string pixoo_ip)
{
    Value body = command("Channel/OnOffScreen");
    body["OnOff"] = 0;
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::set_brightness(std::string pixoo_ip, std::int64_t brightness)
{
    Value body = command("Channel/SetBrightness");
    body["Brightness"] = brightness;
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::set_clock(std::string pixoo_ip, int clock_id)
{
    Value body = command("Channel/SetClockSelectId");
    body["ClockId"] = clock_id;
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::reset_rgb(std::string pixoo_ip)
{
    return post_data(std::move(pixoo_ip), command("Draw/ResetHttpGifId"));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::send_rgb_frame(std::string pixoo_ip, std::string rgb_data,
    int frame_number, int max_frames, int duration)
{
    return post_data(std::move(pixoo_ip), frame_entry(rgb_data, frame_number, max_frames, duration));
}

// Each entry gets `max_frames`, not the size of `frames`, since one packet may be just part of the
// upload. The entries keep the order of `frames`.
asio::awaitable<std::optional<net::Response>> DivoomApi::send_rgb_frame_packet(std::string pixoo_ip,
    std::vector<FrameRecord> frames, int max_frames)
{
    Value list = Value::array();
    for (const auto& frame : frames)
        list.push_back(frame_entry(frame.rgb_data, frame.frame_number, max_frames, frame.duration));
    return send_rgb_command_list(std::move(pixoo_ip), std::move(list));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::send_rgb_command_list(std::string pixoo_ip,
    Value command_list)
{
    Value body = command("Draw/CommandList");
    body["CommandList"] = std::move(command_list);
    // Lists carry many pictures, so they use the upload limits, by default 30 seconds in the last
    // two phases instead of 5. A single send_rgb_frame() stays on the command limits.
    return post_data(std::move(pixoo_ip), std::move(body), m_options.upload_timeouts);
}

asio::awaitable<std::optional<net::Response>> DivoomApi::play_gif_from_url(std::string pixoo_ip, std::string url)
{
    Value body = command("Device/PlayTFGif");
    // The same command serves both sources: FileType 2 goes with a URL, 0 with a path on the card.
    body["FileType"] = 2;
    body["FileName"] = std::move(url);
    return post_data(std::move(pixoo_ip), std::move(body));
}

asio::awaitable<std::optional<net::Response>> DivoomApi::play_gif_from_sd(std::string pixoo_ip, std::string filename)
{
    Value body = command("Device/PlayTFGif");
    body["FileType"] = 0;
    // `filename` is relative to this fixed folder: "a.gif" becomes "divoom_gif/corvanta/a.gif".
    body["FileName"] = "divoom_gif/corvanta/" + filename;
    return post_data(std::move(pixoo_ip), std::move(body));
}

} // namespace corvanta::pixoo
