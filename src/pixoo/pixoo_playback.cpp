// Picture and animation playback of DivoomDevice.
//
// One play: find the picture's stored file, switch the screen off, then take
// a new play generation for the display (only now does the play supersede
// older ones: a play that fails earlier leaves a running one alone), decode
// the file on a worker thread, reset the display's picture buffer and upload
// the frames (a still as one two-frame request, an animation in packets of
// HTTP_GIF_PACKET_SIZE with the display's lock given up between packets),
// pause, and switch the screen on again unless a newer play took over.
//
// A play checks at fixed points whether a newer one has taken its display
// and then stops with false: before each frame it decodes (on the worker,
// through the shared play generations), after the decode, and before each
// packet. So a newer play frees the older one's worker at its next frame,
// and repeated plays on one display never pile up in the worker pool. Plays
// are never cancelled from outside.
#include <exception>
#include <filesystem>
#include <functional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "core/worker_threads.h"
#include "devices/virtual_screen_device.h"
#include "pixoo/pixoo_device.h"

namespace corvanta::pixoo {

using devices::PixooItem;
using util::Value;
namespace asio = boost::asio;

namespace {

// The stored file of ImageFile `image_id`, looked up on the database worker;
// none (after a warning) when there is no such picture or no file name.
asio::awaitable<std::optional<std::string>> resolve_image_path(std::string image_id,
    std::shared_ptr<spdlog::logger> logger)
{
    auto path = std::make_shared<std::optional<std::string>>();
    std::function<void()> resolve = [path, image_id, logger] {
        std::optional<data::ImageFile> record = devices::find_image_record(image_id, logger.get());
        if (!record)
            return;
        try {
            *path = record->file_path().string();
        } catch (const std::exception& error) {
            logger->warn("Could not resolve path for ImageFile {}: {}", image_id, error.what());
        }
    };
    co_await core::run_on_database_worker(std::move(resolve));
    co_return std::move(*path);
}

// makeRGB on the loop's worker pool; EncodingStopped once a newer play than
// `session_gen` has taken the display `item_id`. The work holds the shared
// generations, not the device.
asio::awaitable<std::vector<DecodedFrame>> decode_on_worker(std::string file_path, DecodeLimits limits,
    std::shared_ptr<const PlayGenerations> generations, std::string item_id, int session_gen,
    std::function<void(int)> before_frame)
{
    auto frames = std::make_shared<std::vector<DecodedFrame>>();
    std::function<void()> decode = [frames, file_path, limits, generations, item_id, session_gen, before_frame] {
        *frames = makeRGB(file_path, limits, [&](int frame) {
            if (before_frame)
                before_frame(frame);
            return !generations->stale(item_id, session_gen);
        });
    };
    co_await core::run_on_worker_pool(std::move(decode));
    co_return std::move(*frames);
}

asio::awaitable<void> pause(std::chrono::milliseconds delay)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

int DivoomDevice::bump_play_generation(const std::string& item_id) { return m_play_generations->bump(item_id); }

bool DivoomDevice::play_session_stale(const std::string& item_id, int session_gen) const
{
    return m_play_generations->stale(item_id, session_gen);
}

asio::awaitable<bool> DivoomDevice::playgif(std::string item_id, std::string image_id)
{
    auto keep = self();
    std::optional<PixooItem> item = command_item(item_id);
    if (!item || !item->is_connected)
        co_return false;
    std::optional<std::string> file_path = co_await resolve_image_path(image_id, logger());
    if (!file_path)
        co_return false;
    if (!co_await screen_off(item_id)) {
        logger()->warn("Could not turn off screen before GIF upload for {}", item_id);
        co_return false;
    }
    // From here on every older play on this display is superseded.
    const int session_gen = bump_play_generation(item_id);

    bool result = false;
    std::exception_ptr failure;
    try {
        std::optional<PixooItem> current = copy_item(item_id);
        if (current && current->is_connected)
            result = co_await play_image_file(item_id, *file_path, session_gen);
        if (result)
            write_item(item_id, [&](PixooItem& stored) { stored.last_action = "playgif:" + image_id; });
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen comes back on however the upload ended, also after a cancellation.
    if (failure)
        co_await asio::this_coro::reset_cancellation_state();
    co_await pause(m_options.screen_on_pause);
    if (play_session_stale(item_id, session_gen)) {
        logger()->debug("Skipping screen-on for stale Pixoo play ({})", item_id);
    } else if (!co_await screen_on(item_id)) {
        logger()->warn("Could not turn screen back on after GIF upload for {}", item_id);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

asio::awaitable<bool> DivoomDevice::play_image_file(std::string item_id, std::string file_path, int session_gen)
{
    auto keep = self();
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(file_path, ignored)) {
        logger()->warn("{} does not exist", file_path);
        co_return false;
    }
    std::vector<DecodedFrame> frames;
    std::optional<std::string> failure;
    bool stopped = false;
    try {
        frames = co_await decode_on_worker(file_path, m_options.decode_limits, m_play_generations, item_id, session_gen,
            m_options.before_frame);
    } catch (const EncodingStopped&) {
        stopped = true;
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::operation_aborted)
            throw;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        logger()->warn("Failed to decode image {}: {}", file_path, *failure);
        co_return false;
    }
    if (stopped || play_session_stale(item_id, session_gen)) {
        logger()->debug("Aborted Pixoo play ({}); superseded during decode", item_id);
        co_return false;
    }
    co_return co_await send_rgb(std::move(item_id), std::move(frames), session_gen);
}

asio::awaitable<bool> DivoomDevice::reset_rgb(std::string item_id)
{
    auto keep = self();
    std::optional<PixooItem> item = copy_item(item_id);
    if (!item || !item->is_connected)
        co_return false;
    co_return (co_await m_api->reset_rgb(item->pixoo_ip)).has_value();
}

asio::awaitable<bool> DivoomDevice::send_rgb(std::string item_id, std::vector<DecodedFrame> frames, int session_gen)
{
    auto keep = self();
    std::optional<PixooItem> item = copy_item(item_id);
    if (!item || !item->is_connected)
        co_return false;
    if (play_session_stale(item_id, session_gen)) {
        logger()->debug("Aborted Pixoo play ({}); superseded after decode (before send)", item_id);
        co_return false;
    }
    const int total_frame_count = static_cast<int>(frames.size());
    {
        DisplayLock::Guard guard = co_await lock_for_item(item_id)->lock();
        if (play_session_stale(item_id, session_gen)) {
            logger()->debug("Aborted Pixoo play ({}); superseded before reset", item_id);
            co_return false;
        }
        if (!co_await reset_rgb(item_id))
            co_return false;
        if (total_frame_count == 1) {
            // A still goes out as a two-frame animation of the same picture.
            Value list = Value::array();
            list.push_back(frame_entry(frames.front().rgb, 0, 2, 100));
            list.push_back(frame_entry(frames.front().rgb, 1, 2, 100));
            std::optional<PixooItem> current = copy_item(item_id);
            if (!current)
                co_return false;
            co_return (co_await m_api->send_rgb_command_list(current->pixoo_ip, std::move(list))).has_value();
        }
    }
    for (int start = 0; start < total_frame_count; start += HTTP_GIF_PACKET_SIZE) {
        // Waiting commands (a newer play among them) go before the next packet.
        DisplayLock::Guard guard = co_await lock_for_item(item_id)->lock();
        if (play_session_stale(item_id, session_gen)) {
            logger()->debug("Aborted Pixoo play ({}); superseded mid-stream", item_id);
            co_return false;
        }
        std::vector<FrameRecord> packet;
        const int end = std::min(start + HTTP_GIF_PACKET_SIZE, total_frame_count);
        for (int index = start; index < end; ++index)
            packet.push_back({frames[static_cast<std::size_t>(index)].rgb, index, frames[static_cast<std::size_t>(index)].duration});
        std::optional<PixooItem> now_item = copy_item(item_id);
        if (!now_item)
            co_return false;
        if (!co_await m_api->send_rgb_frame_packet(now_item->pixoo_ip, std::move(packet), total_frame_count))
            co_return false;
    }
    co_return true;
}

} // namespace corvanta::pixoo
