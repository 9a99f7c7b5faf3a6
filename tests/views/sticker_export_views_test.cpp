/*
 * Calls keypad_sticker_export_png directly with hand-built requests and checks the PNG, ZIP and
 * PDF files it returns, so no server or routing takes part. SetUp stores one 11 x 13 mm sticker,
 * whose id most of the larger request bodies refer to. Headers, file names and leading bytes are
 * compared as text, while the last test has the external pdftoppm program draw the PDF and then
 * probes single pixels. The copy count 271 recurs because it is one more than a page holds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/keypad_sticker_records.h"
#include "views/sticker_export_views.h"
#include "views_fixture.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// One page that pdftoppm drew: its size and RGB bytes.
struct Raster {
    int width = 0, height = 0;
    std::string rgb;
    // Pixels lie row by row from the top, three bytes each: at width 596 the pixel (38, 41) starts
    // at byte (41 * 596 + 38) * 3 = 73422. x and y must lie inside the raster.
    std::string pixel(int x, int y) const
    {
        const auto at = (static_cast<std::size_t>(y) * width + x) * 3;
        char text[8];
        // Without the casts a byte such as 0xff would be negative where char is signed and print
        // as ffffffff.
        std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned char>(rgb[at]),
            static_cast<unsigned char>(rgb[at + 1]), static_cast<unsigned char>(rgb[at + 2]));
        return text;
    }
};

Raster read_ppm(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    Raster raster;
    in >> magic >> raster.width >> raster.height >> max;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixel bytes that happen
    // to equal a space or newline.
    in.get();
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(max, 255);
    raster.rgb.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(raster.rgb.size(), static_cast<std::size_t>(raster.width) * raster.height * 3);
    return raster;
}

// The PDF's pages as pdftoppm draws them at `dpi`.
std::vector<Raster> read_pdf_back(const std::string& pdf, const std::filesystem::path& dir, int dpi)
{
    // The directory must hold no .ppm files from an earlier call, since each one found there
    // counts as a page.
    std::filesystem::create_directories(dir);
    const auto file = dir / "sheet.pdf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // pdftoppm opens it.
    std::ofstream(file, std::ios::binary) << pdf;
    const std::string command = "pdftoppm -r " + std::to_string(dpi) + " '" + file.string() + "' '"
        + (dir / "page").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command << " (poppler-utils installed?)";
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".ppm")
            pages.push_back(entry.path());
    // Directory iteration has no defined order. pdftoppm pads its page numbers to equal width, so
    // order by name is page order.
    std::sort(pages.begin(), pages.end());
    std::vector<Raster> rasters;
    for (const auto& page : pages)
        rasters.push_back(read_ppm(page));
    return rasters;
}

class StickerExportViewTest : public testing::ViewsTest {
protected:
    void SetUp() override
    {
        testing::ViewsTest::SetUp();
        data::KeypadSticker face;
        face.name = "Face";
        // Decimal2 is built from hundredths here: 1100 is 11.00 mm.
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
    // The text in rest lands after the project_json value, so it must be empty or begin with a
    // comma, as in , "page": 2 for the second page.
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
    // Page 2 is refused because a body without a project has just one page. In the last row, 8 mm
    // margins and 2 mm gaps leave room for 15 columns and 18 rows, 270 stickers a page, so a
    // million copies would need 3704 pages.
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

    // The format is matched after trimming and without regard to case. Both pages are expected
    // although "all" is the text "false", and a PDF's file name carries no page number.
    response = post(sheet(271, R"(, "all": "false", "format": " Pdf")"));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Type"), "application/pdf");
    EXPECT_EQ(header(response, "Content-Disposition"), "attachment; filename=\"stickers.pdf\"");
    // The [^s] keeps the /Pages tree node out of the count.
    const std::regex page_object(R"(/Type\s*/Page[^s])");
    const std::string& pdf = response.body;
    EXPECT_EQ(std::distance(std::sregex_iterator(pdf.begin(), pdf.end(), page_object), std::sregex_iterator()), 2);
    EXPECT_TRUE(std::regex_search(pdf, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+595\.2\s+841\.92\s*\])")));
}

TEST_F(StickerExportViewTest, pdf_reads_back_as_a4_pages_with_the_stickers_drawn)
{
    data::KeypadSticker red;
    red.name = "Red";
    red.width_mm = data::Decimal2{1100};
    red.height_mm = data::Decimal2{1300};
    red.bg_color = "#ff0000";
    // Square corners and no cut line leave a plain red rectangle, so its edges fall exactly at the
    // sticker's size.
    red.rounded_corners = false;
    red.cut_border = false;
    red.save();
    // 271 copies fill the first page and start a second.
    const std::string body = R"({"format": "pdf", "all": true, "project_json": {"stickers": [
        {"id": "r", "sticker_id": ")" + red.id + R"(", "copies": 271}]}})";
    const auto response = post(body);
    ASSERT_EQ(response.status, 200);

    // At 72 dpi a point is a pixel: A4 is 595.2 x 841.92 points, which
    // pdftoppm rounds up to whole pixels.
    const auto pages = read_pdf_back(response.body, m_dir / "pdf_read_back", 72);
    ASSERT_EQ(pages.size(), 2u);
    const double px_per_mm = 72.0 / 25.4;
    // Truncation picks the pixel that contains the point: 13.5 mm is 38.27 pixels, so column 38.
    const auto at = [&](double mm) { return static_cast<int>(mm * px_per_mm); };
    struct Probe {
        std::size_t page;
        double x_mm, y_mm;
        std::string colour;
    };
    // Middles follow from margin, size and gap: the second sticker is at 8 + 11 + 2 + 5.5 = 26.5
    // mm across, the second row at 8 + 13 + 2 + 6.5 = 29.5 mm down.
    const std::vector<Probe> probes{
        {0, 4.0, 4.0, "#ffffff"},     // inside the top-left margin
        {0, 13.5, 14.5, "#ff0000"},   // middle of the first sticker (8 mm margin, 11 x 13 mm)
        {0, 20.0, 14.5, "#ffffff"},   // the 2 mm gap after it
        {0, 26.5, 14.5, "#ff0000"},   // middle of the second sticker
        {0, 13.5, 22.0, "#ffffff"},   // the gap below the first row
        {0, 13.5, 29.5, "#ff0000"},   // the second row
        {0, 205.0, 290.0, "#ffffff"}, // bottom-right margin
        {1, 13.5, 14.5, "#ff0000"},   // the second page starts at the top-left again
        {1, 150.0, 200.0, "#ffffff"}, // and holds only the rest
    };
    for (const auto& page : pages) {
        EXPECT_EQ(page.width, 596);
        EXPECT_EQ(page.height, 842);
    }
    for (const auto& p : probes)
        EXPECT_EQ(pages[p.page].pixel(at(p.x_mm), at(p.y_mm)), p.colour) << p.page << " " << p.x_mm << "," << p.y_mm;
}

} // namespace
} // namespace corvanta::views
