// The media library routes over a real listener on 127.0.0.1: the pages,
// uploads (name, content and size checks, sound conversion), the JSON lists,
// deleting, the metadata edit and the usage lookup.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>

#include "data/keypad_sticker_records.h"
#include "fakes/fake_process_runner.h"
#include "loopback_host.h"
#include "media/audio_duration.h"
#include "support/gif_writer.h"
#include "support/jpeg_writer.h"
#include "support/log_capture.h"
#include "support/picture_samples.h"
#include "views/media_views.h"
#include "views_fixture.h"
#include "web/csrf.h"
#include "web/web_host.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::Value;
using testing::PICTURE_ID;
using testing::SOUND_ID;
using testing::STATE_ID;

// A 16-bit PCM wave file of `frames` silent mono frames.
std::string wave(std::uint32_t rate, std::uint32_t frames)
{
    // RIFF numbers are little-endian: 48000 is 0xBB80 and becomes the bytes 80 BB 00 00. Building
    // the string from a list of characters keeps the zero bytes, at which a C string would end.
    const auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    // A mono 16-bit frame takes two bytes, which also gives the rate * 2 bytes per second and the
    // block size of 2 in the header. The RIFF size leaves out its own first 8 bytes: 4800 frames
    // make 9600 data bytes, a size field of 9636 and a file of 9644 bytes.
    const std::uint32_t data_size = frames * 2;
    return "RIFF" + u32(36 + data_size) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2)
        + u16(16) + "data" + u32(data_size) + std::string(data_size, '\0');
}

// Reads the sample rate from the fixed offset 24, where wave() puts it, and gives 0 for input too
// short to hold it. It does not search for chunks, so it fits only files whose fmt chunk directly
// follows the WAVE mark.
std::uint32_t wave_rate(const std::string& bytes)
{
    // Each byte passes through uint8_t first. Where char is signed, the 0xBB of 48000 would
    // otherwise turn negative and its sign bits would spoil the higher bytes of the result.
    return bytes.size() < 28 ? 0
                             : std::uint32_t(std::uint8_t(bytes[24])) | std::uint32_t(std::uint8_t(bytes[25])) << 8
            | std::uint32_t(std::uint8_t(bytes[26])) << 16 | std::uint32_t(std::uint8_t(bytes[27])) << 24;
}

const std::string PNG = testing::RED_PIXEL_PNG;
const std::string GIF = testing::RED_PIXEL_GIF;
const std::string JPEG = testing::RED_PIXEL_JPEG;
// A tenth of a second, already in the form in which sounds are stored, so the upload tests can
// expect these exact bytes back from the media folder.
const std::string WAVE_48K = wave(48000, 4800);

// 20 one-pixel frames on a 2048 x 2048 canvas: a small file, yet 80
// megapixels to compose and fit, beyond the pictures' work limit.
std::string heavy_gif()
{
    // Each image covers the single pixel (n, n), but the work is counted by the whole canvas: 20 x
    // 2048 x 2048 is 83886080 pixels, and the limit of 67108864 equals 16 such frames. With 16
    // frames or fewer this sample would no longer exceed it.
    std::vector<testing::GifImage> images;
    for (int n = 0; n < 20; ++n)
        images.push_back({n, n, 1, 1, {1}, testing::GifControl{}});
    return testing::gif_file(2048, 2048, {{0, 0, 0}, {255, 0, 0}}, images);
}
// Given to the views as max_upload_bytes. A file of exactly 65536 bytes is still taken, so the
// limit is inclusive. Samples that should be refused for another reason must stay below it, or the
// reply would be 413 instead of 400.
constexpr std::size_t LIMIT = 64 * 1024;

// One file part of a multipart form. The content is raw bytes and may hold zeros, so build it from
// sized strings.
struct Upload {
    std::string filename;
    std::string content;
};

