/*
 * Feeds JSON request bodies to the export planner and checks its answer, which is either a plan
 * with the chosen pages, content type and file name or a refusal with an error text. The projects
 * refer to one stored sticker of 11 x 13 mm, and their page count follows from the number of
 * copies.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "media/sticker_fixture.h"
#include "media/sticker_sheet_export.h"

namespace corvanta::testing {
namespace {

using util::Value;

class StickerSheetExportTest : public StickerDatabaseTest {
protected:
    void SetUp() override
    {
        StickerDatabaseTest::SetUp();
        m_face = make_sticker("Face", 11, 13).id;
    }
    // copies is a Value so that a test can pass an integer or a huge double such as 1e12.
    Value project(Value copies) const
    {
        return {{"stickers", {{{"id", "p"}, {"sticker_id", m_face}, {"copies", std::move(copies)}}}}};
    }
    std::string m_face;
};

TEST_F(StickerSheetExportTest, requests_and_their_files)
{
    // A page takes 270 of these stickers, so 271 is the smallest number that needs a second page.
    const Value two_pages = project(271);
    struct Case {
        Value body;
        std::vector<std::size_t> selected;
        std::string content_type, filename;
    };
    // Pages count from 1. A fraction is cut off (2.9 is 2), text is trimmed, and 0 or unreadable
    // text means page 1. The text "false" for all is not empty and so selects both pages, while
    // the number 0 does not. Several PNG pages become a zip, a single one stays a PNG even with
    // all set, and the name of a PDF carries no page number. Names lose outer spaces and a final
    // dot, and inner spaces become underscores.
    const std::vector<Case> cases{
        {Value::object(), {1}, "image/png", "stickers_1.png"},
        {Value::array({1, 2}), {1}, "image/png", "stickers_1.png"}, // not an object: as {}
        {Value("x"), {1}, "image/png", "stickers_1.png"},
        {{{"project_json", two_pages}, {"page", 2}, {"name", "Living room"}}, {2}, "image/png", "Living_room_2.png"},
        {{{"project_json", two_pages}, {"page", " 2 "}}, {2}, "image/png", "stickers_2.png"},
        {{{"project_json", two_pages}, {"page", 2.9}}, {2}, "image/png", "stickers_2.png"},
        {{{"project_json", two_pages}, {"page", 0}}, {1}, "image/png", "stickers_1.png"},
        {{{"project_json", two_pages}, {"page", "abc"}}, {1}, "image/png", "stickers_1.png"},
        {{{"project_json", two_pages}, {"page", true}}, {1}, "image/png", "stickers_1.png"},
        {{{"project_json", two_pages}, {"all", "false"}}, {1, 2}, "application/zip", "stickers.zip"},
        {{{"project_json", two_pages}, {"all", true}, {"format", " PDF "}}, {1, 2}, "application/pdf", "stickers.pdf"},
        {{{"project_json", two_pages}, {"all", 0}, {"format", "pdf"}, {"page", 2}}, {2}, "application/pdf",
            "stickers.pdf"},
        {{{"project_json", project(1)}, {"all", true}}, {1}, "image/png", "stickers_1.png"},
        {{{"project_json", "junk"}, {"all", true}, {"name", 5}}, {1}, "image/png", "stickers_1.png"},
        {{{"format", Value()}, {"name", " Keys. "}}, {1}, "image/png", "Keys_1.png"},
    };
    for (const auto& c : cases) {
        auto result = media::plan_sticker_export(c.body);
        // std::get would throw on a refusal; the assert shows the request instead.
        ASSERT_TRUE(std::holds_alternative<media::StickerExportPlan>(result)) << c.body.dump();
        const auto& plan = std::get<media::StickerExportPlan>(result);
        EXPECT_EQ(plan.selected, c.selected) << c.body.dump();
        EXPECT_EQ(plan.content_type(), c.content_type) << c.body.dump();
        EXPECT_EQ(plan.filename(), c.filename) << c.body.dump();
    }
}

TEST_F(StickerSheetExportTest, refused_requests)
{
    const Value two_pages = project(271);
    using Refusal = media::StickerExportRefusal;
    // The number 0 means page 1 above, but the text "0" is refused. Digits too long for an integer
    // are refused as well, not treated like unreadable text.
    const std::vector<std::pair<Value, std::string>> cases{
        {{{"format", "jpg"}}, "Invalid format"},
        {{{"format", 5}}, "Invalid format"},
        {{{"format", "gif"}, {"page", 9}}, "Invalid format"}, // the format is tested first
        {{{"project_json", two_pages}, {"page", 3}}, "Invalid page"},
        {{{"project_json", two_pages}, {"page", "0"}}, "Invalid page"},
        {{{"project_json", two_pages}, {"page", -1}}, "Invalid page"},
        {{{"page", "99999999999999999999999"}}, "Invalid page"},
        // 100,000 copies lay out on 371 pages: too many for one export, while
        // one page of them is fine.
        {{{"project_json", project(1e12)}, {"all", true}}, "Invalid page"},
    };
    for (const auto& [body, error] : cases) {
        auto result = media::plan_sticker_export(body);
        ASSERT_TRUE(std::holds_alternative<Refusal>(result)) << body.dump();
        EXPECT_EQ(std::get<Refusal>(result), Refusal{error}) << body.dump();
    }
    // The limit is on the pages exported, not on those laid out: 100,000 / 270 rounds up to 371,
    // and the last of them can still be fetched alone.
    auto one = media::plan_sticker_export({{"project_json", project(1e12)}, {"page", 371}});
    ASSERT_TRUE(std::holds_alternative<media::StickerExportPlan>(one));
    EXPECT_EQ(std::get<media::StickerExportPlan>(one).pages.size(), 371u);
}

} // namespace
} // namespace corvanta::testing
