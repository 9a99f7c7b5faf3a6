#include "events/event_bus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "support/gate.h"
#include "support/journal.h"
#include "support/log_capture.h"

namespace corvanta::events {
namespace {

using namespace std::chrono_literals;

// A state-changed event whose state id tags it in the tests.
EventPtr tagged(const std::string& tag)
{
    StateChangedEvent event;
    event.state_id = tag;
    return make_event(event);
}

std::string tag_of(const EventPtr& event)
{
    if (const auto* state = std::get_if<StateChangedEvent>(event.get()))
        return state->state_id;
    return std::string(to_string(type_of(*event)));
}

// Collects what handlers and the forwarder saw, in order, from any thread.
class Journal : public corvanta::testing::Journal {
public:
    EventHandler handler(const std::string& name)
    {
        return EventHandler(name, [this, name](const EventPtr& e) { add(name + ":" + tag_of(e)); });
    }
    EventBus::Forwarder forwarder()
    {
        return [this](const EventPtr& e) { add("page:" + tag_of(e)); };
    }
};

using testing::Gate;

// One capture per process: a sink attached per test would keep every later line.
std::shared_ptr<testing::LogCapture> bus_log()
{
    static auto capture = testing::LogCapture::attach("event_bus");
    return capture;
}

int count_lines(testing::LogCapture& capture, const std::string& message)
{
    int n = 0;
    for (const auto& line : capture.lines())
        n += line.message == message;
    return n;
}

class EventBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = bus_log();
        m_log->clear();
    }
    void TearDown() override { m_bus.stop_processing(); }

    std::shared_ptr<testing::LogCapture> m_log;
    Journal m_journal;
    EventBus m_bus;
};

TEST_F(EventBusTest, handlers_run_in_order_a_failure_is_skipped_then_the_page_gets_the_event)
{
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("first"));
    m_bus.subscribe(EventType::STATE_CHANGED,
                    EventHandler("_on_broken", [](const EventPtr&) { throw std::runtime_error("boom"); }));
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("third"));
    m_bus.set_ui_forwarder(m_journal.forwarder());
    m_bus.start_processing();

    m_bus.publish(tagged("a"));
    m_bus.publish(make_event(DevicesUpdatedEvent{})); // no handlers: page only
    ASSERT_TRUE(m_journal.wait_for(4));
    EXPECT_EQ(m_journal.entries(),
              (std::vector<std::string>{"first:a", "third:a", "page:a", "page:devices_updated"}));
    EXPECT_EQ(count_lines(*m_log, "Error in event handler _on_broken: boom"), 1);
}

class Listener {
public:
    explicit Listener(Journal& journal)
        : m_journal(journal)
    {
    }
    void on_event(const EventPtr& e) { m_journal.add("listener:" + tag_of(e)); }
    void on_record(const Event& e) { m_journal.add("record:" + std::string(to_string(type_of(e)))); }

private:
    Journal& m_journal;
};

TEST_F(EventBusTest, the_same_method_of_the_same_object_is_one_subscription)
{
    auto listener = std::make_shared<Listener>(m_journal);
    auto other = std::make_shared<Listener>(m_journal);
    for (int i = 0; i < 2; ++i)
        m_bus.subscribe(EventType::STATE_CHANGED, EventHandler::method(listener, &Listener::on_event, "_on_event"));
    m_bus.subscribe(EventType::STATE_CHANGED, EventHandler::method(listener, &Listener::on_record, "_on_record"));
    m_bus.subscribe(EventType::STATE_CHANGED,
                    EventHandler::method(std::weak_ptr<Listener>(other), &Listener::on_event, "_on_event"));
    EXPECT_EQ(count_lines(*m_log, "Subscribed _on_event to state_changed"), 2); // listener's and other's

    // A plain callable is equal only to itself and its copies.
    EventHandler plain = m_journal.handler("plain");
    m_bus.subscribe(EventType::STATE_CHANGED, plain);
    m_bus.subscribe(EventType::STATE_CHANGED, plain);
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("plain"));

    m_bus.start_processing();
    m_bus.publish(tagged("x"));
    ASSERT_TRUE(m_journal.wait_for(5));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"listener:x", "record:state_changed", "listener:x",
                                                             "plain:x", "plain:x"}));

    // A handler formed anew unsubscribes the earlier one.
    m_bus.unsubscribe(EventType::STATE_CHANGED, EventHandler::method(listener, &Listener::on_event, "_on_event"));
    m_bus.unsubscribe(EventType::STATE_CHANGED, EventHandler::method(listener, &Listener::on_event, "_on_event"));
    EXPECT_EQ(count_lines(*m_log, "Unsubscribed _on_event from state_changed"), 1);
}

