#pragma once
// ViewsTest with the given views served on 127.0.0.1 and a client for them;
// requests made with headers() carry a valid forgery token and a language.
#include <memory>
#include <string>

#include <httplib.h>

#include "loopback_host.h"
#include "views_fixture.h"
#include "web/csrf.h"
#include "web/web_host.h"

namespace corvanta::testing {

class LoopbackViewsTest : public ViewsTest {
protected:
    // Starts the listener; call from SetUp after ViewsTest::SetUp.
    void serve(web::ViewMap views)
    {
        m_host = std::make_unique<web::WebHost>(loopback_host_config(m_media, std::move(views)));
        m_host->start();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_host->port());
        m_client->set_read_timeout(30, 0);
    }
    void TearDown() override
    {
        m_client.reset();
        m_host.reset();
        ViewsTest::TearDown();
    }

    httplib::Headers headers(const std::string& language = "en") const
    {
        return {{"Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token}, {"X-CSRFToken", m_token},
            {"Accept-Language", language}};
    }

    // A request of any method, with headers() and no body.
    httplib::Result send_with_method(const std::string& method, const std::string& path)
    {
        httplib::Request request;
        request.method = method;
        request.path = path;
        request.headers = headers();
        return m_client->send(request);
    }

    std::unique_ptr<web::WebHost> m_host;
    std::unique_ptr<httplib::Client> m_client;
    std::string m_token = web::mint_csrf_token();
};

} // namespace corvanta::testing
