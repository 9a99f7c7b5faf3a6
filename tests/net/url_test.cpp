/*
 * Checks how make_url turns a scheme, a device address and path segments into a URL, and which
 * application keys are accepted. Accepted input is compared in two forms, the printed text and the
 * host handed to the resolver, since the two differ for IPv6. Refused input must throw
 * std::invalid_argument, and the messages are checked for not leaking what was passed in.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "net/url.h"

using corvanta::net::is_valid_app_key;
using corvanta::net::make_url;

namespace {

struct Accepted {
    const char* scheme;
    const char* address;
    const char* text;
    // The host without brackets and with a plain '%' before the zone, unlike `text`, where the
    // address is bracketed and the '%' is written as %25.
    const char* resolver_host;
    unsigned port;
};

TEST(UrlTest, accepted_addresses_build_the_expected_url)
{
    // A port equal to the scheme's default vanishes from the text: https with :443 prints none,
    // while :8443 stays. A zone may come as %eth0 or, inside brackets, as %25eth0; both give the
    // same resolver host.
    const Accepted cases[] = {
        {"https", "192.168.1.20", "https://192.168.1.20/api/config", "192.168.1.20", 443},
        {"http", "192.168.1.20:8080", "http://192.168.1.20:8080/api/config", "192.168.1.20", 8080},
        {"https", "192.168.1.20:443", "https://192.168.1.20/api/config", "192.168.1.20", 443},
        {"http", "hue-bridge.local", "http://hue-bridge.local/api/config", "hue-bridge.local", 80},
        {"https", "fd00::12", "https://[fd00::12]/api/config", "fd00::12", 443},
        {"https", "[fd00::12]:8443", "https://[fd00::12]:8443/api/config", "fd00::12", 8443},
        {"https", "fe80::1%eth0", "https://[fe80::1%25eth0]/api/config", "fe80::1%eth0", 443},
        {"https", "[fe80::1%25eth0]:444", "https://[fe80::1%25eth0]:444/api/config", "fe80::1%eth0", 444},
        {"http", "[::1]", "http://[::1]/api/config", "::1", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto url = make_url(c.scheme, c.address, {"api", "config"});
        EXPECT_EQ(url.text(), c.text);
        EXPECT_EQ(url.host, c.resolver_host);
        EXPECT_EQ(url.port, c.port);
    }
}

TEST(UrlTest, anything_but_host_and_port_is_refused)
{
    // These cover parts that belong elsewhere in a URL (scheme, path, query, fragment, user),
    // ports outside 1 to 65535, malformed hosts and zones, and a line break that would otherwise
    // start a new header in the request.
    const char* refused[] = {
        "",
        "http://192.168.1.20",
        "192.168.1.20/api",
        "192.168.1.20?x=1",
        "192.168.1.20#frag",
        "user@192.168.1.20",
        "192.168.1.20:0",
        "192.168.1.20:65536",
        "192.168.1.20:",
        "192.168.1.20:80x",
        "192.168.1.256",
        "192.168.1.20 ",
        "bad_host.local",
        "-bad.local",
        "[fd00::12",
        "[fd00::12]x",
        "[zz::1]",
        "fe80::1%",
        "fe80::1%eth/0",
        "192.168.1.20%eth0",
        "bridge\r\nHost: evil",
    };
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        EXPECT_THROW(make_url("https", address, {"clip", "v2", "resource"}), std::invalid_argument);
    }
    EXPECT_THROW(make_url("ftp", "192.168.1.20", {}), std::invalid_argument);
}

TEST(UrlTest, path_segments_are_percent_encoded_and_dot_segments_refused)
{
    // A slash inside a segment becomes %2F, so one segment cannot turn into two path levels.
    EXPECT_EQ(make_url("https", "10.0.0.2", {"clip", "v2", "resource", "light", "a b/c?d%"}).target,
        "/clip/v2/resource/light/a%20b%2Fc%3Fd%25");
    EXPECT_EQ(make_url("https", "10.0.0.2", {}).target, "/");
    // An empty segment would yield a double slash, and dot segments could climb out of the
    // intended path.
    for (const char* segment : {"", ".", ".."}) {
        SCOPED_TRACE(segment);
        EXPECT_THROW(make_url("https", "10.0.0.2", {"api", segment}), std::invalid_argument);
    }
}

TEST(UrlTest, refusals_never_repeat_a_path_segment)
{
    try {
        // The ".." causes the refusal; the segment after it stands for a key in the path and must
        // not show up in the message.
        make_url("https", "10.0.0.2", {"api", "..", "secret-key"});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST(UrlTest, application_key_shape)
{
    // The length limit lies between 100 and 101 characters. Slash, percent sign, space, line break
    // and non-ASCII letters are refused, so a valid key fits into a path or header unchanged.
    const std::pair<std::string, bool> cases[] = {
        {"abcDEF012_-", true},
        {std::string(100, 'k'), true},
        {std::string(101, 'k'), false},
        {"", false},
        {"key with space", false},
        {"key/../x", false},
        {"key%2F", false},
        {"kéy", false},
        {"key\n", false},
    };
    for (const auto& [key, valid] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(is_valid_app_key(key), valid);
    }
    try {
        corvanta::net::require_valid_app_key("bad key");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The fixed text is compared whole, which proves that the rejected key is not quoted.
        EXPECT_EQ(std::string(e.what()), "The application key is malformed");
    }
}

} // namespace
