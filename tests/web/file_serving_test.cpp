// Static files and uploaded media over real sockets: content types, the
// folder order of static files, traversal refused with 400, folders and
// missing files 404, and 304 for a cached copy; then the helpers' tables.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "web/file_serving.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;
namespace fs = std::filesystem;

namespace {

// Fixture for the tests over real sockets. GoogleTest builds a new object for each test, so the
// folders, the port and the host are not shared between tests. m_host is declared after m_rig and
// is therefore destroyed first, while the rig whose config it was built from still exists.
class Files : public ::testing::Test {
protected:
    support::WebRig m_rig;
    std::unique_ptr<web::WebHost> m_host;

    void SetUp() override
    {
        // The same relative name gets a different text in two folders, so the body of an answer
        // tells which folder it came from.
        support::write_file(m_rig.assets_images / "icons" / "sun.png", "shipped sun");
        support::write_file(m_rig.app_static / "icons" / "sun.png", "application sun");
        support::write_file(m_rig.app_static / "js" / "app.js", "let a = 1;");
        support::write_file(m_rig.app_static / "js" / "app.js.gz", "zipped");
        support::write_file(m_rig.app_static / "blob.img", "raw");
        support::write_file(m_rig.media / "images" / "a b.png", "picture");
        support::write_file(m_rig.media / "audio" / "x.wav", "RIFF");
        support::write_file(m_rig.root / "data" / "db.sqlite3", "the database");
        support::write_file(m_rig.root / "outside.txt", "outside");
        // The link's target really exists, so the 400 expected for it cannot be mistaken for a
        // file that was not found.
        fs::create_symlink(m_rig.root / "outside.txt", m_rig.media / "link.txt");
        m_host = std::make_unique<web::WebHost>(m_rig.config());
        m_host->start();
    }

    // Each line in extra_headers must bring its own CRLF, since the text is put between the Host
    // and Connection lines as it is. The target is not encoded either, so a case can send "%2e%2e"
    // or ".." exactly as written.
    std::string get(const std::string& target, const std::string& extra_headers = "")
    {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers
            + "Connection: close\r\n\r\n";
        return support::raw_exchange(m_host->port(), request);
    }
};

// Looks for the name right after a line break, so it matches at the start of a line and in the
// given letter case. A missing field and one with an empty value both give "".
std::string header(const std::string& response, const std::string& name)
{
    const auto at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // The 4 counts CR, LF, the colon and the blank. For "Content-Type", 12 characters long, the
    // value starts 16 characters after `at`.
    const auto start = at + name.size() + 4;
    return response.substr(start, response.find("\r\n", start) - start);
}

} // namespace

TEST_F(Files, files_are_served_with_their_types)
{
    struct Case {
        std::string target;
        int status;
        std::string body;
        std::string type;
        std::string encoding;
    };
    // For "app.js.gz" the type is that of the name without ".gz", and the compression shows up as
    // the encoding. ".img" has no known type and falls back to application/octet-stream. An empty
    // encoding means that the header is absent.
    const Case cases[] = {
        {"/static/icons/sun.png", 200, "shipped sun", "image/png", ""}, // the shipped folder comes first
        {"/static/js/app.js", 200, "let a = 1;", "text/javascript", ""},
        {"/static/js/app.js.gz", 200, "zipped", "text/javascript", "gzip"},
        {"/static/blob.img", 200, "raw", "application/octet-stream", ""},
        {"/media/images/a%20b.png", 200, "picture", "image/png", ""},
        {"/media/audio/x.wav", 200, "RIFF", "audio/x-wav", ""},
        {"/media/audio//x.wav", 200, "RIFF", "audio/x-wav", ""},
        {"/media/audio/./x.wav", 200, "RIFF", "audio/x-wav", ""},
    };
    for (const auto& c : cases) {
        const auto response = get(c.target);
        EXPECT_EQ(support::raw_status(response), c.status) << c.target;
        EXPECT_EQ(support::raw_body(response), c.body) << c.target;
        EXPECT_EQ(header(response, "Content-Type"), c.type) << c.target;
        EXPECT_EQ(header(response, "Content-Encoding"), c.encoding) << c.target;
        EXPECT_FALSE(header(response, "Last-Modified").empty()) << c.target;
    }
}

TEST_F(Files, nothing_outside_the_folders_is_ever_read)
{
    struct Case {
        std::string target;
        int status;
    };
    // The encoded spellings "%2e%2e" and "%2f" must give the same 400 as the plain ones, which
    // holds only if the path is judged after decoding. The last case shows that ".." itself is no
    // reason to refuse: what counts is where the path ends up.
    const Case cases[] = {
        {"/media/../db.sqlite3", 400},
        {"/media/%2e%2e/db.sqlite3", 400},
        {"/media/images/../../db.sqlite3", 400},
        {"/media/..%2fdb.sqlite3", 400},
        {"/media/images/%00.png", 400},
        {"/media/link.txt", 400}, // a link that leads out of the folder
        {"/static/../../outside.txt", 400},
        {"/static/%2e%2e/%2e%2e/%2e%2e/outside.txt", 400},
        {"/media/", 404}, // folders are never listed
        {"/media/images", 404},
        {"/media/images/", 404},
        {"/media/nothing.png", 404},
        {"/static/", 404},
        {"/static/nothing.css", 404},
        {"/media/images/../images/a%20b.png", 200}, // stays inside
    };
    for (const auto& c : cases) {
        const auto response = get(c.target);
        EXPECT_EQ(support::raw_status(response), c.status) << c.target;
        const auto body = support::raw_body(response);
        // Checked apart from the status, so that an error answer carrying the content of a file
        // would fail too. "outside" is also part of a file name, so an error page that repeats the
        // path fails as well.
        EXPECT_EQ(body.find("the database"), std::string::npos) << c.target;
        EXPECT_EQ(body.find("outside"), std::string::npos) << c.target;
    }
}

