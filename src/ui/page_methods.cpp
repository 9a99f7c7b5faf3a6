/*
 * Holds the table of methods a page may call, and the code that looks up a name and fits the
 * page's arguments to it. A call goes through find_page_method, then bind_arguments, then the
 * entry's run function. run indexes its arguments unchecked, so it must be given a list that
 * bind_arguments made for the same entry. close_window is served by the page API itself; the other
 * entries go to a service interface through the accessors below, which throw when the group was
 * left empty.
 */
#include "ui/page_methods.h"

#include <string>

#include "ui/page_api.h"

namespace corvanta::ui {

namespace {

using A = const Arguments&;

// Turns a group's pointer into a reference, or throws when it is empty. The error is a plain
// runtime_error, not a PageCallError, so PageApi::call logs it before failing the page's call:
// without a room service, list_rooms fails with "rooms service is not available". The reference
// owns nothing; it relies on the page API object, which keeps its services for its whole life.
template <class Service>
Service& service(const std::shared_ptr<Service>& pointer, std::string_view group)
{
    if (!pointer)
        throw std::runtime_error(std::string(group) + " service is not available");
    return *pointer;
}

// These accessors run when a method is called, not when the table is built. One table can so serve
// different page API objects, and an empty group fails its own calls alone. The text passed here
// only goes into the error message; it matches the group column of the table and should change
// together with it.
DashboardCalls& dashboard(PageApi& api) { return service(api.services().dashboard, "dashboard"); }
RuleEditorCalls& rule_editor(PageApi& api) { return service(api.services().rule_editor, "rule editor"); }
StateCalls& states(PageApi& api) { return service(api.services().states, "states"); }
RoomCalls& rooms(PageApi& api) { return service(api.services().rooms, "rooms"); }
VirtualScreenCalls& screens(PageApi& api) { return service(api.services().virtual_screens, "virtual screens"); }
PhoneCalls& phones(PageApi& api) { return service(api.services().phones, "phones and pairing"); }

// The default of optional parameters that have no value of their own. The service sees null both
// when the page leaves the argument out and when it passes null. The table copies this constant
// when it is first built, so that first use must come after this file's statics are set up.
const Value NONE = nullptr;

// Each entry gives group, name, parameters and the function to run. The order of the parameters is
// the order in which pages pass them, and a[i] is the i-th of them, so a parameter inserted in the
// middle shifts the arguments of existing page calls and the indexes in the lambda. Every index
// must stay below the number of parameters. For example, create_state called with three arguments
// gets a[3] as "" and a[4] and a[5] as null.
std::vector<PageMethod> build_table()
{
    // Inner braces with a name alone make a required parameter; a second value makes it optional,
    // so key_recording without arguments gets 20. Optional parameters must stay at the end, as
    // arguments are matched by position. Names must be unique across all groups, since the lookup
    // ignores the group. The lambdas capture nothing because run is a plain function pointer.
    // Group, method and parameter names are held as views, so they must be literals or other text
    // that outlives the table. A new entry also becomes a function in the page script without
    // further work.
    return {
        // window
        {"window", "close_window", {}, [](PageApi& api, A) { return api.close_window(); }},

        // dashboard
        {"dashboard", "toggle_smart_home", {}, [](PageApi& api, A) { return dashboard(api).toggle_smart_home(); }},
        {"dashboard", "toggle_keyboard", {}, [](PageApi& api, A) { return dashboard(api).toggle_keyboard(); }},
        {"dashboard", "toggle_audio", {}, [](PageApi& api, A) { return dashboard(api).toggle_audio(); }},
        {"dashboard", "toggle_item", {{"device_id"}, {"item_id"}},
            [](PageApi& api, A a) { return dashboard(api).toggle_item(a[0], a[1]); }},
        {"dashboard", "set_light_color", {{"device_id"}, {"item_id"}, {"color"}},
            [](PageApi& api, A a) { return dashboard(api).set_light_color(a[0], a[1], a[2]); }},
        {"dashboard", "set_light_color_temperature", {{"device_id"}, {"item_id"}, {"mirek"}},
            [](PageApi& api, A a) { return dashboard(api).set_light_color_temperature(a[0], a[1], a[2]); }},
        {"dashboard", "set_item_brightness", {{"device_id"}, {"item_id"}, {"brightness"}},
            [](PageApi& api, A a) { return dashboard(api).set_item_brightness(a[0], a[1], a[2]); }},
        {"dashboard", "set_item_display_mode", {{"device_id"}, {"item_id"}, {"mode"}},
            [](PageApi& api, A a) { return dashboard(api).set_item_display_mode(a[0], a[1], a[2]); }},
        {"dashboard", "get_system_status", {}, [](PageApi& api, A) { return dashboard(api).get_system_status(); }},
        {"dashboard", "get_all_items_info", {}, [](PageApi& api, A) { return dashboard(api).get_all_items_info(); }},
        {"dashboard", "get_available_devices", {},
            [](PageApi& api, A) { return dashboard(api).get_available_devices(); }},
        {"dashboard", "get_colors_grouped", {}, [](PageApi& api, A) { return dashboard(api).get_colors_grouped(); }},

        // rule editor
        {"rule editor", "key_recording", {{"timeout", Value(20)}},
            [](PageApi& api, A a) { return rule_editor(api).key_recording(a[0]); }},
        {"rule editor", "get_trigger_devices", {},
            [](PageApi& api, A) { return rule_editor(api).get_trigger_devices(); }},
        {"rule editor", "get_action_devices", {}, [](PageApi& api, A) { return rule_editor(api).get_action_devices(); }},
        {"rule editor", "get_trigger_items", {{"device_id"}},
            [](PageApi& api, A a) { return rule_editor(api).get_trigger_items(a[0]); }},
        {"rule editor", "get_action_items", {{"device_id"}},
            [](PageApi& api, A a) { return rule_editor(api).get_action_items(a[0]); }},
        {"rule editor", "get_item_triggers", {{"device_id"}, {"item_id"}},
            [](PageApi& api, A a) { return rule_editor(api).get_item_triggers(a[0], a[1]); }},
        {"rule editor", "get_item_commands", {{"device_id"}, {"item_id"}},
            [](PageApi& api, A a) { return rule_editor(api).get_item_commands(a[0], a[1]); }},
        {"rule editor", "save_rule", {{"rule_data"}}, [](PageApi& api, A a) { return rule_editor(api).save_rule(a[0]); }},
        {"rule editor", "delete_rule", {{"rule_id"}},
            [](PageApi& api, A a) { return rule_editor(api).delete_rule(a[0]); }},
        {"rule editor", "copy_rule", {{"rule_id"}}, [](PageApi& api, A a) { return rule_editor(api).copy_rule(a[0]); }},
        {"rule editor", "toggle_rule", {{"rule_id"}, {"enable"}},
            [](PageApi& api, A a) { return rule_editor(api).toggle_rule(a[0], a[1]); }},
        {"rule editor", "export_rules_pack", {}, [](PageApi& api, A) { return rule_editor(api).export_rules_pack(); }},
        {"rule editor", "test_rule_actions", {{"rule_id"}},
            [](PageApi& api, A a) { return rule_editor(api).test_rule_actions(a[0]); }},
        {"rule editor", "run_update", {{"installer_url"}, {"filename"}},
            [](PageApi& api, A a) { return rule_editor(api).run_update(a[0], a[1]); }},

        // states
        {"states", "list_states", {}, [](PageApi& api, A) { return states(api).list_states(); }},
        {"states", "create_state",
            {{"name"}, {"state_type"}, {"default_value"}, {"group", Value("")}, {"min_value", NONE},
                {"max_value", NONE}},
            [](PageApi& api, A a) { return states(api).create_state(a[0], a[1], a[2], a[3], a[4], a[5]); }},
        {"states", "rename_state", {{"state_id"}, {"name"}},
            [](PageApi& api, A a) { return states(api).rename_state(a[0], a[1]); }},
        {"states", "update_state_default", {{"state_id"}, {"default_value"}},
            [](PageApi& api, A a) { return states(api).update_state_default(a[0], a[1]); }},
        {"states", "set_state_bounds", {{"state_id"}, {"min_value", NONE}, {"max_value", NONE}},
            [](PageApi& api, A a) { return states(api).set_state_bounds(a[0], a[1], a[2]); }},
        {"states", "set_state_group", {{"state_id"}, {"group", Value("")}},
            [](PageApi& api, A a) { return states(api).set_state_group(a[0], a[1]); }},
        {"states", "reset_state", {{"state_id"}}, [](PageApi& api, A a) { return states(api).reset_state(a[0]); }},
        {"states", "set_state_value", {{"state_id"}, {"value"}},
            [](PageApi& api, A a) { return states(api).set_state_value(a[0], a[1]); }},
        {"states", "increment_state", {{"state_id"}, {"amount", Value(1)}},
            [](PageApi& api, A a) { return states(api).increment_state(a[0], a[1]); }},
        {"states", "delete_state", {{"state_id"}}, [](PageApi& api, A a) { return states(api).delete_state(a[0]); }},

        // rooms
        {"rooms", "list_rooms", {{"include_options", Value(false)}},
            [](PageApi& api, A a) { return rooms(api).list_rooms(a[0]); }},
        {"rooms", "list_rooms_for_rules", {}, [](PageApi& api, A) { return rooms(api).list_rooms_for_rules(); }},
        {"rooms", "create_room", {{"name"}}, [](PageApi& api, A a) { return rooms(api).create_room(a[0]); }},
        {"rooms", "reorder_rooms", {{"ordered_ids"}}, [](PageApi& api, A a) { return rooms(api).reorder_rooms(a[0]); }},
        {"rooms", "set_room_dashboard_properties", {{"room_id"}, {"properties"}},
            [](PageApi& api, A a) { return rooms(api).set_room_dashboard_properties(a[0], a[1]); }},
        {"rooms", "set_room_property_source", {{"room_id"}, {"prop"}, {"source"}},
            [](PageApi& api, A a) { return rooms(api).set_room_property_source(a[0], a[1], a[2]); }},
        {"rooms", "delete_room", {{"room_id"}}, [](PageApi& api, A a) { return rooms(api).delete_room(a[0]); }},
        {"rooms", "set_room_occupancy_timeout", {{"room_id"}, {"minutes"}},
            [](PageApi& api, A a) { return rooms(api).set_room_occupancy_timeout(a[0], a[1]); }},
        {"rooms", "assign_item_to_room", {{"device_id"}, {"item_id"}, {"room_id", NONE}},
            [](PageApi& api, A a) { return rooms(api).assign_item_to_room(a[0], a[1], a[2]); }},
        {"rooms", "reorder_room_items", {{"room_id"}, {"ordered_items"}},
            [](PageApi& api, A a) { return rooms(api).reorder_room_items(a[0], a[1]); }},

        // virtual screens
        {"virtual screens", "list_virtual_screens", {},
            [](PageApi& api, A) { return screens(api).list_virtual_screens(); }},
        {"virtual screens", "get_virtual_screen_state", {{"screen_id"}},
            [](PageApi& api, A a) { return screens(api).get_virtual_screen_state(a[0]); }},
        {"virtual screens", "create_virtual_screen", {{"name"}},
            [](PageApi& api, A a) { return screens(api).create_virtual_screen(a[0]); }},
        {"virtual screens", "rename_virtual_screen", {{"screen_id"}, {"name"}},
            [](PageApi& api, A a) { return screens(api).rename_virtual_screen(a[0], a[1]); }},
        {"virtual screens", "delete_virtual_screen", {{"screen_id"}},
            [](PageApi& api, A a) { return screens(api).delete_virtual_screen(a[0], false); }},
        {"virtual screens", "exit_virtual_screen_fullscreen", {{"screen_id"}},
            [](PageApi& api, A a) { return screens(api).exit_virtual_screen_fullscreen(a[0]); }},
        {"virtual screens", "set_virtual_screen_power", {{"screen_id"}, {"on"}},
            [](PageApi& api, A a) { return screens(api).set_virtual_screen_power(a[0], a[1]); }},
        {"virtual screens", "open_virtual_screen_viewer", {{"screen_id"}},
            [](PageApi& api, A a) { return screens(api).open_virtual_screen_viewer(a[0]); }},

        // phones and pairing
        {"phones and pairing", "list_mobile_devices", {},
            [](PageApi& api, A) { return phones(api).list_mobile_devices(); }},
        {"phones and pairing", "rename_mobile_device", {{"device_id"}, {"name"}},
            [](PageApi& api, A a) { return phones(api).rename_mobile_device(a[0], a[1]); }},
        {"phones and pairing", "delete_mobile_device", {{"device_id"}},
            [](PageApi& api, A a) { return phones(api).delete_mobile_device(a[0]); }},
        {"phones and pairing", "get_hub_pairing_code", {},
            [](PageApi& api, A) { return phones(api).get_hub_pairing_code(); }},
        {"phones and pairing", "notify_hub_pairing_redeemed", {},
            [](PageApi& api, A) { return phones(api).notify_hub_pairing_redeemed(); }},
    };
}

} // namespace

const std::vector<PageMethod>& page_methods()
{
    // Built on the first call. The language makes sure that threads arriving together wait for a
    // single build. The table is const and never resized, so the pointers find_page_method returns
    // into it stay valid as long as the table exists.
    static const std::vector<PageMethod> table = build_table();
    return table;
}

// Compares the exact name, case included, and returns the first match; PageApi::call turns null
// into a failed reply.
const PageMethod* find_page_method(std::string_view name)
{
    for (const auto& method : page_methods())
        if (method.name == name)
            return &method;
    return nullptr;
}

// With increment_state, which takes state_id and an optional amount of 1: given ["s1"], the loop
// starts at index 1 and appends the default, giving ["s1", 1]. Given nothing, it stops at index 0
// and reports state_id as missing. Given three values, it is refused before anything is copied.
Arguments bind_arguments(const PageMethod& method, const std::vector<Value>& given)
{
    const auto& params = method.params;
    // Together with the loop below, this makes the result exactly as long as the parameter list,
    // which the unchecked indexes in the table rely on. The number in the message counts optional
    // parameters too.
    if (given.size() > params.size()) {
        throw PageCallError(std::string(method.name) + "() takes " + std::to_string(params.size())
            + " arguments but " + std::to_string(given.size()) + " were given");
    }
    Arguments arguments(given.begin(), given.end());
    // Only positions past the end of the given list are filled. A null the page passed counts as
    // given and is not replaced by the default: increment_state with ["s1", null] hands null to
    // the service, not 1.
    for (std::size_t i = given.size(); i < params.size(); ++i) {
        // Stops at the first missing parameter, so the message names one even when several are
        // missing.
        if (params[i].required)
            throw PageCallError(std::string(method.name) + "() missing required argument: '"
                + std::string(params[i].name) + "'");
        arguments.push_back(params[i].default_value);
    }
    return arguments;
}

} // namespace corvanta::ui
