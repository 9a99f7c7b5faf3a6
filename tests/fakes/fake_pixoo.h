#pragma once
// A fake Pixoo display on 127.0.0.x: POST /post with one JSON command. It
// records every request (ScriptedHttpServer::requests(), bodies as sent) and
// answers "Channel/GetAllConf" with its screen state and brightness, every
// other command with {"error_code": 0}. "Channel/OnOffScreen" and
// "Channel/SetBrightness" change the state it reports. script("POST", "/post",
// …) replaces every answer (errors, HTML pages), hold() delays them.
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

private:
    void answer(const httplib::Request& request, httplib::Response& response) override;

    std::string m_mac;
    bool m_light_switch = true;
    int m_brightness = 50;
};

} // namespace corvanta::fakes
