// The dashboard group: each page call goes to the dashboard service's
// operation of the same name and its reply comes back unchanged. Ids reach
// the service as text (a text as given, any other value in its text form);
// values go on as the page sent them, so the service does their conversion.
#include "ui/dashboard_service.h"
#include "ui/page_services.h"

namespace corvanta::ui {

namespace {

std::string id_text(const Value& id) { return id.is_string() ? id.get<std::string>() : util::to_str(id); }

class DashboardServiceCalls final : public DashboardCalls {
public:
    explicit DashboardServiceCalls(std::shared_ptr<DashboardService> service)
        : m_service(std::move(service))
    {
    }

    Value toggle_smart_home() override { return m_service->toggle_smart_home(); }
    Value toggle_keyboard() override { return m_service->toggle_keyboard(); }
    Value toggle_audio() override { return m_service->toggle_audio(); }
    Value toggle_item(const Value& device_id, const Value& item_id) override
    {
        return m_service->toggle_item(id_text(device_id), id_text(item_id));
    }
    Value set_light_color(const Value& device_id, const Value& item_id, const Value& color) override
    {
        return m_service->set_light_color(id_text(device_id), id_text(item_id), color);
    }
    Value set_light_color_temperature(const Value& device_id, const Value& item_id, const Value& mirek) override
    {
        return m_service->set_light_color_temperature(id_text(device_id), id_text(item_id), mirek);
    }
    Value set_item_brightness(const Value& device_id, const Value& item_id, const Value& brightness) override
    {
        return m_service->set_item_brightness(id_text(device_id), id_text(item_id), brightness);
    }
    Value set_item_display_mode(const Value& device_id, const Value& item_id, const Value& mode) override
    {
        return m_service->set_item_display_mode(id_text(device_id), id_text(item_id), mode);
    }
    Value get_system_status() override { return m_service->get_system_status(); }
    Value get_all_items_info() override { return m_service->get_all_items_info(); }
    Value get_available_devices() override { return m_service->get_available_devices(); }
    Value get_colors_grouped() override { return DashboardService::get_colors_grouped(); }

private:
    std::shared_ptr<DashboardService> m_service;
};

} // namespace

std::shared_ptr<DashboardCalls> dashboard_calls(std::shared_ptr<DashboardService> service)
{
    return std::make_shared<DashboardServiceCalls>(std::move(service));
}

} // namespace corvanta::ui
