/*
 * Feeds event stream text to SseLineSplitter in pieces, as a network would deliver it, and
 * compares the lines that come out. feed() returns the lines completed so far and keeps an
 * unfinished one for the next call; finish() hands out what is left at the end. Because of that
 * kept state, each case starts with a new splitter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/sse_lines.h"

using corvanta::net::SseLineSplitter;

TEST(SseLinesTest, pieces_split_into_lines_at_every_kind_of_line_end)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines; // the unfinished last line included
    };
    // A CR ends its line at once, so an LF opening the next piece belongs to it: "a\r", "\nb\n"
    // gives a and b, while "a\r", "\rb\n" gives an empty line between them. The byte FF becomes
    // U+FFFD, written EF BF BD.
    const Case cases[] = {
        {"LF", {"id: 1\ndata: []\n\n"}, {"id: 1", "data: []", ""}},
        {"CR LF", {"id: 1\r\ndata: []\r\n"}, {"id: 1", "data: []"}},
        {"lone CR", {"a\rb\r"}, {"a", "b"}},
        {"CR LF cut between pieces counts once", {"a\r", "\nb\n"}, {"a", "b"}},
        {"CR then CR is an empty line", {"a\r", "\rb\n"}, {"a", "", "b"}},
        {"line cut between pieces", {"da", "ta: [", "]\n"}, {"data: []"}},
        {"unfinished last line", {"a\nb"}, {"a", "b"}},
        {"UTF-8 sequence cut between pieces", {"x\xC3", "\xA9y\n"}, {"x\xC3\xA9y"}},
        {"ill-formed bytes replaced", {"a\xFF" "b\n"}, {"a\xEF\xBF\xBD" "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SseLineSplitter splitter;
        std::vector<std::string> lines;
        for (const auto& piece : c.pieces)
            for (auto& line : splitter.feed(piece))
                lines.push_back(line);
        // Yields nothing when the text stopped at a line end, so no extra empty line appears in
        // those cases.
        if (auto last = splitter.finish())
            lines.push_back(*last);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(SseLinesTest, a_line_beyond_the_cap_is_refused)
{
    using corvanta::net::SseLineTooLong;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool refused;
    };
    // The cap counts the line's bytes without its line end, so eight bytes and CR LF still pass.
    // Bytes kept from earlier pieces count too: 4 + 4 + 1 makes nine.
    const Case cases[] = {
        {"exactly the cap", {"12345678\n"}, false},
        {"exactly the cap, then CR LF", {"12345678\r\n"}, false},
        {"exactly the cap, unfinished", {"12345678"}, false},
        {"one byte more", {"123456789\n"}, true},
        {"one byte more, unfinished", {"123456789"}, true},
        {"grown over pieces", {"1234", "5678", "9"}, true},
        {"short lines, every kind of line end", {"1234\n5678\r1234\r\n5678\n"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SseLineSplitter splitter(8);
        bool refused = false;
        try {
            // finish() is not called, so an unfinished line must be refused by feed() itself.
            for (const auto& piece : c.pieces)
                splitter.feed(piece);
        } catch (const SseLineTooLong& error) {
            refused = true;
            EXPECT_STREQ(error.what(), "an event stream line is longer than 8 bytes");
        }
        EXPECT_EQ(refused, c.refused);
    }
    SseLineSplitter standard;
    // The line end completes this line and leaves nothing behind that would count towards the next
    // check.
    EXPECT_NO_THROW(standard.feed(std::string(corvanta::net::SSE_LINE_LIMIT, 'a') + "\n"));
    EXPECT_THROW(standard.feed(std::string(corvanta::net::SSE_LINE_LIMIT + 1, 'a')), SseLineTooLong);
}
