#pragma once
// DivoomApi: the command client of Pixoo 64 pixel displays. Every command is
// one POST of one compact JSON object to "http://<ip>:80/post", the key
// "Command" first; the display's address is the first argument of every call,
// so one client serves all displays of the LAN.
//
// - A failed command writes one warning and gives nothing; nothing is retried.
//   Success is status 200 whose body is not a JSON object with a non-zero
//   "error_code" (a reply without that key counts as success).
// - Log lines never carry picture data: the request is copied with its
//   picture texts replaced (remove_picdata_for_logging).
// - reset_connection() swaps in a fresh connection pool; requests already under
//   way (other displays') finish on the pool they started with, whose idle
//   connections are dropped once the last of them is done.
//
// Threads: coroutines for the shared asynchronous loop (or the executor given
// in the options). Held by shared_ptr; a running call keeps the client alive.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/http_client.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::pixoo {

// The most frames one "Draw/CommandList" upload carries.
inline constexpr int HTTP_GIF_PACKET_SIZE = 20;
inline constexpr const char* PICDATA_PLACEHOLDER = "[PicData removed for logging]";
inline constexpr const char* RGB_DATA_PLACEHOLDER = "[rgb_data removed for logging]";
inline constexpr int DEFAULT_CLOCK_ID = 182;

// Per-phase limits of a request (the HTTP layer has no pool phase: a request
// opens or reuses its connection within `connect`).
inline constexpr net::Timeouts COMMAND_TIMEOUTS{net::Millis(1000), net::Millis(1000), net::Millis(5000), net::Millis(5000)};
inline constexpr net::Timeouts UPLOAD_TIMEOUTS{net::Millis(1000), net::Millis(1000), net::Millis(30000), net::Millis(30000)};

struct DivoomApiOptions {
    // The displays' command port; tests point it at a loopback fake.
    std::uint16_t port = 80;
    net::Timeouts command_timeouts = COMMAND_TIMEOUTS;
    net::Timeouts upload_timeouts = UPLOAD_TIMEOUTS;
    // The HTTP client's executor; the shared loop's when none.
    std::optional<boost::asio::any_io_executor> executor;
};

// One frame of an upload: its Base64 pixels, index in the whole upload and
// display time in milliseconds.
struct FrameRecord {
    std::string rgb_data;
    int frame_number = 0;
    int duration = 100;
};

// The log copy of a request: picture texts of "Draw/SendHttpGif" and of the
// entries of a "Draw/CommandList" replaced by the placeholders. `data` is not
// changed.
util::Value remove_picdata_for_logging(const util::Value& data);

// One "Draw/SendHttpGif" frame entry, keys in wire order.
util::Value frame_entry(const std::string& rgb_data, int frame_number, int max_frames, int duration);

class DivoomApi : public std::enable_shared_from_this<DivoomApi> {
public:
    // `logger` null: the "device_manager_logger" logger.
    static std::shared_ptr<DivoomApi> create(std::shared_ptr<spdlog::logger> logger = nullptr,
        DivoomApiOptions options = {});
    DivoomApi(std::shared_ptr<spdlog::logger> logger, DivoomApiOptions options); // use create()

    // Closes the pool: every later command fails until reset_connection().
    void close();
    // A fresh pool for every later request; requests under way keep theirs.
    void reset_connection();

    // Sends one command; the reply on success, nothing otherwise (one warning).
    boost::asio::awaitable<std::optional<net::Response>> post_data(std::string pixoo_ip, util::Value data,
        std::optional<net::Timeouts> timeout = std::nullopt);

    boost::asio::awaitable<std::optional<net::Response>> get_all_settings(std::string pixoo_ip);
    boost::asio::awaitable<std::optional<net::Response>> play_buzzer(std::string pixoo_ip, int active_time = 100,
        int off_time = 0, int total_time = 100);
    boost::asio::awaitable<std::optional<net::Response>> set_screen_on(std::string pixoo_ip);
    boost::asio::awaitable<std::optional<net::Response>> set_screen_off(std::string pixoo_ip);
    // The value goes to the display whole, neither clamped nor narrowed.
    boost::asio::awaitable<std::optional<net::Response>> set_brightness(std::string pixoo_ip, std::int64_t brightness);
    boost::asio::awaitable<std::optional<net::Response>> set_clock(std::string pixoo_ip, int clock_id = DEFAULT_CLOCK_ID);
    boost::asio::awaitable<std::optional<net::Response>> reset_rgb(std::string pixoo_ip);
    boost::asio::awaitable<std::optional<net::Response>> send_rgb_frame(std::string pixoo_ip, std::string rgb_data,
        int frame_number = 0, int max_frames = 1, int duration = 100);
    // One upload of the given frames (the caller keeps it to HTTP_GIF_PACKET_SIZE).
    boost::asio::awaitable<std::optional<net::Response>> send_rgb_frame_packet(std::string pixoo_ip,
        std::vector<FrameRecord> frames, int max_frames);
    boost::asio::awaitable<std::optional<net::Response>> send_rgb_command_list(std::string pixoo_ip,
        util::Value command_list);
    boost::asio::awaitable<std::optional<net::Response>> play_gif_from_url(std::string pixoo_ip, std::string url);
    boost::asio::awaitable<std::optional<net::Response>> play_gif_from_sd(std::string pixoo_ip, std::string filename);

    // The pool in use now (read afresh after reset_connection()).
    std::shared_ptr<net::HttpClient> http_client() const { return m_client; }
    const DivoomApiOptions& options() const { return m_options; }
    const std::shared_ptr<spdlog::logger>& logger() const { return m_logger; }
    // "http://<ip>:<port>/post"
    net::Url post_url(const std::string& pixoo_ip) const;

private:
    std::shared_ptr<net::HttpClient> make_pool() const;

    const std::shared_ptr<spdlog::logger> m_logger;
    const DivoomApiOptions m_options;
    std::shared_ptr<net::HttpClient> m_client; // null once closed
};

} // namespace corvanta::pixoo
