#pragma once
// A fresh migrated database, a running event bus that records every
// state-changed event, and a state manager built on first use (so a test can
// seed stored rows before it loads them).
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "data/data_fixture.h"
#include "data/database.h"
#include "data/schema.h"
#include "data/state_record.h"
#include "events/event.h"
#include "events/event_bus.h"
#include "states/state_manager.h"
#include "support/log_capture.h"

namespace corvanta::testing {

class StatesTest : public FreshDatabaseTest {
protected:
    void SetUp() override
    {
        FreshDatabaseTest::SetUp();
        data::schema::migrate();
        m_bus.subscribe(events::EventType::STATE_CHANGED,
            events::EventHandler("record_state_change", [this](const events::EventPtr& event) {
                std::lock_guard lock(m_mutex);
                m_events.push_back(std::get<events::StateChangedEvent>(*event));
            }));
        m_bus.subscribe(events::EventType::DEVICES_UPDATED,
            events::EventHandler("drain_marker", [this](const events::EventPtr&) {
                {
                    std::lock_guard lock(m_mutex);
                    ++m_markers;
                }
                m_marked.notify_all();
            }));
        m_bus.start_processing();
        log().clear();
    }

    void TearDown() override
    {
        m_manager.reset();
        m_bus.stop_processing();
        FreshDatabaseTest::TearDown();
    }

    states::StateManager& manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<states::StateManager>(m_bus);
        return *m_manager;
    }

    // The state-changed events dispatched since the last call. A marker event
    // queued behind them shows they have all been handed out.
    std::vector<events::StateChangedEvent> drain_events()
    {
        std::unique_lock lock(m_mutex);
        const int wanted = m_markers + 1;
        lock.unlock();
        m_bus.publish(events::make_event(events::DevicesUpdatedEvent{}));
        lock.lock();
        const bool seen = m_marked.wait_for(lock, std::chrono::seconds(30), [&] { return m_markers >= wanted; });
        EXPECT_TRUE(seen) << "event dispatch did not catch up";
        auto events = std::move(m_events);
        m_events.clear();
        return events;
    }

    static LogCapture& log()
    {
        static auto capture = LogCapture::attach("state_manager");
        return *capture;
    }

    static std::optional<data::State> stored(const std::string& id) { return data::State::find(id); }

    static std::int64_t stored_count()
    {
        return data::connection().execAndGet(R"(SELECT COUNT(*) FROM "baseapp_state")").getInt64();
    }

    // A stored row written directly, as an earlier run would have left it.
    static data::State seed_row(const std::string& name, const std::string& type, util::Value value = util::Value())
    {
        data::State row;
        row.name = name;
        row.state_type = type;
        if (!value.is_null()) {
            row.value = value;
            row.default_value = value;
        }
        row.save();
        return row;
    }

    // The message of the StateError `call` throws ("" when it throws none).
    static std::string refusal(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const states::StateError& error) {
            return error.what();
        }
        return "";
    }

    events::EventBus m_bus;
    std::unique_ptr<states::StateManager> m_manager;

private:
    std::mutex m_mutex;
    std::condition_variable m_marked;
    std::vector<events::StateChangedEvent> m_events;
    int m_markers = 0;
};

} // namespace corvanta::testing
