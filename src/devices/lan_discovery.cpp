#include "devices/lan_discovery.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "platform/network_addresses.h"

namespace corvanta::devices {

namespace asio = boost::asio;

namespace {

// What one scan call shares with its probe runners. Everything runs on the
// scan's (single-threaded) executor, so no lock is needed.
struct Scan {
    Scan(MatchFunction match_, std::string prefix_, bool first_hit_only_, const asio::any_io_executor& executor)
        : match(std::move(match_))
        , prefix(std::move(prefix_))
        , first_hit_only(first_hit_only_)
        , wake(executor)
    {
    }

    MatchFunction match;
    const std::string prefix;
    const bool first_hit_only;

    int next_host = FIRST_HOST; // the next last part to probe
    int live_runners = 0;
    bool stop = false; // no further probe starts
    std::optional<std::string> answer;
    std::vector<bool> hits = std::vector<bool>(LAST_HOST + 1, false);

    // Wakes the scan when a runner ends or the first hit arrives.
    asio::steady_timer wake;
    std::unique_ptr<asio::cancellation_signal[]> runner_signals;
    std::vector<bool> runner_ended;
};

// One of the scan's PROBE_CONCURRENCY slots: takes the next last part until
// none is left or the scan stops. Taking them from one counter admits the
// probes first come, first served, in ascending order.
asio::awaitable<void> run_probes(std::shared_ptr<Scan> scan)
{
    while (!scan->stop && scan->next_host <= LAST_HOST) {
        const int host = scan->next_host++;
        std::string ip = scan->prefix + "." + std::to_string(host);
        bool hit = false;
        bool failed = false;
        try {
            hit = co_await scan->match(ip);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none)
                co_return; // cancelled: this slot ends
            continue; // a failing probe is no hit
        }
        if (!hit)
            continue;
        scan->hits[host] = true;
        if (scan->first_hit_only && !scan->answer) {
            scan->answer = std::move(ip);
            scan->stop = true;
            scan->wake.cancel();
        }
    }
}

// Runs the probes of `scan` and returns when every runner has ended. Throws
// operation_aborted after winding down when the caller cancelled the scan.
asio::awaitable<void> run_scan(std::shared_ptr<Scan> scan)
{
    auto executor = co_await asio::this_coro::executor;
    const int runners = std::min(PROBE_CONCURRENCY, LAST_HOST - FIRST_HOST + 1);
    scan->runner_signals = std::make_unique<asio::cancellation_signal[]>(runners);
    scan->runner_ended.assign(runners, false);
    scan->live_runners = runners;
    for (int i = 0; i < runners; ++i) {
        auto on_end = [scan, i](std::exception_ptr) {
            scan->runner_ended[i] = true;
            if (--scan->live_runners == 0)
                scan->wake.cancel();
        };
        asio::co_spawn(executor, run_probes(scan),
            asio::bind_cancellation_slot(scan->runner_signals[i].slot(), std::move(on_end)));
    }

    bool cancelled = false;
    bool runners_cancelled = false;
    while (scan->live_runners > 0) {
        // A cancellation by the caller: wind the probes down first. The state
        // is reset so that the waits below are not refused.
        auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            cancelled = true;
            co_await asio::this_coro::reset_cancellation_state();
        }
        if (!runners_cancelled && (scan->stop || cancelled)) {
            scan->stop = true;
            for (int i = 0; i < runners; ++i) {
                if (!scan->runner_ended[i])
                    scan->runner_signals[i].emit(asio::cancellation_type::terminal);
            }
            runners_cancelled = true;
            continue;
        }
        boost::system::error_code ignored;
        scan->wake.expires_at(asio::steady_timer::time_point::max());
        co_await scan->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (cancelled)
        throw boost::system::system_error(asio::error::operation_aborted);
}

std::optional<std::string> take_prefix(const PrefixSource& prefix)
{
    return prefix ? prefix() : local_subnet_prefix();
}

struct IpCache {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> addresses;
};

IpCache& ip_cache()
{
    static IpCache* cache = new IpCache(); // never destroyed: threads may use it until exit
    return *cache;
}

} // namespace

std::optional<std::string> local_subnet_prefix(std::string_view target_ip, std::uint16_t target_port)
{
    auto address = platform::outgoing_ipv4_address(target_ip, target_port);
    if (!address)
        return std::nullopt;
    return address->substr(0, address->rfind('.'));
}

asio::awaitable<std::optional<std::string>> scan_subnet(MatchFunction match_ip, PrefixSource prefix)
{
    auto base = take_prefix(prefix);
    if (!base)
        co_return std::nullopt;
    auto scan = std::make_shared<Scan>(std::move(match_ip), std::move(*base), true,
        co_await asio::this_coro::executor);
    co_await run_scan(scan);
    co_return scan->answer;
}

asio::awaitable<std::vector<std::string>> scan_subnet_all(MatchFunction match_ip, PrefixSource prefix)
{
    auto base = take_prefix(prefix);
    if (!base)
        co_return std::vector<std::string>{};
    auto scan = std::make_shared<Scan>(std::move(match_ip), std::move(*base), false,
        co_await asio::this_coro::executor);
    co_await run_scan(scan);
    std::vector<std::string> found;
    for (int host = FIRST_HOST; host <= LAST_HOST; ++host) {
        if (scan->hits[host])
            found.push_back(scan->prefix + "." + std::to_string(host));
    }
    co_return found;
}

std::optional<std::string> get_arp_mac(std::string_view ip, const std::filesystem::path& arp_table)
{
    try {
        return platform::arp_mac_for(ip, arp_table);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> get_cached_ip(std::string_view key)
{
    auto& cache = ip_cache();
    std::lock_guard lock(cache.mutex);
    auto found = cache.addresses.find(key);
    if (found == cache.addresses.end())
        return std::nullopt;
    return found->second;
}

void set_cached_ip(std::string_view key, std::string_view ip)
{
    auto& cache = ip_cache();
    std::lock_guard lock(cache.mutex);
    cache.addresses.insert_or_assign(std::string(key), std::string(ip));
}

void clear_cached_ip(std::string_view key)
{
    auto& cache = ip_cache();
    std::lock_guard lock(cache.mutex);
    auto found = cache.addresses.find(key);
    if (found != cache.addresses.end())
        cache.addresses.erase(found);
}

} // namespace corvanta::devices
