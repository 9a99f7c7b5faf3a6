#include "app/desktop_window.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/app_context.h"
#include "app/dashboard_wiring.h"
#include "cloud/app_update.h"
#include "devices/device_manager.h"
#include "lan/lan_firewall.h"
#include "lan/pairing.h"
#include "lan/phone_api.h"
#include "lan/qr_matrix.h"
#include "platform/window_host.h"
#include "platform/window_module.h"
#include "ui/main_window.h"
#include "ui/page_api.h"
#include "ui/dashboard_service.h"
#include "ui/page_services.h"
#include "ui/viewer_windows.h"
#include "views/rules_pack.h"
#include "web/i18n/translator.h"
#include "web/web_host.h"

namespace corvanta::app {

namespace {

void close_windows(platform::WindowHost& host)
{
    for (const auto window : host.windows())
        host.destroy(window);
}

// The desktop host, its own texts translated through the pages' catalogues
// into the language each page was served in.
std::shared_ptr<platform::WindowHost> make_desktop_host(platform::WindowHostOptions options)
{
    options.translate = [](std::string_view text, std::string_view language) {
        if (language.empty())
            return std::string(text);
        return web::i18n::shipped_catalogues().translator(language).gettext(text);
    };
    return platform::load_desktop_window_host(std::move(options));
}

} // namespace

void DesktopWindow::run(const std::string& url)
{
    auto context = get_runtime();
    if (!context)
        throw std::runtime_error("the application context is not running");
    ui::PageServices services;
    const auto dashboard = make_dashboard_service(context, get_main_loop());
    services.dashboard = ui::dashboard_calls(dashboard);
    // The room service and the state manager live as long as the context that owns them.
    services.rooms = ui::room_calls(std::shared_ptr<rooms::RoomService>(context, &context->room_manager()));
    services.states = ui::state_calls(std::shared_ptr<states::StateManager>(context, &context->state_manager()));
    const ui::DeviceLookup devices = [context](const std::string& id) -> std::shared_ptr<devices::Device> {
        auto* manager = context->device_manager();
        return manager ? manager->get_device(id) : nullptr;
    };
    services.viewers = std::make_shared<ui::ViewerWindows>();
    services.virtual_screens = ui::virtual_screen_calls(devices, services.viewers);
    // The pairing code, the firewall rule and the QR encoder come with the LAN access.
    ui::PairingServices pairing;
    pairing.create_pairing_code = [] { return lan::PairingState::process()->create_pairing_code(); };
    pairing.ensure_lan_firewall_rule = [] { return lan::ensure_lan_firewall_rule(); };
    pairing.lan_firewall_status = [] { return lan::lan_firewall_status(); };
    pairing.encode_qr_matrix_rows = [](const std::string& text) { return lan::encode_qr_matrix_rows(text); };
    pairing.local_lan_host = web::local_lan_host;
    pairing.lan_port = web::LAN_PORT;
    services.phones = ui::phone_calls(devices, services.viewers, std::move(pairing));
    // The rule editor's dialogs open on the page API object's main window;
    // the object is made after its services, so they find it through this.
    struct ApiSlot {
        std::mutex mutex;
        std::weak_ptr<ui::PageApi> api;
    };
    auto api_slot = std::make_shared<ApiSlot>();
    services.rule_editor = ui::rule_editor_calls(ui::RuleEditorParts{
        .device_manager = *context->device_manager(),
        .keyboard_manager = context->keyboard_manager(),
        .event_bus = context->event_bus(),
        // Holds the context, and with it the managers above, as long as the group lives.
        .rules_manager = [context] { return context->rules_manager(); },
        .main_window = [api_slot]() -> std::optional<ui::DialogParent> {
            std::shared_ptr<ui::PageApi> api;
            {
                std::lock_guard lock(api_slot->mutex);
                api = api_slot->api.lock();
            }
            return api ? api->dialog_parent() : std::nullopt;
        },
        .write_pack = [](const util::ByteSink& write) { views::write_pack(write); },
        // Updates come with the maker's release feed.
        .run_app_update = [](const std::string& url, const std::string& filename) {
            return cloud::run_app_update(url, filename);
        },
        .publish_to_pages = [api_slot](const std::string& script) {
            std::shared_ptr<ui::PageApi> api;
            {
                std::lock_guard lock(api_slot->mutex);
                api = api_slot->api.lock();
            }
            if (api)
                api->forwarder().publish_script(script);
        },
    });
    auto api = ui::PageApi::create(std::move(services), context->event_bus());
    {
        std::lock_guard lock(api_slot->mutex);
        api_slot->api = api;
    }
    ui::register_api(api);
    // The phone API works through this page API object while it lives.
    lan::register_phone_runtime([weak_api = std::weak_ptr<ui::PageApi>(api),
                                    weak_dashboard = std::weak_ptr<ui::DashboardService>(dashboard),
                                    devices]() -> std::optional<lan::PhoneRuntime> {
        const auto api = weak_api.lock();
        auto dashboard = weak_dashboard.lock();
        if (!api || !dashboard)
            return std::nullopt;
        const auto& services = api->services();
        return lan::PhoneRuntime{std::move(dashboard), services.rooms, services.virtual_screens, services.phones, devices};
    });

    ui::run_main_window(url, api, make_desktop_host,
        [this](const std::shared_ptr<platform::WindowHost>& host) {
            bool closed = false;
            {
                std::lock_guard lock(m_mutex);
                m_host = host;
                closed = m_closed;
            }
            if (closed)
                close_windows(*host);
        });
    std::lock_guard lock(m_mutex);
    m_host.reset();
}

void DesktopWindow::close()
{
    std::shared_ptr<platform::WindowHost> host;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        host = m_host;
    }
    if (host)
        close_windows(*host);
}

} // namespace corvanta::app