TEST_F(EventBusTest, resubscribing_moves_a_handler_to_the_end)
{
    EventHandler a = m_journal.handler("a");
    m_bus.subscribe(EventType::STATE_CHANGED, a);
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("b"));
    m_bus.unsubscribe(EventType::STATE_CHANGED, a);
    m_bus.subscribe(EventType::STATE_CHANGED, a);
    m_bus.subscribe(EventType::TIME, m_journal.handler("time")); // other types are not called
    m_bus.start_processing();
    m_bus.publish(tagged("e"));
    ASSERT_TRUE(m_journal.wait_for(2));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"b:e", "a:e"}));
}

TEST_F(EventBusTest, events_published_before_the_start_wait_and_go_in_order)
{
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("h"));
    for (const char* tag : {"1", "2", "3"})
        m_bus.publish(tagged(tag));
    EXPECT_EQ(m_bus.queue_size(), 3u);
    m_bus.start_processing();
    ASSERT_TRUE(m_journal.wait_for(3));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"h:1", "h:2", "h:3"}));
}

TEST_F(EventBusTest, start_and_stop_are_idempotent)
{
    m_bus.stop_processing(); // never started: no line, no marker
    EXPECT_EQ(m_bus.queue_size(), 0u);
    EXPECT_TRUE(m_log->lines().empty());

    m_bus.start_processing();
    m_bus.start_processing();
    EXPECT_EQ(count_lines(*m_log, "Event bus processing started"), 1);
    m_bus.stop_processing();
    EXPECT_EQ(m_bus.queue_size(), 0u); // the idle thread took its own marker
    m_bus.stop_processing();
    EXPECT_EQ(m_bus.queue_size(), 1u); // a second stop leaves a marker for the next run
    EXPECT_EQ(count_lines(*m_log, "Event bus processing stopped"), 2);

    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("h"));
    m_bus.start_processing();
    m_bus.publish(tagged("after"));
    ASSERT_TRUE(m_journal.wait_for(1)); // the old marker did not end the run
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"h:after"}));
}

TEST(EventBus, stop_during_a_handler_keeps_the_rest_queued_for_the_next_run)
{
    // A short stop wait, so the stop returns while the handler is still held.
    EventBus bus(std::chrono::milliseconds(10));
    Journal journal;
    Gate gate;
    bus.subscribe(EventType::STATE_CHANGED, EventHandler("slow", [&](const EventPtr& e) {
                      if (tag_of(e) == "slow")
                          gate.pass();
                      journal.add("h:" + tag_of(e));
                  }));
    bus.start_processing();
    bus.publish(tagged("slow"));
    bus.publish(tagged("behind-1"));
    bus.publish(tagged("behind-2"));
    ASSERT_TRUE(gate.wait_arrived());
    bus.stop_processing();
    gate.open();
    ASSERT_TRUE(journal.wait_for(1)); // the handler completes
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"h:slow"}));
    EXPECT_EQ(bus.queue_size(), 3u); // the two events and the stop's marker

    bus.publish(tagged("later"));
    bus.start_processing();
    ASSERT_TRUE(journal.wait_for(4));
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"h:slow", "h:behind-1", "h:behind-2", "h:later"}));
    bus.stop_processing();
}

TEST(EventBus, a_run_stopped_while_dispatching_leaves_its_marker_for_the_next_run)
{
    EventBus bus(std::chrono::milliseconds(10));
    Journal journal;
    Gate gate;
    bus.subscribe(EventType::STATE_CHANGED, EventHandler("slow", [&](const EventPtr& e) {
                      gate.pass();
                      journal.add("h:" + tag_of(e));
                  }));
    bus.start_processing();
    bus.publish(tagged("slow"));
    ASSERT_TRUE(gate.wait_arrived());
    bus.stop_processing(); // times out: the handler is held
    gate.open();
    ASSERT_TRUE(journal.wait_for(1));
    // The second stop waits for the old thread, which takes nothing more: both
    // markers stay for the next run, which drops them.
    bus.stop_processing();
    EXPECT_EQ(bus.queue_size(), 2u);

    bus.subscribe(EventType::STATE_CHANGED, journal.handler("fast"));
    bus.start_processing();
    bus.publish(tagged("later"));
    ASSERT_TRUE(journal.wait_for(3)); // the old markers did not end the run
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"h:slow", "h:later", "fast:later"}));
    bus.stop_processing();
}

