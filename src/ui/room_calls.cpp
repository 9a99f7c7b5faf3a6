/*
 * Passes the page's room calls on to one shared RoomService and hands its replies back unchanged.
 * The adapter holds no room state and checks no arguments: ids, names and lists reach the service
 * as the raw values the page sent, so validation and error replies belong there. Exceptions from
 * the service pass straight through to the caller.
 */
#include "rooms/room_service.h"
#include "ui/page_services.h"

namespace corvanta::ui {

namespace {

class RoomServiceCalls final : public RoomCalls {
public:
    explicit RoomServiceCalls(std::shared_ptr<rooms::RoomService> service)
        : m_service(std::move(service))
    {
    }

    // The one argument converted here: util::truthy turns whatever the page sent into the plain
    // bool the service takes.
    Value list_rooms(const Value& include_options) override { return m_service->list_rooms(util::truthy(include_options)); }
    Value list_rooms_for_rules() override { return m_service->list_rooms_for_rules(); }
    Value create_room(const Value& name) override { return m_service->create_room(name); }
    Value reorder_rooms(const Value& ordered_ids) override { return m_service->reorder_rooms(ordered_ids); }
    Value set_room_dashboard_properties(const Value& room_id, const Value& properties) override
    {
        return m_service->set_room_dashboard_properties(room_id, properties);
    }
    Value set_room_property_source(const Value& room_id, const Value& prop, const Value& source) override
    {
        return m_service->set_room_property_source(room_id, prop, source);
    }
    Value delete_room(const Value& room_id) override { return m_service->delete_room(room_id); }
    Value set_room_occupancy_timeout(const Value& room_id, const Value& minutes) override
    {
        return m_service->set_room_occupancy_timeout(room_id, minutes);
    }
    Value assign_item_to_room(const Value& device_id, const Value& item_id, const Value& room_id) override
    {
        return m_service->assign_item_to_room(device_id, item_id, room_id);
    }
    Value reorder_room_items(const Value& room_id, const Value& ordered_items) override
    {
        return m_service->reorder_room_items(room_id, ordered_items);
    }

private:
    // Shared ownership keeps the service alive as long as this adapter. It is used without a null
    // check, so room_calls must be given a real service.
    std::shared_ptr<rooms::RoomService> m_service;
};

} // namespace

std::shared_ptr<RoomCalls> room_calls(std::shared_ptr<rooms::RoomService> service)
{
    return std::make_shared<RoomServiceCalls>(std::move(service));
}

} // namespace corvanta::ui
