#include "platform/window_host.h"

#include <string>

#include <gtest/gtest.h>

namespace corvanta::platform {
namespace {

TEST(WindowHostOrigin, origin_of_reads_scheme_host_and_port_as_browsers_do)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:8520/dashboard", "http://127.0.0.1:8520"},
        {"HTTP://LocalHost:8520", "http://localhost:8520"},
        {"http://127.0.0.1:08520/", "http://127.0.0.1:8520"},
        {"http://example.net:80/x", "http://example.net"},
        {"https://example.net:443/x", "https://example.net"},
        {"https://example.net:80/x", "https://example.net:80"},
        {"http://user:pw@127.0.0.1:8520/", "http://127.0.0.1:8520"},
        {"http://127.0.0.1:8520@example.net/", "http://example.net"},
        {"http://127.0.0.1:8520\\@example.net/", "http://127.0.0.1:8520"},
        {"http://127.0.0.1:8520?x=http://example.net/", "http://127.0.0.1:8520"},
        {"http://[::1]:8520/", "http://[::1]:8520"},
        {"http://h:0/", "http://h:0"},
        {"http://h:/", "http://h"},
        {"http://h:123456/", ""},
        {"http://h:12a/", ""},
        {"http://h%2e/", ""},
        {"http:///path", ""},
        {"http://[::1/", ""},
        {"ftp://example.net/", ""},
        {"file:///etc/passwd", ""},
        {"about:blank", ""},
        {"127.0.0.1:8520", ""},
        {"", ""},
    };
    for (const auto& [uri, origin] : cases)
        EXPECT_EQ(origin_of(uri), origin) << uri;
}

TEST(WindowHostOrigin, same_origin_needs_equal_non_empty_origins)
{
    EXPECT_TRUE(same_origin("http://127.0.0.1:8520/rules", "http://127.0.0.1:8520"));
    EXPECT_TRUE(same_origin("http://127.0.0.1:8520/rules", "http://127.0.0.1:8520/dashboard"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:8521/rules", "http://127.0.0.1:8520"));
    EXPECT_FALSE(same_origin("about:blank", "about:blank"));
    EXPECT_FALSE(same_origin("", ""));
}

TEST(WindowHostOrigin, local_http_is_plain_http_on_this_machine)
{
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1:8520/dashboard", true},
        {"http://localhost:8520/", true},
        {"http://127.0.0.1.example.net/", false},
        {"http://localhost.example.net:8520/", false},
        {"http://127.0.0.1@example.net/", false},
        {"https://127.0.0.1:8520/", false},
        {"http://192.168.1.2:8520/", false},
        {"file:///tmp/x", false},
    };
    for (const auto& [uri, local] : cases)
        EXPECT_EQ(is_local_http(uri), local) << uri;
}

} // namespace
} // namespace corvanta::platform