TEST(EventBus, after_a_timed_out_stop_only_the_new_run_takes_events)
{
    EventBus bus(std::chrono::milliseconds(10));
    Gate gate;
    std::mutex mutex;
    std::map<std::string, std::thread::id> taken_by;
    std::atomic<int> handled{0};
    bus.subscribe(EventType::STATE_CHANGED, EventHandler("record", [&](const EventPtr& e) {
                      {
                          std::lock_guard lock(mutex);
                          taken_by[tag_of(e)] = std::this_thread::get_id();
                      }
                      if (tag_of(e) == "slow")
                          gate.pass();
                      ++handled;
                  }));
    bus.start_processing();
    bus.publish(tagged("slow"));
    ASSERT_TRUE(gate.wait_arrived());
    bus.stop_processing(); // gives up waiting after 10 ms
    bus.start_processing();
    for (int i = 0; i < 50; ++i)
        bus.publish(tagged("new-" + std::to_string(i)));
    while (handled.load() < 50)
        std::this_thread::yield();
    gate.open();
    while (handled.load() < 51)
        std::this_thread::yield();
    bus.stop_processing();

    std::lock_guard lock(mutex);
    const auto old_thread = taken_by.at("slow");
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(taken_by.at("new-" + std::to_string(i)), old_thread);
}

TEST_F(EventBusTest, an_event_published_by_a_handler_goes_behind_the_queue)
{
    m_bus.subscribe(EventType::STATE_CHANGED, EventHandler("chain", [&](const EventPtr& e) {
                        m_journal.add("h:" + tag_of(e));
                        if (tag_of(e) == "1")
                            m_bus.publish(tagged("from-handler"));
                    }));
    m_bus.publish(tagged("1"));
    m_bus.publish(tagged("2"));
    m_bus.start_processing();
    ASSERT_TRUE(m_journal.wait_for(3));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"h:1", "h:2", "h:from-handler"}));
}

TEST_F(EventBusTest, a_handler_removed_before_its_turn_is_not_called)
{
    EventHandler victim = m_journal.handler("victim");
    m_bus.subscribe(EventType::STATE_CHANGED, EventHandler("remover", [&](const EventPtr& e) {
                        m_journal.add("remover:" + tag_of(e));
                        m_bus.unsubscribe(EventType::STATE_CHANGED, victim);
                    }));
    m_bus.subscribe(EventType::STATE_CHANGED, victim);
    m_bus.start_processing();
    m_bus.publish(tagged("e"));
    m_bus.publish(tagged("f"));
    ASSERT_TRUE(m_journal.wait_for(2));
    m_bus.stop_processing();
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"remover:e", "remover:f"}));
}

// What a subscriber owns and its handler touches: it notes its own end in the
// journal, so the journal shows whether it was destroyed during a call.
struct SubscriberState {
    explicit SubscriberState(Journal& journal_)
        : journal(journal_)
    {
    }
    ~SubscriberState() { journal.add("destroyed"); }
    Journal& journal;
};

// A subscriber goes away while its slow handler runs, in each of the ways a
// subscriber can: the bus must not return to it before the call has ended, so
// what the handler touches is destroyed only afterwards.
TEST(EventBus, a_subscriber_destroyed_while_its_handler_runs_outlives_the_call)
{
    enum class Ending { UNSUBSCRIBE, STOP_THEN_UNSUBSCRIBE, DESTROY_BUS };
    for (Ending ending : {Ending::UNSUBSCRIBE, Ending::STOP_THEN_UNSUBSCRIBE, Ending::DESTROY_BUS}) {
        SCOPED_TRACE(static_cast<int>(ending));
        Journal journal;
        Gate gate;
        // A short stop wait, so a stop returns while the handler is held.
        auto bus = std::make_unique<EventBus>(std::chrono::milliseconds(10));
        auto state = std::make_unique<SubscriberState>(journal);
        const EventHandler handler("slow", [&gate, state = state.get()](const EventPtr& e) {
            gate.pass();
            state->journal.add("handled:" + tag_of(e));
        });
        bus->subscribe(EventType::STATE_CHANGED, handler);
        bus->start_processing();
        bus->publish(tagged("e"));
        ASSERT_TRUE(gate.wait_arrived());

        std::atomic<bool> ended{false};
        std::thread subscriber_end([&] {
            if (ending == Ending::DESTROY_BUS) {
                bus.reset();
            } else {
                if (ending == Ending::STOP_THEN_UNSUBSCRIBE)
                    bus->stop_processing(); // times out: the handler is held
                bus->unsubscribe(EventType::STATE_CHANGED, handler);
            }
            state.reset();
            ended = true;
        });
        // The end must wait for the call; give a wrongly returning one time to show.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(ended.load());
        gate.open();
        subscriber_end.join();
        EXPECT_EQ(journal.entries(), (std::vector<std::string>{"handled:e", "destroyed"}));

        if (bus) { // the handler is gone for good
            bus->start_processing();
            bus->publish(tagged("later"));
            bus->stop_processing();
            bus.reset();
            EXPECT_EQ(journal.entries().size(), 2u);
        }
    }
}