TEST_F(Files, a_cached_copy_is_confirmed_with_304)
{
    const auto file = m_rig.media / "audio" / "x.wav";
    const std::time_t stamp = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT
    utimbuf times{stamp, stamp};
    // Sets the time after the host has started, so the answers must follow the file's present
    // time. The stamp is a whole second because HTTP dates carry no fractions.
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    const auto modified = web::http_date(std::chrono::system_clock::from_time_t(stamp));
    EXPECT_EQ(modified, "Tue, 14 Nov 2023 22:13:20 GMT");

    struct Case {
        std::string since;
        int status;
    };
    // One second later still gives 304 and one second earlier gives 200, so the dates are compared
    // by order and not for equality. The third and fourth cases name the same second in the two
    // older HTTP date forms. A date that cannot be parsed counts as no condition, and the file is
    // sent.
    const Case cases[] = {
        {modified, 304},
        {"Tue, 14 Nov 2023 22:13:21 GMT", 304},
        {"Tuesday, 14-Nov-23 22:13:20 GMT", 304},
        {"Tue Nov 14 22:13:20 2023", 304},
        {"Tue, 14 Nov 2023 22:13:19 GMT", 200},
        {"yesterday", 200},
    };
    for (const auto& c : cases) {
        const auto response = get("/media/audio/x.wav", "If-Modified-Since: " + c.since + "\r\n");
        EXPECT_EQ(support::raw_status(response), c.status) << c.since;
        EXPECT_EQ(support::raw_body(response), c.status == 304 ? "" : "RIFF") << c.since;
    }
    EXPECT_EQ(header(get("/media/audio/x.wav"), "Last-Modified"), modified);
}

TEST_F(Files, a_range_request_gets_the_whole_file)
{
    // Bytes 1-2 would be "IF" with status 206. The header is ignored instead, which HTTP allows.
    const auto response = get("/media/audio/x.wav", "Range: bytes=1-2\r\n");
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_EQ(support::raw_body(response), "RIFF");
}

TEST(FileHelpers, guessed_types)
{
    struct Case {
        const char* name;
        const char* type; // "" when unknown
        const char* encoding;
    };
    // "a.tar.xz" has a known encoding but no known type, so the two are found independently. A
    // leading dot, as in ".hidden", does not start an extension.
    const Case cases[] = {
        {"a.png", "image/png", ""},
        {"A.PNG", "image/png", ""},
        {"a.jpeg", "image/jpeg", ""},
        {"a.css", "text/css", ""},
        {"a.html", "text/html", ""},
        {"a.svg", "image/svg+xml", ""},
        {"a.mp3", "audio/mpeg", ""},
        {"a.json.gz", "application/json", "gzip"},
        {"a.tar.xz", "", "xz"},
        {"a.img", "", ""},
        {".hidden", "", ""},
        {"noext", "", ""},
    };
    for (const auto& c : cases) {
        const auto guessed = web::guess_type(c.name);
        EXPECT_EQ(guessed.type.value_or(""), c.type) << c.name;
        EXPECT_EQ(guessed.encoding.value_or(""), c.encoding) << c.name;
    }
}

TEST(FileHelpers, safe_join_stays_inside)
{
    const auto root = support::make_temp_dir("corvanta-join-");
    struct Case {
        std::string relative;
        std::optional<std::string> joined; // relative to root
    };
    // A leading slash does not make the path absolute; it still starts at the root. "a/../../b"
    // goes down one folder and up two, so it leaves the root and gives no path. The NUL case
    // passes its length of 3, because a plain literal would end at the NUL and test just "a".
    const Case cases[] = {
        {"a/b.png", "a/b.png"},
        {"/a//b.png", "a/b.png"},
        {"./a/./b.png", "a/b.png"},
        {"a/../b.png", "b.png"},
        {"", "."},
        {"..", std::nullopt},
        {"a/../../b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto joined = web::safe_join(root, c.relative);
        if (!c.joined) {
            EXPECT_FALSE(joined) << c.relative;
            continue;
        }
        // ASSERT leaves the test here, so the next line does not dereference an empty optional.
        ASSERT_TRUE(joined) << c.relative;
        // Both sides are brought to a normal form relative to the root, so a different spelling of
        // the same path does not count as a difference. The empty input stands for the root
        // itself, ".".
        EXPECT_EQ(fs::relative(*joined, root).lexically_normal(), fs::path(*c.joined).lexically_normal()) << c.relative;
    }
    fs::remove_all(root);
}
