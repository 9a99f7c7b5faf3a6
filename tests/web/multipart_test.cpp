// multipart/form-data: the boundary of a content type and the parts of a body,
// as browsers and HTTP clients send them, and the malformed bodies refused.
#include <gtest/gtest.h>

#include "web/multipart.h"
#include "web/request_body.h"

using namespace corvanta::web;

namespace {

// Wraps the text as an in-memory source for parse_multipart(). An empty optional means that the
// body was refused, which is different from a form with no parts.
std::optional<std::vector<MultipartPart>> parse(std::string body, std::string_view boundary)
{
    return parse_multipart(memory_source(std::move(body)), boundary);
}

} // namespace

TEST(MultipartBoundary, from_content_types)
{
    struct Case {
        const char* type;
        std::optional<std::string> boundary;
    };
    // Quotes keep a semicolon inside the value, and the media type matches in any letter case. An
    // empty or unterminated boundary counts as none, and a type other than multipart/form-data
    // gives none even when it names one.
    const Case cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundaryA1b2", "----WebKitFormBoundaryA1b2"},
        {"multipart/form-data; boundary=\"quoted; part\"", "quoted; part"},
        {"Multipart/Form-Data; boundary=abc; charset=utf-8", "abc"},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"open", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(multipart_boundary(c.type), c.boundary) << c.type;
}

TEST(MultipartBody, parts_in_order_with_names_files_and_types)
{
    // Text before the first boundary and after the closing one is dropped. The second part has a
    // lower-case header name and escaped quotes in its filename, and the third an unquoted name
    // and an empty filename.
    const std::string body = "preamble\r\n"
                             "--b\r\n"
                             "Content-Disposition: form-data; name=\"category\"\r\n\r\n"
                             "Alarms\r\n"
                             "--b\r\n"
                             "content-disposition: form-data; name=\"file\"; filename=\"a \\\"1\\\".wav\"\r\n"
                             "Content-Type: audio/wav\r\n\r\n"
                             "RIFF\r\n\r\n--bx\r\n"
                             "--b\r\n"
                             "Content-Disposition: form-data; name=file; filename=\"\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n"
                             "\r\n"
                             "--b--\r\n"
                             "epilogue";
    const auto parts = parse(body, "b");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "category");
    EXPECT_EQ((*parts)[0].filename, "");
    EXPECT_EQ((*parts)[0].content.read(), "Alarms");
    EXPECT_EQ((*parts)[1].name, "file");
    EXPECT_EQ((*parts)[1].filename, "a \"1\".wav");
    EXPECT_EQ((*parts)[1].content_type, "audio/wav");
    // "--bx" stands at the start of a line and begins like the delimiter, but the "x" after it
    // makes it content. The blank line before it also stays, since only the line end right before
    // a real delimiter is cut off.
    EXPECT_EQ((*parts)[1].content.read(), "RIFF\r\n\r\n--bx");
    EXPECT_EQ((*parts)[2].name, "file");
    EXPECT_EQ((*parts)[2].filename, "");
    // After the blank line comes one more line end, which belongs to the delimiter, so the content
    // is empty and the part is still listed.
    EXPECT_EQ((*parts)[2].content.read(), "");
}

TEST(MultipartBody, malformed_bodies_are_refused)
{
    struct Case {
        const char* what;
        std::string body;
        // Most rows use this default; the rows about a boundary with a colon set their own.
        std::string boundary = "b";
    };
    // One bad part refuses the whole body: in the row with a missing blank line the second part is
    // well formed, yet no parts are returned.
    const Case cases[] = {
        {"no boundary at all", "just text"},
        {"no closing boundary", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue"},
        {"no blank line", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nvalue\r\n--b--"},
        {"no name", "--b\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nv\r\n--b--"},
        {"not form-data", "--b\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nv\r\n--b--"},
        {"no disposition", "--b\r\nContent-Type: text/plain\r\n\r\nv\r\n--b--"},
        {"an open quote", "--b\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--b--"},
        {"junk after a boundary", "--b junk\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--b--"},
        // Without its blank line a part would swallow the next one's header lines.
        {"a part missing its blank line",
            "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nvalue\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nv\r\n--b--"},
        {"a part with no header lines", "--b\r\n\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--b--"},
        {"a header line without a colon", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\njunk\r\n\r\nv\r\n--b--"},
        // A boundary holding a colon still never reads as a header line.
        {"a part missing its blank line, boundary with a colon",
            "--a:b\r\nContent-Disposition: form-data; name=\"a\"\r\n"
            "--a:b\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nv\r\n--a:b--",
            "a:b"},
        {"a closing boundary among header lines", "--a:b\r\nContent-Disposition: form-data; name=\"a\"\r\n--a:b--\r\n\r\n",
            "a:b"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse(c.body, c.boundary)) << c.what;
    // An empty form is well formed.
    EXPECT_EQ(parse("--b--\r\n", "b")->size(), 0u);
}

TEST(MultipartBody, a_body_larger_than_the_scanning_window_is_split_at_its_boundaries)
{
    // Parts straddle the slices in which the body is read, with near-misses
    // of the delimiter at every distance from a slice's end.
    std::string big(200 * 1024, 'x');
    // Writes 21 near-misses, at 1000, 10973 and so on up to 200460. Each replaces five characters
    // with five, so the size stays at 204800. The limit of at + 8 leaves some "x" after each one,
    // so it reads "--bx" and never becomes a real delimiter.
    for (std::size_t at = 1000; at + 8 < big.size(); at += 9973)
        big.replace(at, 5, "\r\n--b");
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n\r\n" + big
        + "\r\n--b\r\nContent-Disposition: form-data; name=\"after\"\r\n\r\nend\r\n--b--\r\n";
    const auto parts = parse(body, "b");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    // The size is compared before the content, so a part cut short at a near-miss shows up as a
    // plain number before the long text comparison.
    EXPECT_EQ((*parts)[0].content.size(), big.size());
    EXPECT_EQ((*parts)[0].content.read(), big);
    // Reaching this part shows that the real delimiter after the large content was still
    // recognised.
    EXPECT_EQ((*parts)[1].content.read(), "end");
}