// Held by the bus only through EventHandler::method's weak reference.
class SelfRemover : public std::enable_shared_from_this<SelfRemover> {
public:
    SelfRemover(EventBus& bus, Journal& journal, Gate& gate)
        : m_bus(bus)
        , m_journal(journal)
        , m_gate(gate)
    {
    }
    ~SelfRemover()
    {
        // Runs on the dispatch thread when the call held the last reference:
        // removing the handler from inside its own call must not wait for it.
        m_bus.unsubscribe(EventType::STATE_CHANGED, handler(m_self));
        m_journal.add("destroyed");
    }
    static EventHandler handler(const std::weak_ptr<SelfRemover>& self)
    {
        return EventHandler::method(self, &SelfRemover::on_event, "_on_event");
    }
    void on_event(const EventPtr& e)
    {
        m_self = weak_from_this();
        m_gate.pass();
        m_journal.add("handled:" + tag_of(e));
    }

private:
    EventBus& m_bus;
    Journal& m_journal;
    Gate& m_gate;
    std::weak_ptr<SelfRemover> m_self;
};

TEST_F(EventBusTest, a_method_handler_holds_its_object_for_the_call_and_ends_with_it)
{
    Gate gate;
    auto remover = std::make_shared<SelfRemover>(m_bus, m_journal, gate);
    m_bus.subscribe(EventType::STATE_CHANGED, SelfRemover::handler(remover));
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("next"));
    m_bus.start_processing();
    m_bus.publish(tagged("e"));
    ASSERT_TRUE(gate.wait_arrived());
    remover.reset(); // the call under way keeps the object
    gate.open();
    m_bus.publish(tagged("f"));
    ASSERT_TRUE(m_journal.wait_for(4));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"handled:e", "destroyed", "next:e", "next:f"}));
    EXPECT_EQ(count_lines(*m_log, "Unsubscribed _on_event from state_changed"), 1);
}

// Two runs overlap (a timed-out stop, then a start) and each run's handler
// removes the other's while both are under way: one of them must not wait.
TEST(EventBus, handlers_removing_each_other_on_two_runs_do_not_deadlock)
{
    EventBus bus(std::chrono::milliseconds(10));
    Journal journal;
    Gate old_gate, new_gate;
    std::optional<EventHandler> on_old, on_new;
    on_old.emplace("old", [&](const EventPtr&) {
        old_gate.pass();
        bus.unsubscribe(EventType::SETTINGS_CHANGED, *on_new);
        journal.add("old done");
    });
    on_new.emplace("new", [&](const EventPtr&) {
        new_gate.pass();
        bus.unsubscribe(EventType::STATE_CHANGED, *on_old);
        journal.add("new done");
    });
    bus.subscribe(EventType::STATE_CHANGED, *on_old);
    bus.subscribe(EventType::SETTINGS_CHANGED, *on_new);
    bus.start_processing();
    bus.publish(tagged("old run"));
    ASSERT_TRUE(old_gate.wait_arrived());
    bus.stop_processing(); // times out: the old run's thread stays in its handler
    bus.start_processing();
    bus.publish(make_event(SettingsChangedEvent{}));
    ASSERT_TRUE(new_gate.wait_arrived());
    new_gate.open(); // the new run's handler now waits for the old one's call
    std::this_thread::sleep_for(50ms);
    old_gate.open();
    ASSERT_TRUE(journal.wait_for(2));
    bus.stop_processing();
}

