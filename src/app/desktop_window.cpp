#include "app/desktop_window.h"

#include <stdexcept>

#include "app/app_context.h"
#include "app/dashboard_wiring.h"
#include "platform/window_host.h"
#include "platform/window_module.h"
#include "ui/main_window.h"
#include "ui/page_api.h"
#include "ui/page_services.h"

namespace corvanta::app {

namespace {

void close_windows(platform::WindowHost& host)
{
    for (const auto window : host.windows())
        host.destroy(window);
}

} // namespace

void DesktopWindow::run(const std::string& url)
{
    auto context = get_runtime();
    if (!context)
        throw std::runtime_error("the application context is not running");
    ui::PageServices services;
    services.dashboard = ui::dashboard_calls(make_dashboard_service(context, get_main_loop()));
    // The room service and the state manager live as long as the context that owns them.
    services.rooms = ui::room_calls(std::shared_ptr<rooms::RoomService>(context, &context->room_manager()));
    services.states = ui::state_calls(std::shared_ptr<states::StateManager>(context, &context->state_manager()));
    auto api = ui::PageApi::create(std::move(services), context->event_bus());
    ui::register_api(api);

    ui::run_main_window(url, api, platform::load_desktop_window_host,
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
