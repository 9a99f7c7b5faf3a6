/*
 * Acts as a display whose screen state lives in two members: answer() changes them on set commands
 * and reports them on status requests. Refusals and holds both start at the nth coming request of
 * a command, but count differently: refusals use the m_answered tally kept by answer(), while
 * holds count entries in the request log, because held_back() is asked about a log index.
 */
#include "fakes/fake_pixoo.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace corvanta::fakes {

FakePixoo::FakePixoo(std::string mac, std::string host, int port)
    : m_mac(std::move(mac))
{
    listen_on(std::move(host), port, nullptr);
}

// Serving has to end before the members used by answer() and held_back() are destroyed.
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

namespace {

// Parsing is told not to throw: bad JSON gives a discarded value, which is not an object, so it
// yields "" like a missing or non-string "Command".
std::string command_of(const std::string& body)
{
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_object() && parsed.contains("Command") && parsed["Command"].is_string()
        ? parsed["Command"].get<std::string>()
        : "";
}

} // namespace

std::vector<std::string> FakePixoo::commands() const
{
    std::vector<std::string> out;
    for (const auto& body : bodies())
        out.push_back(command_of(body));
    return out;
}

// If 2 requests of the command were answered and nth is 1, the stored value is 3, which is the
// tally the next one reaches in answer().
void FakePixoo::refuse_command(const std::string& command, int nth)
{
    std::lock_guard lock(m_mutex);
    m_refused_from[command] = m_answered[command] + nth;
}

// The tallies in m_answered stay, since refuse_command() counts on from them.
void FakePixoo::clear_refusals()
{
    std::lock_guard lock(m_mutex);
    m_refused_from.clear();
}

// Takes no lock of its own; hold_command() calls it with m_mutex already held.
std::size_t FakePixoo::ordinal_of(const std::string& command, std::size_t index) const
{
    const auto& logged = logged_requests();
    std::size_t n = 0;
    for (std::size_t i = 0; i <= index && i < logged.size(); ++i)
        n += logged[i].path == "/post" && command_of(logged[i].body) == command ? 1 : 0;
    return n;
}

void FakePixoo::hold_command(const std::string& command, int nth)
{
    std::lock_guard lock(m_mutex);
    // The empty log is handled apart because size() - 1 would wrap around, and ordinal_of()
    // includes the entry at its index. With 2 matching requests logged and nth 2, the third passes
    // and the fourth is the first held.
    const std::size_t last = logged_requests().empty() ? 0 : logged_requests().size() - 1;
    const std::size_t so_far = logged_requests().empty() ? 0 : ordinal_of(command, last);
    m_held = std::make_pair(command, so_far + static_cast<std::size_t>(nth));
}

void FakePixoo::release_command()
{
    {
        std::lock_guard lock(m_mutex);
        m_held.reset();
    }
    // Called after the inner block so that m_mutex is free again when waiting replies are woken to
    // check m_held.
    wake();
}

void FakePixoo::set_settings_reply(std::optional<std::string> body)
{
    std::lock_guard lock(m_mutex);
    m_settings_reply = std::move(body);
}

bool FakePixoo::held_back(std::size_t index) const
{
    if (!m_held)
        return false;
    const auto& logged = logged_requests();
    if (index >= logged.size() || command_of(logged[index].body) != m_held->first)
        return false;
    return ordinal_of(m_held->first, index) >= m_held->second;
}

void FakePixoo::answer(const httplib::Request& request, httplib::Response& response)
{
    if (request.method != "POST" || request.path != "/post") {
        response.status = 404;
        response.set_content("{}", "application/json");
        return;
    }
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::string command = command_of(request.body);
    // Refused requests count too, so a refusal holds for all later requests of the command until
    // it is cleared or set anew.
    const int answered = ++m_answered[command];
    auto refused = m_refused_from.find(command);
    if (refused != m_refused_from.end() && answered >= refused->second) {
        response.status = 500;
        response.set_content(R"({"error_code":1})", "application/json");
        return;
    }
    if (command == "Channel/GetAllConf" && m_settings_reply) {
        response.set_content(*m_settings_reply, "application/json");
        return;
    }
    if (command == "Channel/GetAllConf") {
        nlohmann::ordered_json reply;
        reply["error_code"] = 0;
        reply["Brightness"] = m_brightness;
        reply["LightSwitch"] = m_light_switch ? 1 : 0;
        response.set_content(reply.dump(), "application/json");
        return;
    }
    // The command test must come first: a non-empty command proves that body is an object, and
    // indexing an array or string by key would throw. A missing "OnOff" reads as null, which
    // leaves the state unchanged.
    if (command == "Channel/OnOffScreen" && body["OnOff"].is_number())
        m_light_switch = body["OnOff"].get<int>() != 0;
    if (command == "Channel/SetBrightness" && body["Brightness"].is_number())
        m_brightness = body["Brightness"].get<int>();
    response.set_content(R"({"error_code":0})", "application/json");
}

} // namespace corvanta::fakes
