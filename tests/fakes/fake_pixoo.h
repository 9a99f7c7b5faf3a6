#pragma once
// A fake Pixoo display on 127.0.0.x: POST /post with one JSON command. It
// records every request (ScriptedHttpServer::requests(), bodies as sent) and
// answers "Channel/GetAllConf" with its screen state and brightness, every
// other command with {"error_code": 0}. "Channel/OnOffScreen" and
// "Channel/SetBrightness" change the state it reports. script("POST", "/post",
// …) replaces every answer (errors, HTML pages), hold() delays them.
// Per command: refuse_command() answers an error status, hold_command() keeps
// replies back until release_command(), set_settings_reply() replaces the
// status reply.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_awair.h"

namespace corvanta::fakes {

class FakePixoo : public ScriptedHttpServer {
public:
    // On `host` and `port` (0: any free one); `mac` is what the tests' ARP
    // table reports for the host (12 hex digits).
    explicit FakePixoo(std::string mac = "0c1d2e3f4a5b", std::string host = "127.0.0.1", int port = 0);
    ~FakePixoo() override;

    const std::string& mac() const { return m_mac; }
    void set_state(bool light_switch, int brightness);
    // The bodies of every POST /post so far, in order.
    std::vector<std::string> bodies() const;
    // The "Command" of every POST /post so far, in order.
    std::vector<std::string> commands() const;

    // From the `nth` request of `command` on (counted from now, 1-based) the
    // display answers status 500 with {"error_code": 1}.
    void refuse_command(const std::string& command, int nth = 1);
    void clear_refusals();
    // From the `nth` request of `command` on (counted from now) replies are
    // kept back until release_command() (at most 10 s each).
    void hold_command(const std::string& command, int nth = 1);
    void release_command();
    // The body answered to "Channel/GetAllConf"; none: the state above.
    void set_settings_reply(std::optional<std::string> body);

private:
    void answer(const httplib::Request& request, httplib::Response& response) override;
    bool held_back(std::size_t index) const override;
    // How many logged requests up to `index` (included) carry `command`.
    std::size_t ordinal_of(const std::string& command, std::size_t index) const;

    std::string m_mac;
    bool m_light_switch = true;
    int m_brightness = 50;
    std::map<std::string, int> m_answered;   // per command
    std::map<std::string, int> m_refused_from; // command → first refused answer
    std::optional<std::pair<std::string, std::size_t>> m_held; // command, first held ordinal
    std::optional<std::string> m_settings_reply;
};

} // namespace corvanta::fakes