// Runs the media views in a real host and talks to them through an HTTP client, while tests also
// read and write the records and files directly. Records, media folder and log capture last for
// one test; the host can be replaced within it.
class MediaViewsTest : public testing::ViewsTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because start_host() uses its m_media and m_dir. The log is
        // attached before the host starts, so that nothing the views log is missed.
        testing::ViewsTest::SetUp();
        media::install_duration_reader();
        m_log = testing::LogCapture::attach("app");
        start_host({});
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the client goes before the host it talks to, and the host
        // before the log capture and the folders its views use.
        m_client.reset();
        m_host.reset();
        m_log->detach("app");
        testing::ViewsTest::TearDown();
    }

    // Starts the host, or replaces a running one, with the given sound conversion options. SetUp
    // passes the defaults; a test that needs other options calls this again and keeps its records,
    // files and token, but must not hold on to the old client.
    void start_host(audio::NormalizeOptions audio_options)
    {
        m_client.reset();
        m_host.reset();
        // The views start out empty because media_views() needs the settings of this same
        // configuration, with the media root already filled in.
        auto config = testing::loopback_host_config(m_media, {});
        config.views = media_views(config.settings,
            MediaViewConfig{.renderer = nullptr, .audio = std::move(audio_options), .temp_dir = m_dir / "temp", .max_upload_bytes = LIMIT});
        m_host = std::make_unique<web::WebHost>(std::move(config));
        m_host->start();
        // The configuration asks for port 0, so the real port is known only once start() has
        // returned.
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_host->port());
        m_client->set_read_timeout(60, 0);
    }

    // Adds the forgery token both as a cookie and as a header; a post with neither is answered
    // with 403. The entries in extra are kept, since emplace on these headers adds and does not
    // replace.
    httplib::Headers csrf_headers(httplib::Headers extra = {}) const
    {
        extra.emplace("Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token);
        extra.emplace("X-CSRFToken", m_token);
        return extra;
    }
    // Marks the request as coming from a script, which gets JSON where a form gets a redirect. The
    // value is compared with its case: the_reply_kind_follows_the_caller sends it in lower case
    // and is treated as a form.
    static httplib::Headers json_caller() { return {{"X-Requested-With", "XMLHttpRequest"}}; }

    // Sends all files in the given order as parts with the same field name, "file". Their declared
    // type is the neutral application/octet-stream, so a file is accepted on its name and content
    // and not on what the sender claims. By default the caller counts as a script.
    httplib::Result upload(const std::string& path, const std::vector<Upload>& files, httplib::Headers headers = json_caller())
    {
        httplib::MultipartFormDataItems items;
        for (const auto& file : files)
            items.push_back({"file", file.content, file.filename, "application/octet-stream"});
        return m_client->Post(path.c_str(), csrf_headers(std::move(headers)), items);
    }
    // Sends the body as it is, so tests can post broken JSON and invalid UTF-8.
    httplib::Result post_json(const std::string& path, const std::string& body)
    {
        return m_client->Post(path.c_str(), csrf_headers(), body, "application/json");
    }

    // Collects what is logged under "app", for the tests that check the message about a failed
    // conversion.
    std::shared_ptr<testing::LogCapture> m_log;
    std::unique_ptr<web::WebHost> m_host;
    std::unique_ptr<httplib::Client> m_client;
    // Made once for each test and independent of the host, so it outlives a call of start_host().
    std::string m_token = web::mint_csrf_token();
};

