/*
 * Checks URL handling for full URL texts: parsing into scheme, host, port and request target,
 * resolving a redirect's Location against the URL it came from, and comparing origins. The later
 * tests build their inputs with parse_url, so a parsing error can surface in them too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/url_text.h"

namespace corvanta::net {
namespace {

TEST(UrlText, parse_url_keeps_path_and_query_and_drops_the_fragment)
{
    struct Case {
        std::string text;
        std::string scheme, host;
        int port;
        std::string target;
    };
    // The scheme is lowercased, a missing port comes from the scheme, and a missing path becomes
    // "/", even before a query. Spaces and non-ASCII bytes are encoded: \xC3\xA9 turns into
    // %C3%A9.
    const std::vector<Case> cases{
        {"http://127.0.0.1:8080/a/b.mp3?x=1#frag", "http", "127.0.0.1", 8080, "/a/b.mp3?x=1"},
        {"HTTPS://site.example", "https", "site.example", 443, "/"},
        {"http://site.example?q", "http", "site.example", 80, "/?q"},
        {"http://h/a b/\xC3\xA9", "http", "h", 80, "/a%20b/%C3%A9"},
        {"http://[::1]:9/x", "http", "::1", 9, "/x"},
    };
    for (const auto& c : cases) {
        Url url = parse_url(c.text);
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.target, c.target) << c.text;
    }
    for (const char* bad : {"site.example/x", "ftp://h/x", "http://user@h/x", "http:///x", "http://h:0/"})
        EXPECT_THROW(parse_url(bad), std::invalid_argument) << bad;
}

TEST(UrlText, resolve_location_forms)
{
    // The odd port, the nested path and the query show which parts of the base each form of
    // location keeps.
    const Url base = parse_url("http://h:81/files/a/b.mp3?k=v");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://other:444/x", "https://other:444/x"},
        {"//other/x", "http://other/x"},
        {"/root?q=1", "http://h:81/root?q=1"},
        {"c.mp3", "http://h:81/files/a/c.mp3"},
        {"?z", "http://h:81/files/a/b.mp3?z"},
        {"", "http://h:81/files/a/b.mp3?k=v"},
    };
    // "c.mp3" replaces only what follows the last slash, "?z" only the query, and an empty
    // location keeps both. "//other/x" takes just the scheme, so port 81 is not carried over.
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(resolve_location(base, location).text(), expected) << location;
}

TEST(UrlText, same_origin_compares_scheme_host_and_port)
{
    // The capital letter and the absent port must not matter: this equals site.example on port 80.
    const Url a = parse_url("http://Site.example/x");
    EXPECT_TRUE(same_origin(a, parse_url("http://site.example:80/y")));
    EXPECT_FALSE(same_origin(a, parse_url("https://site.example/y")));
    EXPECT_FALSE(same_origin(a, parse_url("http://site.example:81/y")));
    // A host that merely begins with the other one is a different origin.
    EXPECT_FALSE(same_origin(a, parse_url("http://site.example.evil/y")));
}

} // namespace
} // namespace corvanta::net
