#pragma once
// The command queue of one Hue bridge. Every light and plug change reaches the
// bridge through it: a change (a mapping of resource sections such as "on" or
// "dimming", the JSON body of one PUT) is merged into the change still pending
// for the same resource, and the queue's own thread "HueCommandQueue" sends
// each resource's change as one PUT, one resource at a time and in turn: the
// light whose change has waited longest goes next, and a light just served
// waits behind every other pending light with its next change (round robin),
// so one busy light never starves the others; devices go when no light
// waits. The bridge takes about ten commands a second, so after
// every third PUT (counted over the thread's whole run) it pauses: at least
// the pause, and until three pauses have passed since the first of the three.
//
// Merging: a new section replaces the pending section of the same name whole;
// other pending sections stay. "color" and "color_temperature" exclude each
// other: the newer of the two wins and the older is dropped.
//
// Answers: queueing answers true when the change is pending, never whether the
// bridge applied it; the bridge's answer reaches the log. When a light's PUT
// fails, the queue reads that light back from the bridge and hands what it
// read to the refresh handler (the device's update path), so a cache written
// ahead of the bridge is put right again.
//
// Threads: queue_* may be called from any thread; they take a short lock and
// never wait for the network. start() and stop() may be called from any
// thread, the shared loop's included: stop() interrupts a PUT, a pause or an
// idle wait and joins within the stop time-out. The thread holds only the
// queue's shared state, never the queue object; after stop() it sends nothing
// more and never calls the refresh handler. The refresh handler runs on the
// queue's thread and must not block for long.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hue/change_parsing.h"
#include "net/http_client.h"
#include "util/named_thread.h"
#include "util/value.h"

namespace spdlog {
class logger;
}

namespace corvanta::hue {

struct CommandQueueState;

// Where the queue sends: the bridge's address (host[:port]), its application
// key and the policy that accepts its certificate.
struct BridgeEndpoint {
    std::string hue_ip;
    std::string api_key;
    std::shared_ptr<net::CertificatePolicy> certificate_policy;
};

struct CommandQueueOptions {
    // Pause after every `burst` PUTs: at least `pause`, and until `burst`
    // × `pause` have passed since the burst began. Zero switches pacing off.
    std::chrono::milliseconds pause{100};
    int burst = 3;
    net::Timeouts put_timeouts{std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::seconds(5),
        std::chrono::seconds(5)};
    // The read-back of a light after a failed PUT.
    net::Timeouts read_timeouts = net::Timeouts::all(std::chrono::seconds(1));
    // How long stop() waits for the thread.
    std::chrono::milliseconds stop_timeout{2000};
};

// Receives the update records read back after a failed PUT.
using RefreshHandler = std::function<void(std::vector<HueUpdate>)>;

class CommandQueue {
public:
    CommandQueue(BridgeEndpoint endpoint, CommandQueueOptions options, std::shared_ptr<spdlog::logger> logger);
    // Stops the thread (bounded by the stop time-out).
    ~CommandQueue();
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    // Merges `change` into the pending change of the light (or plug) resource
    // `light_id`. False, with the error "Failed to queue light operation: …",
    // before the first start() or for a change that is not a mapping. Changes
    // queued while stopped are sent after the next start().
    bool queue_light_operation(const std::string& light_id, const util::Value& change);
    // The same for a device resource (no colour exclusion).
    bool queue_device_operation(const std::string& device_id, const util::Value& change);

    // Starts the thread; does nothing while it runs.
    void start();
    // Stops the thread: asks it to stop, interrupts its wait or request, joins
    // (bounded). Pending changes stay pending. Nothing happens when not running.
    void stop();
    bool running() const;

    void set_refresh_handler(RefreshHandler handler);
    std::shared_ptr<spdlog::logger> logger() const;
    void set_logger(std::shared_ptr<spdlog::logger> logger);

private:
    bool queue_operation(bool light, const std::string& id, const util::Value& change);

    std::shared_ptr<CommandQueueState> m_state;
    std::mutex m_control; // one start or stop at a time
    util::NamedThread m_thread;
};

} // namespace corvanta::hue
