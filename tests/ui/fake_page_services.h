/*
 * Lets a test call page methods without real services behind them and then check what was passed.
 * Each override hands its own name and its arguments, in parameter order, to record, which logs
 * the call, runs the observer and then throws or returns. The name is the key that ties an
 * override to set_reply, set_error and the entries in calls(). One mutex guards the log and the
 * settings, and it is released before the observer runs. The object must be owned by a shared_ptr
 * before services() is called.
 */
#pragma once
// Services for every page-method group that record each call (method name and
// arguments) and answer a reply the test chose, {"success": true} by default.
// A reply set to throw makes the call raise instead; an observer, if set, sees
// each call after it is recorded. Thread-safe.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/page_services.h"

namespace corvanta::ui::testing {

// Arguments are found by position: for set_light_color, arguments[2] is the third parameter.
// Methods without parameters leave the list empty.
struct RecordedCall {
    std::string method;
    std::vector<Value> arguments;
};

// The enable_shared_from_this base has to stay public, or the shared_ptr that owns the object
// cannot register itself and services() fails.
class FakePageServices final : public DashboardCalls,
                               public RuleEditorCalls,
                               public StateCalls,
                               public RoomCalls,
                               public VirtualScreenCalls,
                               public PhoneCalls,
                               public std::enable_shared_from_this<FakePageServices> {
public:
    // All groups served by this one object.
    PageServices services()
    {
        // Throws std::bad_weak_ptr if no shared_ptr owns the object, for example when it was
        // created on the stack.
        auto self = shared_from_this();
        // The same pointer fills the six groups implemented here; the seventh entry is null, so a
        // test that needs it must fill it in itself.
        return {self, self, self, self, self, self, nullptr};
    }

    // The reply holds for every later call of that method until it is replaced; it is not used up
    // by one call. The name must match the string in the override exactly. A misspelt one is
    // stored without complaint, and the method goes on answering the default.
    void set_reply(const std::string& method, Value reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[method] = std::move(reply);
    }
    // An error wins over a reply set for the same method, whichever was set first. An empty
    // message still makes the call throw, because record looks at whether an entry exists and not
    // at its text.
    void set_error(const std::string& method, std::string message)
    {
        std::lock_guard lock(m_mutex);
        m_errors[method] = std::move(message);
    }
    // Replaces any earlier observer, and an empty function turns observing off. A call that has
    // already copied the old observer still runs it.
    void set_observer(std::function<void(const RecordedCall&)> observer)
    {
        std::lock_guard lock(m_mutex);
        m_observer = std::move(observer);
    }
    // Returns a copy, so a test can go through it while other threads keep recording. Calls appear
    // in the order in which they took the lock.
    std::vector<RecordedCall> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // DashboardCalls
    Value toggle_smart_home() override { return record("toggle_smart_home", {}); }
    // The empty braces make an empty argument list, not a list holding one null value.
    Value toggle_keyboard() override { return record("toggle_keyboard", {}); }
    Value toggle_audio() override { return record("toggle_audio", {}); }
    Value toggle_item(const Value& d, const Value& i) override { return record("toggle_item", {d, i}); }
    Value set_light_color(const Value& d, const Value& i, const Value& c) override
    {
        return record("set_light_color", {d, i, c});
    }
    Value set_light_color_temperature(const Value& d, const Value& i, const Value& m) override
    {
        return record("set_light_color_temperature", {d, i, m});
    }
    Value set_item_brightness(const Value& d, const Value& i, const Value& b) override
    {
        return record("set_item_brightness", {d, i, b});
    }
    Value set_item_display_mode(const Value& d, const Value& i, const Value& m) override
    {
        return record("set_item_display_mode", {d, i, m});
    }
    // Without a set reply, the query methods also answer the plain success object, with no status,
    // items or devices in it. A test whose caller reads such data has to set a reply first.
    Value get_system_status() override { return record("get_system_status", {}); }
    Value get_all_items_info() override { return record("get_all_items_info", {}); }
    Value get_available_devices() override { return record("get_available_devices", {}); }
    Value get_colors_grouped() override { return record("get_colors_grouped", {}); }

    // RuleEditorCalls
    Value key_recording(const Value& t) override { return record("key_recording", {t}); }
    Value get_trigger_devices() override { return record("get_trigger_devices", {}); }
    Value get_action_devices() override { return record("get_action_devices", {}); }
    Value get_trigger_items(const Value& d) override { return record("get_trigger_items", {d}); }
    Value get_action_items(const Value& d) override { return record("get_action_items", {d}); }
    Value get_item_triggers(const Value& d, const Value& i) override { return record("get_item_triggers", {d, i}); }
    Value get_item_commands(const Value& d, const Value& i) override { return record("get_item_commands", {d, i}); }
    Value save_rule(const Value& r) override { return record("save_rule", {r}); }
    Value delete_rule(const Value& r) override { return record("delete_rule", {r}); }
    Value copy_rule(const Value& r) override { return record("copy_rule", {r}); }
    Value toggle_rule(const Value& r, const Value& e) override { return record("toggle_rule", {r, e}); }
    Value export_rules_pack() override { return record("export_rules_pack", {}); }
    Value test_rule_actions(const Value& r) override { return record("test_rule_actions", {r}); }
    Value run_update(const Value& u, const Value& f) override { return record("run_update", {u, f}); }

    // StateCalls
    Value list_states() override { return record("list_states", {}); }
    // All six are recorded in parameter order, so lo is arguments[4] and hi is arguments[5]. In
    // set_state_bounds the same names are at 1 and 2.
    Value create_state(const Value& n, const Value& t, const Value& d, const Value& g, const Value& lo,
        const Value& hi) override
    {
        return record("create_state", {n, t, d, g, lo, hi});
    }
    Value rename_state(const Value& s, const Value& n) override { return record("rename_state", {s, n}); }
    Value update_state_default(const Value& s, const Value& d) override
    {
        return record("update_state_default", {s, d});
    }
    Value set_state_bounds(const Value& s, const Value& lo, const Value& hi) override
    {
        return record("set_state_bounds", {s, lo, hi});
    }
    Value set_state_group(const Value& s, const Value& g) override { return record("set_state_group", {s, g}); }
    Value reset_state(const Value& s) override { return record("reset_state", {s}); }
    Value set_state_value(const Value& s, const Value& v) override { return record("set_state_value", {s, v}); }
    Value increment_state(const Value& s, const Value& a) override { return record("increment_state", {s, a}); }
    Value delete_state(const Value& s) override { return record("delete_state", {s}); }

    // RoomCalls
    Value list_rooms(const Value& o) override { return record("list_rooms", {o}); }
    // Replies and errors are looked up by the full name, so one set for list_rooms has no effect
    // here.
    Value list_rooms_for_rules() override { return record("list_rooms_for_rules", {}); }
    Value create_room(const Value& n) override { return record("create_room", {n}); }
    // The braces wrap the value as a single argument. If a list of three is passed, the call
    // records one argument that is that list, not three arguments.
    Value reorder_rooms(const Value& o) override { return record("reorder_rooms", {o}); }
    Value set_room_dashboard_properties(const Value& r, const Value& p) override
    {
        return record("set_room_dashboard_properties", {r, p});
    }
    Value set_room_property_source(const Value& r, const Value& p, const Value& s) override
    {
        return record("set_room_property_source", {r, p, s});
    }
    Value delete_room(const Value& r) override { return record("delete_room", {r}); }
    Value set_room_occupancy_timeout(const Value& r, const Value& m) override
    {
        return record("set_room_occupancy_timeout", {r, m});
    }
    Value assign_item_to_room(const Value& d, const Value& i, const Value& r) override
    {
        return record("assign_item_to_room", {d, i, r});
    }
    Value reorder_room_items(const Value& r, const Value& o) override { return record("reorder_room_items", {r, o}); }

    // VirtualScreenCalls
    Value list_virtual_screens() override { return record("list_virtual_screens", {}); }
    Value get_virtual_screen_state(const Value& s) override { return record("get_virtual_screen_state", {s}); }
    Value create_virtual_screen(const Value& n) override { return record("create_virtual_screen", {n}); }
    Value rename_virtual_screen(const Value& s, const Value& n) override
    {
        return record("rename_virtual_screen", {s, n});
    }
    // The flag arrives as a plain bool, unlike the other parameters, and becomes a Value when the
    // list is built. Tests therefore find it at arguments[1] like any other argument.
    Value delete_virtual_screen(const Value& s, bool force) override
    {
        return record("delete_virtual_screen", {s, force});
    }
    Value exit_virtual_screen_fullscreen(const Value& s) override
    {
        return record("exit_virtual_screen_fullscreen", {s});
    }
    Value set_virtual_screen_power(const Value& s, const Value& on) override
    {
        return record("set_virtual_screen_power", {s, on});
    }
    // Opens no window; like the other methods it records the call and answers.
    Value open_virtual_screen_viewer(const Value& s) override { return record("open_virtual_screen_viewer", {s}); }

    // PhoneCalls
    Value list_mobile_devices() override { return record("list_mobile_devices", {}); }
    Value rename_mobile_device(const Value& d, const Value& n) override
    {
        return record("rename_mobile_device", {d, n});
    }
    Value delete_mobile_device(const Value& d) override { return record("delete_mobile_device", {d}); }
    Value get_hub_pairing_code() override { return record("get_hub_pairing_code", {}); }
    Value notify_hub_pairing_redeemed() override { return record("notify_hub_pairing_redeemed", {}); }

private:
    // Every override ends here. What the call needs is copied out under the lock, and the
    // observer, the throw and the return use those copies afterwards.
    Value record(const std::string& method, std::vector<Value> arguments)
    {
        RecordedCall call{method, std::move(arguments)};
        std::function<void(const RecordedCall&)> observer;
        // The inner braces are read as a key and its value, which gives the object {"success":
        // true} and not a list of two items.
        Value reply{{"success", true}};
        // Optional, so that an error with an empty message differs from no error at all.
        std::optional<std::string> error;
        {
            // The lock ends with this block. An observer may call calls(), set_reply or another
            // service method, each of which locks the same non-recursive mutex, so holding it any
            // longer would block that thread on itself.
            std::lock_guard lock(m_mutex);
            // Logged before the error lookup, so calls that throw appear in calls() too.
            m_calls.push_back(call);
            observer = m_observer;
            if (const auto found = m_errors.find(method); found != m_errors.end())
                error = found->second;
            else if (const auto canned = m_replies.find(method); canned != m_replies.end())
                reply = canned->second;
        }
        // The reply and error were chosen before this point. If the observer calls set_reply for
        // the same method, the new reply counts from the next call on, not this one. An exception
        // thrown by the observer reaches the caller in place of the chosen answer.
        if (observer)
            observer(call);
        if (error)
            throw std::runtime_error(*error);
        return reply;
    }

    // Mutable because calls() is const and still has to lock.
    mutable std::mutex m_mutex;
    std::map<std::string, Value> m_replies;
    std::map<std::string, std::string> m_errors;
    // Grows for as long as the object lives and is not reset between steps, so a test that checks
    // a later step should compare from the earlier size.
    std::vector<RecordedCall> m_calls;
    std::function<void(const RecordedCall&)> m_observer;
};

} // namespace corvanta::ui::testing
