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
        if (auto last = splitter.finish())
            lines.push_back(*last);
        EXPECT_EQ(lines, c.lines);
    }
}
