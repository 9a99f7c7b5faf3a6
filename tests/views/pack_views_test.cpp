/*
 * Sends HTTP requests to the pack download and upload views and checks status, headers and exact
 * reply text. The fixture serves both views with a fixed clock, which makes the download's file
 * name predictable, and with the same settings that the tests pass to seal, so bad content can be
 * wrapped in a proper seal. Upload results depend on the rules already stored, so the order of
 * uploads within a test matters. Two tests also look into the temp folder, because neither a
 * download nor a failed import may leave a file there.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/fake_clock.h"
#include "views/pack_temp.h"
#include "views/pack_views.h"
#include "loopback_views_test.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;

// The two pack views on a real listener on 127.0.0.1.
class PackViewsTest : public testing::LoopbackViewsTest {
protected:
    // The base set-up must come first, since m_settings is inherited from it. The clock must be
    // made before the config takes its pointer, or the view would be served with a null clock.
    void SetUp() override
    {
        testing::LoopbackViewsTest::SetUp();
        m_clock = std::make_shared<testing::FakeClock>(util::Timestamp::from_civil({2025, 3, 1, 17, 45, 2, 0, 0}));
        serve(pack_views(PackViewConfig{.clock = m_clock, .settings = m_settings}));
    }

    httplib::Headers post_headers(const std::string& language = "en") const { return headers(language); }
    // File name and content type stay fixed, so a case varies only the form field, the bytes and
    // the language. The result is empty when no reply arrives, which is why callers assert it
    // before reading through it.
    httplib::Result upload(const std::string& field, const std::string& content, const std::string& language = "en")
    {
        const httplib::MultipartFormDataItems items{{field, content, "rules.twpack", "application/octet-stream"}};
        return m_client->Post("/rules/import_pack", post_headers(language), items);
    }

    std::shared_ptr<testing::FakeClock> m_clock;
};

TEST_F(PackViewsTest, download_is_the_pack_of_all_rules_named_by_utc_time)
{
    save_rule("R", json(R"([{"type": "time"}])"), json("[]"));
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        const auto reply = std::string(method) == "GET" ? m_client->Get("/rules/export_pack")
                                                        : m_client->Post("/rules/export_pack", post_headers(), "", "text/plain");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/octet-stream");
        // The name holds the fake clock's time: 1 March 2025, 17:45:02 becomes 20250301_174502.
        EXPECT_EQ(reply->get_header_value("Content-Disposition"),
            "attachment; filename=\"tarnwick_rules_20250301_174502.twpack\"");
        const Value manifest = util::parse_json(members_of(reply->body).at("manifest.json"));
        EXPECT_EQ(manifest["rules"][0]["name"], "R");
        // Checked inside the loop, so a file left by the GET is not blamed on the POST.
        EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{});
    }
}

TEST_F(PackViewsTest, upload_answers_in_the_envelope)
{
    const Value manifest = json(R"({"version": 1, "rules": [{"id": ")" + testing::RULE_ID + R"(", "name": "R"}]})");
    const std::string pack = pack_of(manifest);
    // The request is held as a function, so nothing is sent while the table is built. Each upload
    // runs in its turn in the loop below.
    struct Case {
        std::string what;
        std::function<httplib::Result()> send;
        int status;
        std::string body;
    };
    // Order counts at the end: the first good upload adds the rule, and the second finds the same
    // id and skips it. The picture row exceeds its limit by far: one frame of 4096 x 4096 is
    // 16777216 pixels, so four frames already reach 67108864, and this file has 1000.
    const std::vector<Case> cases{
        {"GET", [&] { return m_client->Get("/rules/import_pack"); }, 405,
            R"({"success": false, "error": "Method not allowed"})"},
        {"other field", [&] { return upload("file", pack); }, 400,
            R"({"success": false, "error": "No pack file uploaded"})"},
        {"empty file", [&] { return upload("pack", ""); }, 400,
            R"({"success": false, "error": "Not a Tarnwick rules pack"})"},
        {"damaged, in German", [&] { return upload("pack", pack.substr(0, pack.size() - 5), "de"); }, 400,
            R"({"success": false, "error": "Ung\u00fcltiges oder besch\u00e4digtes Regelpaket"})"},
        {"not an archive inside", [&] { return upload("pack", seal("not a zip", m_settings)); }, 400,
            R"({"success": false, "error": "Invalid or corrupt rules pack"})"},
        {"junk inside", [&] { return upload("pack", seal(std::string(300000, '\x9c'), m_settings)); }, 400,
            R"({"success": false, "error": "Invalid or corrupt rules pack"})"},
        {"a picture too much work to show", [&] { return upload("pack", pack_of(json(R"({"version": 1, "images": [{"id": ")"
                                 + testing::PICTURE_ID + R"(", "file": "files/images/a.gif"}]})"),
                                 {{"files/images/a.gif", testing::pixel_frames_on_a_big_canvas()}})); },
            400, R"({"success": false, "error": "This animation is too much work to show: 1000 frames of 4096 x 4096 )"
                 R"(pixels are more than 67108864 pixels in all."})"},
        {"NaN inside", [&] { return upload("pack", pack_of_text(R"({"version": 1, "rules": [{"id": ")"
                                 + testing::RULE_ID + R"(", "name": "R", "actions": [{"value": NaN}]}]})")); },
            400, R"({"success": false, "error": "Invalid or corrupt rules pack"})"},
        {"first upload", [&] { return upload("pack", pack); }, 200,
            R"({"success": true, "data": {"states_added": 0, "states_skipped": 0, "audio_added": 0, )"
            R"("audio_skipped": 0, "images_added": 0, "images_skipped": 0, "rules_added": 1, "rules_skipped": 0}})"},
        {"second upload", [&] { return upload("pack", pack); }, 200,
            R"({"success": true, "data": {"states_added": 0, "states_skipped": 0, "audio_added": 0, )"
            R"("audio_skipped": 0, "images_added": 0, "images_skipped": 0, "rules_added": 0, "rules_skipped": 1}})"},
    };
    for (const auto& c : cases) {
        const auto reply = c.send();
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_EQ(reply->body, c.body) << c.what;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << c.what;
    }
}

TEST_F(PackViewsTest, a_failure_of_the_hub_itself_is_an_import_failure)
{
    // The media folder cannot be made: a file stands in its way.
    write_file(m_dir / "blocked", "a file");
    // A directory cannot be created below a regular file, so storing the sound fails although the
    // pack itself is well formed. That is why 500 is expected here and not the 400 of a bad pack.
    data::set_media_root(m_dir / "blocked" / "media");
    const Value manifest = json(R"({"version": 1, "audio": [{"id": ")" + testing::SOUND_ID
        + R"(", "file": "files/audio/a.wav"}]})");
    const auto reply = upload("pack", pack_of(manifest, {{"files/audio/a.wav", "RIFF"}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, R"({"success": false, "error": "Import failed"})");
    EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{});
}

TEST_F(PackViewsTest, upload_without_the_forgery_token_is_refused_before_the_view)
{
    // Sent without post_headers, so the token is absent. The 403 is a status that no case of the
    // envelope test gets from the view.
    const httplib::MultipartFormDataItems items{{"pack", pack_of(json(R"({"version": 1})")), "p.twpack", ""}};
    const auto reply = m_client->Post("/rules/import_pack", items);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
}

} // namespace
} // namespace corvanta::views
