// The shipped sounds and pictures against the pages' list of their labels:
// every category and tag the hub ships has an entry there, so a page shows it
// in the page's language (the catalogue checks make sure each entry is
// translated).
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "media/asset_sync.h"
#include "media/media_kinds.h"

namespace corvanta::media {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ShippedAssetLabels, every_shipped_category_and_tag_has_a_label_of_the_pages)
{
    const auto folders = ShippedFolders::resolve();
    const std::vector<std::pair<fs::path, std::vector<std::string>>> shipped{
        {folders.sounds, ALLOWED_AUDIO_EXTENSIONS}, {folders.images, ALLOWED_IMAGE_EXTENSIONS}};
    std::set<std::string> texts;
    for (const auto& [folder, extensions] : shipped) {
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const auto& file : iter_bundled_files(folder, extensions)) {
            texts.insert(category_from_bundled_path(file, folder));
            for (const auto& tag : tags_from_sidecar(file))
                texts.insert(tag.get<std::string>());
        }
    }
    texts.erase("");
    ASSERT_GE(texts.size(), 10u) << "the shipped folders were read";

    const std::string labels = read_text(core::get_resource_path("templates/partials/shipped_asset_labels.html"));
    ASSERT_FALSE(labels.empty());
    for (const auto& text : texts)
        EXPECT_NE(labels.find("\"" + text + "\": \"{% transjs \"" + text + "\" %}\""), std::string::npos)
            << "no label for the shipped \"" << text << "\"";
}

} // namespace
} // namespace corvanta::media
