/*
 * Tries the release check, the installer download and the version comparison against a fake of the
 * maker's site. The fixture points an UpdateSite at that fake and at a folder inside a temporary
 * directory; feed() sets the JSON that check() then reads, while put(), folder() and content()
 * prepare and inspect the installers. The fake counts its requests, which shows whether an
 * installer was fetched again. The version test needs none of this and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cloud/app_update.h"
#include "fakes/fake_maker_site.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using cloud::AppUpdateInfo;
using util::Value;

class AppUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installer folder is only named here, not made: put() makes it, and a test that calls
        // check() alone never has one.
        m_dir = make_temp_dir("corvanta-update-");
        m_site = cloud::UpdateSite{m_fake.base_url(), m_fake.base_url() + "/downloads/latest.json",
            m_dir / "temp_installers"};
        m_log = LogCapture::attach("app");
    }
    void TearDown() override
    {
        m_log->detach("app");
        fs::remove_all(m_dir);
    }

    void feed(const std::string& json) { m_fake.add_file("/downloads/latest.json", json, "application/json"); }
    AppUpdateInfo check() { return cloud::get_app_update_info(m_site); }
    void put(const std::string& name, const std::string& content)
    {
        fs::create_directories(m_site.installers_dir);
        // The stream is a temporary, so the file is written and closed when the statement ends;
        // empty content leaves a file of zero bytes.
        std::ofstream(m_site.installers_dir / name, std::ios::binary) << content;
    }
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_site.installers_dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no particular order, so the names are sorted
        // before tests compare them with a list.
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string content(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t downloads(const std::string& path) const { return m_fake.count("GET", path); }

    fakes::FakeMakerSite m_fake;
    fs::path m_dir;
    cloud::UpdateSite m_site;
    std::shared_ptr<LogCapture> m_log;
};

TEST(VersionTuple, reads_versions_as_the_feed_writes_them)
{
    using V = std::vector<std::int64_t>;
    // Blanks around the text and leading small "v"s are dropped, and an empty part counts as 0, so
    // "1..2" reads as 1, 0, 2. A capital "V" or a suffix such as "-beta" is an error.
    EXPECT_EQ(cloud::version_tuple(" v0.0.31 "), (V{0, 0, 31}));
    EXPECT_EQ(cloud::version_tuple("vv1.2"), (V{1, 2}));
    EXPECT_EQ(cloud::version_tuple("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(cloud::version_tuple(""), (V{0}));
    for (const char* bad : {"V1.2", "1.2a", "1.2-beta", "x"})
        EXPECT_THROW(cloud::version_tuple(bad), std::invalid_argument) << bad;

    const auto newer = [](const char* a, const char* b) {
        return cloud::version_newer(cloud::version_tuple(a), cloud::version_tuple(b));
    };
    EXPECT_TRUE(newer("0.0.31", "0.0.30"));
    EXPECT_TRUE(newer("0.0.30.0", "0.0.30"));
    EXPECT_TRUE(newer("0.1", "0.0.99"));
    EXPECT_FALSE(newer("0.0.30", "0.0.30"));
    EXPECT_FALSE(newer("0.0.29", "0.0.30"));
    EXPECT_FALSE(newer("0.0.30", "0.0.30.0"));
}

TEST_F(AppUpdateTest, the_release_check_reads_the_feed)
{
    // The version loses its blanks but keeps its "v", the address that starts with a slash gets
    // the site in front, and the file name comes from the address because the feed gives none.
    feed(R"({"version": " v0.0.31 ", "url": "/downloads/Tarnwick-Corvanta-0.0.31.exe"})");
    EXPECT_EQ(check(), (AppUpdateInfo{"v0.0.31", m_fake.base_url() + "/downloads/Tarnwick-Corvanta-0.0.31.exe",
                           "Tarnwick-Corvanta-0.0.31.exe", true, true}));

    // The same version as the running program clears the first flag but not the second: the check
    // worked and found nothing newer.
    feed(R"({"version": "0.0.30", "url": "https://cdn.example.org/setup.exe", "filename": " corvanta.exe "})");
    EXPECT_EQ(check(), (AppUpdateInfo{"0.0.30", "https://cdn.example.org/setup.exe", "corvanta.exe", false, true}));

    feed(R"({"version": "0.0.30.0", "url": "installer.exe", "filename": ""})");
    EXPECT_EQ(check(), (AppUpdateInfo{"0.0.30.0", m_fake.base_url() + "installer.exe", "installer.exe", true, true}));
}

TEST_F(AppUpdateTest, every_failure_of_the_check_gives_the_failure_record)
{
    const AppUpdateInfo failed{};
    // Each body breaks one thing: a capital "V", a part that is no number, no url, an empty
    // version, a version that is not text, JSON that is no object, and no JSON at all.
    for (const char* body : {R"({"version": "V0.0.31", "url": "/a.exe"})", R"({"version": "0.0.x", "url": "/a.exe"})",
             R"({"version": "0.0.31"})", R"({"version": "", "url": "/a.exe"})", R"({"url": "/a.exe", "version": 0})",
             "[1, 2]", "not json"}) {
        feed(body);
        EXPECT_EQ(check(), failed) << body;
    }
    m_fake.add_redirect("/downloads/latest.json", 302, "/elsewhere.json");
    EXPECT_EQ(check(), failed);

    cloud::UpdateSite missing = m_site;
    missing.latest_release_url = m_fake.base_url() + "/downloads/none.json";
    EXPECT_EQ(cloud::get_app_update_info(missing), failed);
    // This one is meant to fail at the connection itself, with no HTTP answer to read.
    missing.latest_release_url = "http://127.0.0.1:9/downloads/latest.json";
    EXPECT_EQ(cloud::get_app_update_info(missing), failed);
    EXPECT_TRUE(m_log->contains("App version check failed"));
}

TEST_F(AppUpdateTest, the_update_downloads_the_installer_and_tidies_the_folder_but_runs_nothing)
{
    m_fake.add_file("/downloads/corvanta-0.0.31.exe", "installer bytes", "application/octet-stream");
    // One file of each kind: an older installer and a half-finished download, which must go, and a
    // file that is no installer, which must stay.
    put("corvanta-0.0.29.exe", "old");
    put("notes.txt", "keep me");
    put("corvanta-0.0.30.exe.part", "half");

    // The file name is cut to its last part, with backslashes counting as separators, so the
    // folders and the ".." in it have no effect on where the installer lands.
    const Value reply = cloud::run_app_update(m_fake.base_url() + "/downloads/corvanta-0.0.31.exe",
        "C:\\Users\\someone\\..\\corvanta-0.0.31.exe", m_site);
    const fs::path expected = m_site.installers_dir / "corvanta-0.0.31.exe";
    ASSERT_TRUE(reply.value("success", false)) << reply.dump();
    EXPECT_EQ(reply["path"], expected.string());
    EXPECT_NE(reply["message"].get<std::string>().find(expected.string()), std::string::npos);
    EXPECT_EQ(content(expected), "installer bytes");
    EXPECT_EQ(folder(), (std::vector<std::string>{"corvanta-0.0.31.exe", "notes.txt"}));
    // Downloaded code is left to the user: never made executable.
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::owner_exec, fs::perms::none);

    // A complete copy is not downloaded again; an empty one is.
    EXPECT_TRUE(cloud::run_app_update(m_fake.base_url() + "/downloads/corvanta-0.0.31.exe", "corvanta-0.0.31.exe",
        m_site)["success"]);
    EXPECT_EQ(downloads("/downloads/corvanta-0.0.31.exe"), 1u);
    // This empties the finished copy but leaves it in place, so its size is what tells it from a
    // complete one.
    put("corvanta-0.0.31.exe", "");
    EXPECT_TRUE(cloud::run_app_update(m_fake.base_url() + "/downloads/corvanta-0.0.31.exe", "corvanta-0.0.31.exe",
        m_site)["success"]);
    EXPECT_EQ(downloads("/downloads/corvanta-0.0.31.exe"), 2u);
    EXPECT_EQ(content(expected), "installer bytes");
}

TEST_F(AppUpdateTest, a_redirect_on_the_site_is_followed)
{
    // The stored name is the one passed in, not the last part of either address.
    m_fake.add_redirect("/downloads/latest.exe", 302, "/files/corvanta-0.0.31.exe");
    m_fake.add_file("/files/corvanta-0.0.31.exe", "moved bytes", "application/octet-stream");
    const Value reply = cloud::run_app_update(m_fake.base_url() + "/downloads/latest.exe", "corvanta.exe", m_site);
    ASSERT_TRUE(reply["success"]) << reply.dump();
    EXPECT_EQ(content(m_site.installers_dir / "corvanta.exe"), "moved bytes");
}

TEST_F(AppUpdateTest, refused_updates_answer_the_error_and_delete_nothing)
{
    // An older installer lies in the folder so that the check below can show that a refused update
    // does not tidy up.
    put("corvanta-0.0.29.exe", "old");
    const std::string on_site = m_fake.base_url() + "/downloads/corvanta.exe";
    struct Case {
        std::string url;
        std::string filename;
        std::string error;
    };
    // Names are judged by their last part: "downloads/" leaves nothing, and ".." and "a/." leave
    // no usable file name. The last address begins with the site's whole address as text but names
    // another host, so comparing prefixes would not be enough to refuse it.
    for (const auto& [url, filename, error] : std::vector<Case>{
             {"", "corvanta.exe", "missing url or filename"},
             {on_site, "  ", "missing url or filename"},
             {on_site, "downloads/", "missing url or filename"},
             {on_site, "..", "missing url or filename"},
             {on_site, "a/.", "missing url or filename"},
             {"https://elsewhere.example/corvanta.exe", "corvanta.exe",
                 "The installer address is not on the maker's web site"},
             {m_fake.base_url() + ".evil.example/corvanta.exe", "corvanta.exe",
                 "The installer address is not on the maker's web site"},
         }) {
        const Value reply = cloud::run_app_update(url, filename, m_site);
        EXPECT_EQ(reply, (Value{{"success", false}, {"error", error}})) << url << " " << filename;
    }
    EXPECT_EQ(folder(), (std::vector<std::string>{"corvanta-0.0.29.exe"}));
    EXPECT_TRUE(m_log->contains("Update download failed"));

    // A download that fails stores nothing under the installer's name.
    const Value missing = cloud::run_app_update(on_site, "corvanta.exe", m_site);
    // The address passes the checks this time, but the fake has no such file, so the error carries
    // the HTTP status.
    EXPECT_FALSE(missing["success"]);
    EXPECT_NE(missing["error"].get<std::string>().find("404"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_site.installers_dir / "corvanta.exe"));
}

} // namespace
} // namespace corvanta::testing
