#include "fakes/fake_pixoo.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace corvanta::fakes {

FakePixoo::FakePixoo(std::string mac, std::string host, int port)
    : m_mac(std::move(mac))
{
    listen_on(std::move(host), port, nullptr);
}

FakePixoo::~FakePixoo() { stop(); }

void FakePixoo::set_state(bool light_switch, int brightness)
{
    std::lock_guard lock(m_mutex);
    m_light_switch = light_switch;
    m_brightness = brightness;
}

std::vector<std::string> FakePixoo::bodies() const
{
    std::vector<std::string> out;
    for (const auto& request : requests())
        if (request.method == "POST" && request.path == "/post")
            out.push_back(request.body);
    return out;
}

void FakePixoo::answer(const httplib::Request& request, httplib::Response& response)
{
    if (request.method != "POST" || request.path != "/post") {
        response.status = 404;
        response.set_content("{}", "application/json");
        return;
    }
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::string command = body.is_object() && body.contains("Command") && body["Command"].is_string()
        ? body["Command"].get<std::string>()
        : "";
    if (command == "Channel/GetAllConf") {
        nlohmann::ordered_json reply;
        reply["error_code"] = 0;
        reply["Brightness"] = m_brightness;
        reply["LightSwitch"] = m_light_switch ? 1 : 0;
        response.set_content(reply.dump(), "application/json");
        return;
    }
    if (command == "Channel/OnOffScreen" && body["OnOff"].is_number())
        m_light_switch = body["OnOff"].get<int>() != 0;
    if (command == "Channel/SetBrightness" && body["Brightness"].is_number())
        m_brightness = body["Brightness"].get<int>();
    response.set_content(R"({"error_code":0})", "application/json");
}

} // namespace corvanta::fakes
