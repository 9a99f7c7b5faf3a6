// Where an account token may travel: verified TLS anywhere, clear text only to
// this machine.
#include <gtest/gtest.h>

#include "net/token_transport.h"

namespace {

using corvanta::net::is_loopback_host;
using corvanta::net::may_carry_account_token;

TEST(TokenTransport, clear_text_only_to_a_loopback_host)
{
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"example.com", false},
        {"localhost.example.com", false},
        {"10.0.0.1", false},
        {"192.168.1.20", false},
        {"0.0.0.0", false},
        {"::", false},
        {"[::1]", false}, // hosts come without brackets
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
        EXPECT_EQ(may_carry_account_token(false, c.host), c.loopback) << c.host;
        EXPECT_TRUE(may_carry_account_token(true, c.host)) << c.host;
    }
}

} // namespace
