#pragma once
// Shared set-up of the Awair tests: a fake cloud and a fake monitor on
// loopback, a client pointed at them, a fake monotonic clock, captured log
// lines and the sensor events a device publishes.
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "awair/awair_api.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "fakes/fake_awair.h"
#include "net/certificate_policy.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace corvanta::awair_tests {

// Accepts exactly the certificate with the pinned fingerprint.
class PinnedCertificate : public net::CertificatePolicy {
public:
    explicit PinnedCertificate(std::string sha256)
        : m_sha256(std::move(sha256))
    {
    }
    std::optional<std::string> refusal(const net::PeerCertificate& peer) override
    {
        if (peer.sha256 == m_sha256)
            return std::nullopt;
        return "not the test certificate";
    }

private:
    std::string m_sha256;
};

struct Logged {
    std::shared_ptr<testing::LogCapture> capture = std::make_shared<testing::LogCapture>();
    std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("awair_test", capture);
    Logged() { logger->set_level(spdlog::level::trace); }

    // "LEVEL message" of every line, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : capture->lines())
        {
            std::string level(spdlog::level::to_string_view(line.level).data());
            for (char& c : level)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out.push_back(level + " " + line.message);
        }
        return out;
    }
    bool has(const std::string& fragment) const { return capture->contains(fragment); }
    std::size_t count(const std::string& fragment) const
    {
        std::size_t n = 0;
        for (const auto& line : capture->lines())
            n += line.message.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear() { capture->clear(); }
    bool mentions_anywhere(const std::string& fragment) const { return has(fragment); }
};

// Sensor events published on a bus that is started only to drain it.
class EventRecorder {
public:
    EventRecorder()
    {
        bus.subscribe(events::EventType::SENSOR, events::EventHandler("recorder", [shared = m_shared](const events::EventPtr& event) {
            std::lock_guard lock(shared->mutex);
            shared->events.push_back(std::get<events::SensorEvent>(*event));
        }));
    }
    ~EventRecorder() { bus.stop_processing(); }

    // The events published since the last drain.
    std::vector<events::SensorEvent> drain()
    {
        std::size_t queued = bus.queue_size();
        bus.start_processing();
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(m_shared->mutex);
                if (m_shared->events.size() >= queued)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        bus.stop_processing();
        std::lock_guard lock(m_shared->mutex);
        return std::exchange(m_shared->events, {});
    }

    events::EventBus bus;

private:
    struct Shared {
        std::mutex mutex;
        std::vector<events::SensorEvent> events;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// A fake cloud and one fake monitor, with client options pointing at them.
struct AwairPeers {
    fakes::FakeAwairCloud cloud;
    fakes::FakeAwairMonitor monitor{"AA:BB:CC:1A:2B:3C", "127.0.0.1"};
    testing::FakeClock clock;

    awair::AwairApiOptions options(std::chrono::milliseconds timeouts = std::chrono::milliseconds(2000))
    {
        awair::AwairApiOptions options;
        options.cloud_address = cloud.address();
        options.cloud_certificate_policy = std::make_shared<PinnedCertificate>(cloud.certificate().sha256);
        options.local_port = static_cast<std::uint16_t>(monitor.port());
        // Names the monitors announce on the LAN lead nowhere here.
        options.local_name = [](const std::string&) { return std::string("127.0.0.1:9"); };
        options.subnet_prefix = [] { return std::optional<std::string>(); };
        options.timeout_local = timeouts;
        options.timeout_cloud = timeouts;
        options.probe_timeout = std::chrono::milliseconds(250);
        options.clock = &clock;
        return options;
    }
};

} // namespace corvanta::awair_tests