TEST_F(MediaViewsTest, uploads_are_taken_by_extension_content_and_size)
{
    // One upload and its outcome. Either error is filled, or name and stored_ext are; the loop
    // picks its checks by status alone.
    struct Case {
        std::string path;
        Upload file;
        int status;
        std::string error;      // of a refusal
        std::string name;       // of the stored record
        std::string stored_ext; // of its stored file
    };
    const std::vector<Case> cases{
        {"/image_files", {"Sunset.PNG", PNG}, 200, "", "Sunset", ".png"},
        {"/image_files", {"photo.img", GIF}, 200, "", "photo", ".img"},
        {"/image_files", {"scan.jpeg", JPEG}, 200, "", "scan", ".jpeg"},
        // A known picture format under another picture extension: decoders read the content.
        {"/image_files", {"wrong.gif", PNG}, 200, "", "wrong", ".gif"},
        {"/image_files", {"chime.webp", PNG}, 400, "Invalid file type.", "", ""},
        {"/image_files", {".png", PNG}, 400, "Invalid file type.", "", ""},
        // The name alone does not make a picture.
        {"/image_files", {"page.png", "<html><script>alert(1)</script></html>"}, 400, "Invalid file type.", "", ""},
        {"/image_files", {"icon.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}, 400, "Invalid file type.", "", ""},
        {"/image_files", {"empty.png", ""}, 400, "Invalid file type.", "", ""},
        // Starts like a picture, but the decoder refuses it.
        {"/image_files", {"crash.jpg", testing::OVERFULL_HUFFMAN_JPEG}, 400, "Invalid file type.", "", ""},
        {"/image_files", {"huge.png", testing::HUGE_PNG}, 400, "Invalid file type.", "", ""},
        {"/image_files", {"header.gif", "GIF89a" + std::string(24, '\0')}, 400, "Invalid file type.", "", ""},
        {"/image_files", {"heavy.gif", heavy_gif()}, 400,
            "This animation is too much work to show: 20 frames of 2048 x 2048 pixels are more than 67108864 pixels "
            "in all.",
            "", ""},
        {"/image_files", {"passes.jpg", testing::jpeg_of(16, 16, 1, 2, 3, testing::JpegScans::OnePerCoefficient)}, 400,
            "This picture is too much work to show: it is stored in 190 scans, more than 100.", "", ""},
        {"/image_files", {"huge.png", PNG + std::string(LIMIT, 'x')}, 413, "File is too large.", "", ""},
        {"/image_files", {"limit.png", PNG + std::string(LIMIT - PNG.size(), 'x')}, 200, "", "limit", ".png"},
        {"/audio_files", {"Chime.WAV", WAVE_48K}, 200, "", "Chime", ".wav"},
        {"/audio_files", {"ring.tone.wav", WAVE_48K}, 200, "", "ring.tone", ".wav"},
        {"/audio_files", {"notes.txt", "hello"}, 400, "Invalid file type.", "", ""},
        // Text the converter would read as a playlist of other files never reaches it.
        {"/audio_files", {"list.mp3", "#EXTM3U\nfile:///etc/passwd\n"}, 400, "Invalid file type.", "", ""},
        {"/audio_files", {"big.wav", wave(48000, LIMIT)}, 413, "File is too large.", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.file.filename);
        // Both tables are counted together, so a refused file that was stored as the other kind
        // would show too. The count is taken anew in each round because accepted files stay for
        // the rest of the loop.
        const auto before = data::AudioFile::all().size() + data::ImageFile::all().size();
        auto reply = upload(c.path, {c.file});
        // The result is empty when no reply came at all, and reading it then would be undefined.
        // An ASSERT ends the test here, where an EXPECT would go on.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        const Value body = json(reply->body);
        const auto after = data::AudioFile::all().size() + data::ImageFile::all().size();
        if (c.status != 200) {
            // The whole body is compared, so a refusal carries the error text and nothing else.
            EXPECT_EQ(body, (Value{{"success", false}, {"error", c.error}}));
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(body["data"]["files"].size(), 1u);
        const Value row = body["data"]["files"][0];
        // The stored file is named after the new record's id, not after the upload: "Sunset.PNG"
        // becomes images/, the id and ".png". Only the extension is taken over, in lower case, and
        // the record's name is what stood before the last dot, as in "ring.tone".
        const std::string id = row["id"];
        EXPECT_EQ(row["name"], c.name);
        const bool sound = c.path == "/audio_files";
        EXPECT_EQ(row["delete_url"], c.path + "/" + id + "/delete");
        const std::string file = sound ? data::AudioFile::find(id)->file : data::ImageFile::find(id)->file;
        EXPECT_EQ(file, (sound ? "audio/" : "images/") + id + c.stored_ext);
        // Stored bytes equal the sent ones, even the padding after the picture in limit.png. For
        // the sounds it shows that a wave already in the standard form is not converted again.
        EXPECT_EQ(read_file(m_media / file), c.file.content);
        EXPECT_EQ(after, before + 1);
    }
}

TEST_F(MediaViewsTest, sounds_are_converted_to_the_standard_wave_form)
{
    // A wave at another rate under an .mp3 name: the converter reads the content.
    auto reply = upload("/audio_files", {{"doorbell.mp3", wave(22050, 22050)}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const Value row = json(reply->body)["data"]["files"][0];
    // The name still comes from the upload, without its extension. The duration is that of the
    // converted file: 22050 frames at 22050 a second are one second, and the change of rate must
    // not alter it.
    EXPECT_EQ(row["name"], "doorbell");
    EXPECT_EQ(row["duration"], "1.00 sec");
    const auto record = data::AudioFile::find(row["id"].get<std::string>());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->file, "audio/" + record->id + ".wav");
    // The sample went in at 22050, so 48000 in the stored header proves that a conversion took
    // place and that its result, not the upload, was kept.
    EXPECT_EQ(wave_rate(read_file(record->file_path())), 48000u);
    // A file that only starts like a sound is refused by the converter itself.
    auto broken = upload("/audio_files", {{"broken.ogg", "OggS" + std::string(64, '\x07')}});
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
    // Only the start of the message is checked, as the rest is the converter's own wording. The
    // count after it shows that the failed sound left no record beside the doorbell.
    EXPECT_TRUE(m_log->contains("Audio upload normalization failed for 'broken.ogg': "));
    EXPECT_EQ(data::AudioFile::all().size(), 1u);
    // The converter's temporary files are gone; the folder stays.
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "temp"));
    EXPECT_TRUE(files_below(m_dir / "temp").empty());
}

TEST_F(MediaViewsTest, a_sound_the_converter_refuses_is_an_invalid_type_and_is_logged)
{
    // Answers each run with exit code 1 and an error text, so no real converter is needed and the
    // logged reason is known word for word.
    auto runner = std::make_shared<testing::FakeProcessRunner>(
        [](const std::vector<std::string>&) { return platform::ProcessResult{1, "", "Invalid data found", false}; });
    start_host({.ffmpeg_path = "ffmpeg", .runner = runner});
    // The order matters: the good file comes first and is stored before the second, at 8000 frames
    // a second, needs the converter and fails. The reply is then 400 for the whole request,
    // although one file was taken.
    auto reply = upload("/audio_files", {{"Chime.WAV", WAVE_48K}, {"bad.mp3", wave(8000, 80)}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(json(reply->body)["error"], "Invalid file type.");
    EXPECT_TRUE(m_log->contains("Audio upload normalization failed for 'bad.mp3': Invalid data found"));
    // The compliant first file needed no conversion and stays stored.
    ASSERT_EQ(data::AudioFile::all().size(), 1u);
    EXPECT_EQ(data::AudioFile::all()[0].name, "Chime");
}

TEST_F(MediaViewsTest, several_files_keep_their_order_and_stop_at_the_first_refusal)
{
    // Sent as b, then a, so a reply sorted by name would fail the checks below.
    auto reply = upload("/image_files", {{"b.png", PNG}, {"a.gif", GIF}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    const Value files = json(reply->body)["data"]["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "b");
    EXPECT_EQ(files[1]["name"], "a");
    EXPECT_FALSE(files[0].contains("duration"));

    // Files are handled one after the other without undoing earlier ones: c and d are stored,
    // notes.txt is refused, and e is never reached.
    reply = upload("/image_files", {{"c.png", PNG}, {"d.jpg", JPEG}, {"notes.txt", "x"}, {"e.png", PNG}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    std::vector<std::string> names;
    for (const auto& record : data::ImageFile::all())
        names.push_back(record.name);
    // Sorted so that the check does not depend on the order in which all() returns records. The a
    // and b of the first upload are still there.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(MediaViewsTest, the_reply_kind_follows_the_caller)
{
    // One way of calling and the kind of reply it gets: a redirect, the library page or, when
    // location is empty and page is false, JSON.
    struct Case {
        std::string name;
        httplib::Headers headers;
        std::vector<Upload> files;
        int status;
        std::string location; // of a redirect
        bool page;            // the library page again
    };
    const std::vector<Case> cases{
        {"browser form", {{"Accept", "text/html"}}, {{"a.png", PNG}}, 302, "/image_files", false},
        {"json in accept list", {{"Accept", "text/html, application/json"}}, {{"a.png", PNG}}, 200, "", false},
        {"browser form, refused file", {{"Accept", "text/html"}}, {{"a.txt", "x"}}, 200, "", true},
        {"no file part, script", json_caller(), {}, 200, "", true},
        {"no file part, form", {}, {}, 200, "", true},
        {"other requested-with", {{"X-Requested-With", "xmlhttprequest"}}, {{"a.png", PNG}}, 302, "/image_files", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without files the form still needs some part to be a valid multipart body, so it carries
        // a "note" field that is not a file. Such a post gets the page again even when a script
        // sent it.
        httplib::Result reply = c.files.empty()
            ? m_client->Post("/image_files", csrf_headers(c.headers), httplib::MultipartFormDataItems{{"note", "x", "", ""}})
            : upload("/image_files", c.files, c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // A missing header reads as an empty string, so this also checks that replies with status
        // 200 name no location.
        EXPECT_EQ(reply->get_header_value("Location"), c.location);
        EXPECT_EQ(reply->body.find("id=\"library-data\"") != std::string::npos, c.page);
    }
    // The page's form without its script: the token comes as a form field.
    const httplib::Headers cookie_only{{"Cookie", std::string(web::CSRF_COOKIE_NAME) + "=" + m_token}};
    // A plain form cannot set the X-CSRFToken header, so the same token as in the cookie travels
    // in a hidden field of the body.
    httplib::MultipartFormDataItems form{{"csrfmiddlewaretoken", m_token, "", ""}, {"file", PNG, "form.png", "image/png"}};
    auto posted = m_client->Post("/image_files", cookie_only, form);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 302);
    // Without the forgery token nothing is taken.
    const auto stored = data::ImageFile::all().size();
    httplib::MultipartFormDataItems items{{"file", PNG, "x.png", "image/png"}};
    auto refused = m_client->Post("/image_files", json_caller(), items);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The status alone would not show whether the file was stored before the refusal, so the
    // records are counted as well.
    EXPECT_EQ(data::ImageFile::all().size(), stored);
}

TEST_F(MediaViewsTest, pages_hand_the_script_its_routes_and_files)
{
    data::AudioFile imported;
    // The name tries to close the script block in which the page embeds its data. It is saved
    // directly as a record, as an upload would take the name from a file name.
    imported.name = "Rain </script><b>";
    // This field feeds the page's "installed" list. The picture below leaves it unset, which is
    // why the picture page expects an empty list.
    imported.system_asset_name = "Rain.mp3";
    imported.store_file(WAVE_48K, "rain.wav");
    imported.save();
    data::ImageFile picture = save_media<data::ImageFile>(PICTURE_ID, "Sun", PNG, "sun.png");

    struct Case {
        std::string path;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases{
        {"/audio_files", {R"("catalog_url": "/api/asset_catalog/audio")", R"("import_url": "/api/asset_catalog/audio/import")",
                             R"("metadata_url": "/audio_files/metadata")", R"("installed": ["Rain.mp3"])",
                             R"("media_type": "audio")", "Rain \\u003c/script\\u003e\\u003cb\\u003e",
                             "accept=\".wav"}},
        {"/image_files", {R"("catalog_url": "/api/asset_catalog/images")", R"("import_url": "/api/asset_catalog/images/import")",
                             R"("metadata_url": "/image_files/metadata")", R"("installed": [])", R"("media_type": "image")",
                             "\"delete_url\": \"/image_files/" + PICTURE_ID + "/delete\"", "accept=\".gif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = m_client->Get(c.path.c_str());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        for (const auto& part : c.parts)
            EXPECT_NE(reply->body.find(part), std::string::npos) << part;
        // Searches the whole page, so the name must not appear raw in the markup around the script
        // either.
        EXPECT_EQ(reply->body.find("</script><b>"), std::string::npos);
    }
    // The page and its script texts in the request's language.
    auto german = m_client->Get("/image_files", {{"Accept-Language", "de"}});
    ASSERT_TRUE(german);
    // Covers both places where text is translated: the markup itself, and the table that hands the
    // script each English text with its translation.
    for (const std::string part : {">Hochladen<", "\"Select files first.\": \"Wählen Sie zuerst Dateien aus.\"",
             ">Katalog durchsuchen<"})
        EXPECT_NE(german->body.find(part), std::string::npos) << part;
}

TEST_F(MediaViewsTest, json_lists_are_bare_arrays_newest_first)
{
    auto older = save_media<data::AudioFile>(SOUND_ID, "Older", WAVE_48K, "older.wav");
    auto newer = save_media<data::AudioFile>("5a1b2c3d-0000-4000-8000-000000000010", "Newer", "", "newer.wav");
    // Set far back and saved again, so that the order does not hang on two saves made within the
    // same moment. The newest-first list must now begin with the record saved second.
    older.created_at = util::Timestamp::parse_iso("2001-01-01T00:00:00+00:00");
    older.save();
    save_media<data::ImageFile>(PICTURE_ID, "Sun", PNG, "sun.png");

    auto reply = m_client->Get("/audio_files/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Value sounds = json(reply->body);
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_EQ(sounds[0]["name"], "Newer");
    // This sound was stored with no content, so its length cannot be read; the row then has an
    // empty text and the request still succeeds. The other has 4800 frames at 48000 a second,
    // hence 0.10 sec.
    EXPECT_EQ(sounds[0]["duration"], "");
    EXPECT_EQ(sounds[1]["name"], "Older");
    EXPECT_EQ(sounds[1]["duration"], "0.10 sec");
    EXPECT_FALSE(sounds[0].contains("delete_url"));

    // The list answers a POST as well as a GET, but the POST needs the forgery token.
    const Value pictures = json(m_client->Post("/image_files/json", csrf_headers(), "", "text/plain")->body);
    ASSERT_EQ(pictures.size(), 1u);
    // Compared as a whole, so a key added to or dropped from the row must be changed here too.
    EXPECT_EQ(pictures[0],
        (Value{{"id", PICTURE_ID}, {"name", "Sun"}, {"url", "/media/images/" + PICTURE_ID + ".png"}, {"category", ""},
            {"tags", Value::array()}, {"catalog_filename", ""}}));
}

TEST_F(MediaViewsTest, delete_removes_only_on_post_and_always_redirects)
{
    save_media<data::ImageFile>(PICTURE_ID, "Sun", PNG, "sun.png");
    save_media<data::AudioFile>(SOUND_ID, "Bell", WAVE_48K, "bell.wav");
    // One request and which of the two records must be left after it. The cases share their
    // records and run in order, so those that delete come last.
    struct Case {
        std::string method;
        std::string path;
        int status;
        bool picture_left;
        bool sound_left;
    };
    const std::string missing = "5a1b2c3d-0000-4000-8000-0000000000ff";
    const std::vector<Case> cases{
        {"GET", "/image_files/" + PICTURE_ID + "/delete", 302, true, true},
        {"POST", "/image_files/" + SOUND_ID + "/delete", 404, true, true},
        {"GET", "/image_files/" + missing + "/delete", 404, true, true},
        {"POST", "/audio_files/5A1B2C3D-0000-4000-8000-000000000001/delete", 404, true, true},
        {"POST", "/image_files/" + PICTURE_ID + "/delete", 302, false, true},
        {"POST", "/audio_files/" + SOUND_ID + "/delete", 302, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto reply = c.method == "GET" ? m_client->Get(c.path.c_str()) : m_client->Post(c.path.c_str(), csrf_headers(), "", "text/plain");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.status == 302) {
            // A known id leads back to the library of its own kind, also on a GET that deleted
            // nothing. An unknown id, or one that belongs to the other kind, is a 404 without a
            // redirect.
            EXPECT_EQ(reply->get_header_value("Location"), c.path.starts_with("/image") ? "/image_files" : "/audio_files");
        }
        // Both records are looked up after each request, so deleting through the wrong route would
        // be noticed.
        EXPECT_EQ(data::ImageFile::exists(PICTURE_ID), c.picture_left);
        EXPECT_EQ(data::AudioFile::exists(SOUND_ID), c.sound_left);
    }
    // With both records deleted the media folder must hold no file: the delete takes the stored
    // file along with the record.
    EXPECT_EQ(files_below(m_media), std::vector<std::string>{});
}

TEST_F(MediaViewsTest, metadata_edit_refusals_change_nothing)
{
    auto sound = save_media<data::AudioFile>(SOUND_ID, "Bell", WAVE_48K, "bell.wav");
    // An accepted edit without a category clears it, as the next test shows. Finding "Doors" after
    // each request therefore proves that the refusal came before anything was written.
    sound.category = "Doors";
    sound.save();
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // The id with its JSON quotes, to be set into the bodies below. Checks on the fields come even
    // where a value would not be used: two ids never rename, yet a name of 5 is still refused.
    const std::string id = "\"" + SOUND_ID + "\"";
    const std::vector<Case> cases{
        {"{", 400, "Invalid JSON body"},
        {"\xff", 400, "Invalid JSON body"},
        {"{\"ids\": [\"\xff\"]}", 400, "Invalid JSON body"},
        {"[" + id + "]", 400, "Invalid JSON body"},
        {"{}", 400, "ids is required"},
        {R"({"ids": []})", 400, "ids is required"},
        {R"({"ids": null})", 400, "ids is required"},
        {"{\"ids\": " + id + "}", 400, "ids is required"},
        {"{\"ids\": [" + id + ", " + id + "], \"name\": 5}", 400, "Invalid name"},
        {"{\"ids\": [" + id + "], \"category\": null}", 400, "Invalid category"},
        {"{\"ids\": [" + id + "], \"tags\": \"a,b\"}", 400, "Invalid tags"},
        {R"({"ids": ["5a1b2c3d-0000-4000-8000-0000000000ff"]})", 404, "Resource not found"},
        // Ids that are not UUIDs name no file.
        {R"({"ids": ["not-a-uuid", 5, null, {"id": 1}]})", 404, "Resource not found"},
        {R"({"ids": ["../../etc"], "name": "x"})", 404, "Resource not found"},
        // A picture's edit does not reach sounds.
        {"{\"ids\": [" + id + "]}", 404, "Resource not found"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.body);
        // Only the last case goes to the picture route, by its position in the list. New cases for
        // sounds must be added before it.
        const std::string path = i + 1 == cases.size() ? "/image_files/metadata" : "/audio_files/metadata";
        auto reply = post_json(path, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(json(reply->body), (Value{{"success", false}, {"error", c.error}}));
        EXPECT_EQ(data::AudioFile::find(SOUND_ID)->category, "Doors");
    }
    auto get = m_client->Get("/audio_files/metadata");
    ASSERT_TRUE(get);
    // Reading is not offered on this route, and the refusal is JSON like the others.
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(json(get->body)["error"], "Method not allowed");
}

TEST_F(MediaViewsTest, metadata_edits_set_category_tags_and_a_single_name)
{
    const std::string other = "5a1b2c3d-0000-4000-8000-000000000010";
    save_media<data::ImageFile>(PICTURE_ID, "Sun", PNG, "sun.png");
    save_media<data::ImageFile>(other, "Moon", PNG, "moon.png");
    const std::string both = "[\"" + PICTURE_ID + "\", \"" + other + "\"]";
    // An edit and the state expected after it. The cases build on each other: "Porch light", set
    // by the third, is still the name in the fourth and fifth. rows counts the records edited,
    // which can be fewer than the ids sent.
    struct Case {
        std::string body;
        std::string sun_name;
        std::string moon_name;
        std::string category;
        Value tags;
        std::size_t rows;
    };
    // Category and name are trimmed, and a name of blanks only is ignored. Tags are cut to 15
    // characters, so the 20-letter one ends at "o"; its repeat, the empty text and the number 7
    // are dropped, while "Day" and "day" both stay. A category or tag list that is not sent is
    // cleared, not kept.
    const std::vector<Case> cases{
        {"{\"ids\": " + both + ", \"name\": \"Porch\", \"category\": \" Sky \", \"tags\": [\"day\"]}", "Sun", "Moon", "Sky",
            Value{"day"}, 2},
        {"{\"ids\": [\"" + PICTURE_ID + "\"], \"name\": \"   \", \"category\": \"Weather\"}", "Sun", "Moon", "Weather",
            Value::array(), 1},
        {"{\"ids\": [\"" + PICTURE_ID + "\"], \"name\": \" Porch light \", \"tags\": [\"abcdefghijklmnopqrst\", "
         "\"abcdefghijklmnopqrst\", \"\", 7, \"Day\", \"day\"]}",
            "Porch light", "Moon", "", Value{"abcdefghijklmno", "Day", "day"}, 1},
        // Ids that are not UUIDs are skipped; the rest are edited. Two ids sent: no rename.
        {"{\"ids\": [\"" + PICTURE_ID + "\", \"nope\"], \"name\": \"Never\", \"category\": \"Mixed\"}", "Porch light",
            "Moon", "Mixed", Value::array(), 1},
        // Only ids: category and tags are cleared.
        {"{\"ids\": " + both + "}", "Porch light", "Moon", "", Value::array(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = post_json("/image_files/metadata", c.body);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
        const Value files = json(reply->body)["data"]["files"];
        EXPECT_EQ(files.size(), c.rows);
        for (const auto& row : files) {
            EXPECT_EQ(row["category"], c.category);
            EXPECT_EQ(row["tags"], c.tags);
            EXPECT_FALSE(row.contains("delete_url"));
        }
        // Read from the store again, since the reply alone would not show that the edit was saved.
        // The second picture is never sent alone, so it must stay "Moon" throughout.
        const auto sun = data::ImageFile::find(PICTURE_ID);
        EXPECT_EQ(sun->name, c.sun_name);
        EXPECT_EQ(sun->category, c.category);
        EXPECT_EQ(data::ImageFile::find(other)->name, c.moon_name);
    }
}

TEST_F(MediaViewsTest, resource_usage_names_the_users_of_a_file)
{
    save_media<data::AudioFile>(SOUND_ID, "Bell", WAVE_48K, "bell.wav");
    save_media<data::ImageFile>(PICTURE_ID, "Sun", PNG, "sun.png");
    save_state(STATE_ID, "Mode", "int", Value(1));
    std::string upper = SOUND_ID;
    // The cast to unsigned char is required: toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The two rules name the sound under different keys and in different lists, and Alpha writes
    // the id in upper case; both must be found. Zeta is saved first, so the expected order Alpha,
    // Zeta comes from sorting and not from saving.
    const auto zeta = save_rule("Zeta", Value::array(), Value::array({Value{{"type", "play_sound"}, {"audio_id", SOUND_ID}}}));
    const auto alpha = save_rule("Alpha", Value::array(), Value::array(), Value::array({Value{{"sound", upper}}}));
    save_rule("Other", Value::array(), Value::array({Value{{"image_id", PICTURE_ID}}}));

    data::KeypadSticker sticker;
    sticker.name = "Play key";
    sticker.width_mm = data::Decimal2{1100};
    sticker.height_mm = data::Decimal2{1300};
    sticker.save();
    data::KeypadStickerProject sheet;
    sheet.name = "Kitchen";
    // A sticker is used by sheets, not by rules, and the link sits inside the sheet's JSON. The
    // reply still lists the sheet under the key "rules".
    sheet.project_json = Value{{"stickers", Value::array({Value{{"id", "s1"}, {"sticker_id", sticker.id}, {"copies", 1}}})}};
    sheet.save();

    struct Case {
        std::string path;
        int status;
        Value expected;
    };
    const std::string missing = "5a1b2c3d-0000-4000-8000-0000000000ff";
    // A resource without users succeeds with an empty list. An id is looked up only among its own
    // type, so the picture's id under audio is a 404, while an unknown type is a 400 even with an
    // id that exists.
    const std::vector<Case> cases{
        {"audio/" + SOUND_ID, 200,
            Value{{"success", true},
                {"data", Value{{"name", "Bell"}, {"rules", Value::array({Value{{"id", alpha.id}, {"name", "Alpha"}},
                                                                Value{{"id", zeta.id}, {"name", "Zeta"}}})}}}}},
        {"state/" + STATE_ID, 200, Value{{"success", true}, {"data", Value{{"name", "Mode"}, {"rules", Value::array()}}}}},
        {"keypad_sticker/" + sticker.id, 200,
            Value{{"success", true},
                {"data", Value{{"name", "Play key"}, {"rules", Value::array({Value{{"id", sheet.id}, {"name", "Kitchen"}}})}}}}},
        {"keypad_sticker/" + missing, 404, Value{{"success", false}, {"error", "Resource not found"}}},
        {"audio/" + PICTURE_ID, 404, Value{{"success", false}, {"error", "Resource not found"}}},
        {"device/" + SOUND_ID, 400, Value{{"success", false}, {"error", "Invalid resource type"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = m_client->Get(("/api/resource_usage/" + c.path + "/").c_str());
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(json(reply->body), c.expected);
    }
    // Another id form never reaches the view.
    auto upper_path = m_client->Get(("/api/resource_usage/audio/" + upper + "/").c_str());
    ASSERT_TRUE(upper_path);
    // The difference is in where the id stands: upper case inside a rule counts as a use, but in
    // the address it matches no route.
    EXPECT_EQ(upper_path->status, 404);
}

} // namespace
} // namespace corvanta::views
