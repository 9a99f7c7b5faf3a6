#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "data/keypad_sticker_records.h"
#include "views/sticker_export_views.h"
#include "views_fixture.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

class StickerExportViewTest : public testing::ViewsTest {
protected:
    void SetUp() override
    {
        testing::ViewsTest::SetUp();
        data::KeypadSticker face;
        face.name = "Face";
        face.width_mm = data::Decimal2{1100};
        face.height_mm = data::Decimal2{1300};
        face.save();
        m_face = face.id;
    }

    web::Response post(const std::string& body, const std::string& method = "POST")
    {
        web::Request request;
        request.method = method;
        request.body = body;
        request.language_code = "en";
        return keypad_sticker_export_png(request);
    }
    std::string sheet(int copies, const std::string& rest) const
    {
        return R"({"project_json": {"stickers": [{"id": "p", "sticker_id": ")" + m_face + R"(", "copies": )"
            + std::to_string(copies) + "}]}" + rest + "}";
    }
    static std::string header(const web::Response& response, const char* name)
    {
        return response.headers.get(name).value_or("");
    }

    std::string m_face;
};

TEST_F(StickerExportViewTest, refusals_in_the_envelope)
{
    struct Case {
        std::string method, body;
        int status;
        std::string error;
    };
    const std::vector<Case> cases{
        {"GET", "{}", 405, "Method not allowed"},
        {"POST", "{", 400, "Invalid JSON body"},
        {"POST", "\"\xff\"", 400, "Invalid JSON body"},
        {"POST", R"({"format": "tiff"})", 400, "Invalid format"},
        {"POST", R"({"page": 2})", 400, "Invalid page"},
        {"POST", sheet(1'000'000, R"(, "all": 1)"), 400, "Invalid page"}, // more than 200 pages
    };
    for (const auto& c : cases) {
        auto response = post(c.body, c.method);
        EXPECT_EQ(response.status, c.status) << c.body;
        EXPECT_EQ(json(response.body), Value({{"success", false}, {"error", c.error}})) << c.body;
    }
}

TEST_F(StickerExportViewTest, files_of_each_kind)
{
    // A body that is not an object exports the empty sheet.
    auto response = post("[1, 2]");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "image/png");
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"stickers_1.png\"");
    EXPECT_EQ(response.body.substr(0, 8), "\x89PNG\r\n\x1a\n");

    response = post(sheet(271, R"(, "page": 2, "name": "Hall keys")"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"Hall_keys_2.png\"");

    response = post(sheet(271, R"(, "all": true, "name": "Hall")"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "application/zip");
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"Hall.zip\"");
    ZipReader zip(response.body);
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"Hall_1.png", "Hall_2.png"}));
    EXPECT_EQ(zip.read("Hall_2.png").substr(0, 4), "\x89PNG");

    response = post(sheet(271, R"(, "all": "false", "format": " Pdf")"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "application/pdf");
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"stickers.pdf\"");
    const std::regex page_object(R"(/Type\s*/Page[^s])");
    const std::string& pdf = response.body;
    EXPECT_EQ(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page_object), std::sregex_iterator()), 2);
    EXPECT_TRUE(std::regex_search(pdf, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+595\.2\s+841\.92\s*\])")));
}

} // namespace
} // namespace corvanta::views
