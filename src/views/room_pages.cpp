/*
 * Builds the map from route names to view functions for four pages. Each view is a closure that
 * shares ownership of one page renderer; two fill their context from stored records, read afresh
 * on each request, and two render with an empty context. The overload that takes project settings
 * obtains the shipped renderer and hands it to the other one.
 */
#include "views/room_pages.h"

#include <string>
#include <utility>

#include "data/room_records.h"
#include "data/virtual_screen_record.h"
#include "util/message_id.h"
#include "web/error_pages.h"

namespace corvanta::views {

namespace {

using web::TemplateValue;

TemplateValue room_value(const data::Room& room)
{
    TemplateValue value = TemplateValue::object();
    value.set("id", room.id);
    value.set("name", room.name);
    // Both numbers reach the template as decimal text, so a sort order of 10 arrives as "10".
    value.set("sort_order", std::to_string(room.sort_order));
    value.set("occupancy_timeout_minutes", std::to_string(room.occupancy_timeout_minutes));
    return value;
}

// A page rendered with no context of its own.
web::View plain_page(std::shared_ptr<const web::PageRenderer> renderer, const char* template_name, const char* title)
{
    // template_name and title are kept as bare pointers, so callers must pass strings that outlive
    // the view, such as the literals used below.
    return [renderer = std::move(renderer), template_name, title](web::Request& request) {
        return renderer->render(request, template_name, title, TemplateValue::object());
    };
}

} // namespace

web::ViewMap room_page_views(std::shared_ptr<const web::PageRenderer> renderer)
{
    web::ViewMap views;
    views["rooms_settings"] = [renderer](web::Request& request) {
        TemplateValue::List rooms;
        for (const auto& room : data::Room::all())
            rooms.push_back(room_value(room));
        TemplateValue context = TemplateValue::object();
        context.set("rooms", TemplateValue(std::move(rooms)));
        return renderer->render(request, "rooms_settings.html", N_("Rooms"), std::move(context));
    };
    views["virtual_screens"] = plain_page(renderer, "virtual_screens.html", N_("Virtual Screens"));
    views["mobile_devices"] = plain_page(renderer, "mobile_devices.html", N_("Mobile Devices"));
    views["virtual_screen_viewer"] = [renderer](web::Request& request) {
        // The lookup runs on each request, so a screen removed while its viewer address is still
        // in use gives the 404 page.
        const auto screen = data::VirtualScreen::find(request.param_uuid("screen_id").str());
        if (!screen)
            return web::error_page(404);
        TemplateValue value = TemplateValue::object();
        value.set("id", screen->id);
        value.set("name", screen->name);
        TemplateValue context = TemplateValue::object();
        context.set("screen", std::move(value));
        return renderer->render_document(request, "virtual_screen_viewer.html", std::move(context));
    };
    return views;
}

web::ViewMap room_page_views(const web::ProjectSettings& settings)
{
    return room_page_views(web::PageRenderer::shipped(settings));
}

} // namespace corvanta::views