TEST_F(EventBusTest, forward_to_ui_goes_straight_to_the_page)
{
    m_bus.forward_to_ui(tagged("nobody")); // no forwarder: nothing
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("h"));
    m_bus.set_ui_forwarder(m_journal.forwarder());
    m_bus.forward_to_ui(tagged("direct")); // handlers are bypassed, even when not processing
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"page:direct"}));
    EXPECT_EQ(m_bus.queue_size(), 0u);

    m_bus.set_ui_forwarder([](const EventPtr&) { throw std::runtime_error("page gone"); });
    EXPECT_NO_THROW(m_bus.forward_to_ui(tagged("lost")));
    EXPECT_EQ(count_lines(*m_log, "Error in UI forwarder: page gone"), 1);

    m_bus.set_ui_forwarder(nullptr);
    m_bus.forward_to_ui(tagged("removed"));
    EXPECT_EQ(count_lines(*m_log, "Error in UI forwarder: page gone"), 1);
}

TEST_F(EventBusTest, events_dispatched_before_the_forwarder_never_reach_the_page)
{
    m_bus.subscribe(EventType::STATE_CHANGED, m_journal.handler("h"));
    m_bus.start_processing();
    m_bus.publish(tagged("early"));
    ASSERT_TRUE(m_journal.wait_for(1));
    m_bus.stop_processing(); // waits until "early" is through, forwarding included
    m_bus.set_ui_forwarder(m_journal.forwarder());
    m_bus.start_processing();
    m_bus.publish(tagged("late"));
    ASSERT_TRUE(m_journal.wait_for(3));
    EXPECT_EQ(m_journal.entries(), (std::vector<std::string>{"h:early", "h:late", "page:late"}));
}

TEST_F(EventBusTest, published_events_are_logged_without_key_fields)
{
    KeyPressEvent key;
    key.key_code = 65;
    key.key_name = "secret-key";
    m_bus.publish(make_event(key));
    m_bus.publish(tagged("s1"));
    const auto lines = m_log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message.rfind("Published event: ", 0), 0u);
    EXPECT_EQ(lines[0].message.find("secret-key"), std::string::npos);
    EXPECT_NE(lines[1].message.find("s1"), std::string::npos);
}

// Many producers publish while dispatch is stopped and restarted and other
// threads change the subscriptions: every event arrives exactly once and each
// producer's events keep their order.
TEST(EventBus, publishing_from_many_threads_while_restarting_and_resubscribing)
{
    constexpr int PRODUCERS = 8;
    constexpr int PER_PRODUCER = 2000;
    // Keep the debug lines of this many events out of the capture.
    auto logger = core::get_logger("event_bus");
    const auto level = logger->level();
    logger->set_level(spdlog::level::info);
    EventBus bus;
    std::mutex mutex;
    std::map<std::string, int> last_seen; // producer -> last sequence number
    bool in_order = true;
    std::atomic<int> received{0};
    bus.subscribe(EventType::STATE_CHANGED, EventHandler("collect", [&](const EventPtr& e) {
                      const auto& id = std::get<StateChangedEvent>(*e).state_id;
                      const auto dash = id.find('-');
                      const std::string producer = id.substr(0, dash);
                      const int sequence = std::stoi(id.substr(dash + 1));
                      std::lock_guard lock(mutex);
                      auto [it, fresh] = last_seen.try_emplace(producer, -1);
                      in_order = in_order && sequence == it->second + 1;
                      it->second = sequence;
                      ++received;
                  }));
    bus.start_processing();

    std::atomic<bool> done{false};
    std::thread churn([&] {
        int n = 0;
        while (!done.load()) {
            EventHandler extra("extra-" + std::to_string(n++), [](const EventPtr&) {});
            bus.subscribe(EventType::STATE_CHANGED, extra);
            bus.set_ui_forwarder([](const EventPtr&) {});
            bus.unsubscribe(EventType::STATE_CHANGED, extra);
        }
    });
    std::thread restarter([&] {
        while (!done.load()) {
            bus.stop_processing();
            bus.start_processing();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < PER_PRODUCER; ++i)
                bus.publish(tagged("p" + std::to_string(p) + "-" + std::to_string(i)));
        });
    for (auto& t : producers)
        t.join();
    while (received.load() < PRODUCERS * PER_PRODUCER && !::testing::Test::HasFailure())
        std::this_thread::yield();
    done = true;
    churn.join();
    restarter.join();
    bus.stop_processing();

    logger->set_level(level);

    std::lock_guard lock(mutex);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(received.load(), PRODUCERS * PER_PRODUCER);
    for (int p = 0; p < PRODUCERS; ++p)
        EXPECT_EQ(last_seen["p" + std::to_string(p)], PER_PRODUCER - 1);
}

} // namespace
} // namespace corvanta::events
