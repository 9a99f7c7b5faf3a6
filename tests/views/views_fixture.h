/*
 * Gives the pack tests their base class and a few free helpers. Each test starts from the database
 * the base fixture prepares, and SetUp then puts one shared test key into m_settings. The save
 * helpers write records straight to that database, pack_of and pack_of_text turn a manifest and
 * members into a sealed pack, and members_of opens a sealed pack again. Sealing and unsealing both
 * read m_settings, so changing the key between the two means working with two different keys.
 */
#pragma once
// A fresh, migrated database with its own media folder, a pack key of the
// test's own, and helpers that make stored records and hand-built packs.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "data/media_records.h"
#include "data/rule_record.h"
#include "data/state_record.h"
#include "media/media_fixture.h"
#include "support/gif_writer.h"
#include "util/fernet.h"
#include "util/json_text.h"
#include "views/rules_pack.h"
#include "views/zip_archive.h"

namespace corvanta::testing {

using util::Value;

inline Value json(std::string_view text) { return util::parse_json(text); }

// Canonical ids of the test records.
inline const std::string SOUND_ID = "5a1b2c3d-0000-4000-8000-000000000001";
inline const std::string PICTURE_ID = "5a1b2c3d-0000-4000-8000-000000000002";
inline const std::string STATE_ID = "5a1b2c3d-0000-4000-8000-000000000003";
inline const std::string RULE_ID = "5a1b2c3d-0000-4000-8000-000000000004";

// 1,000 frames of one pixel on a 4096 x 4096 canvas: a small file, yet too much work to show.
inline std::string pixel_frames_on_a_big_canvas()
{
    std::vector<GifImage> images;
    // The modulo keeps both offsets within 0 to 4095, so each frame stays inside the canvas: for n
    // = 600 they are 4200 % 4096 = 104 and 7800 % 4096 = 3704.
    for (int n = 0; n < 1000; ++n)
        images.push_back(solid_image(n * 7 % 4096, n * 13 % 4096, 1, 1, 1));
    return gif_file(4096, 4096, {{0, 0, 0}, {255, 0, 0}}, images);
}

class ViewsTest : public MediaDatabaseTest {
protected:
    void SetUp() override
    {
        // A derived fixture with its own SetUp must call this one in the same way, or it has
        // neither the base set-up nor the key.
        MediaDatabaseTest::SetUp();
        m_settings.key = test_key();
    }

    static const std::string& test_key()
    {
        // Generated once per process, so packs sealed in different tests share a key, and the
        // returned reference stays valid.
        static const std::string key = util::Fernet::generate_key();
        return key;
    }

    static data::Rule save_rule(const std::string& name, Value events, Value actions,
        Value conditions = Value::array(), bool enabled = true, std::string id = {})
    {
        data::Rule rule;
        // An empty id leaves the one a new data::Rule starts with; pass RULE_ID where the test
        // must know it.
        if (!id.empty())
            rule.id = std::move(id);
        rule.name = name;
        rule.events = std::move(events);
        rule.actions = std::move(actions);
        rule.conditions = std::move(conditions);
        rule.is_enabled = enabled;
        rule.save();
        return rule;
    }

    // `value` has no default, so a caller has to say std::nullopt for a state without one.
    static data::State save_state(const std::string& id, const std::string& name, const std::string& type,
        std::optional<Value> value, std::optional<Value> default_value = std::nullopt,
        std::optional<std::int64_t> min_value = std::nullopt, std::optional<std::int64_t> max_value = std::nullopt)
    {
        data::State state;
        state.id = id;
        state.name = name;
        state.state_type = type;
        state.value = std::move(value);
        state.default_value = std::move(default_value);
        state.min_value = min_value;
        state.max_value = max_value;
        state.save();
        return state;
    }

    template <class R>
    static R save_media(const std::string& id, const std::string& name, const std::string& content,
        const std::string& filename)
    {
        R record;
        record.id = id;
        record.name = name;
        // Runs before save(), so whatever it sets on the record is part of what is saved.
        record.store_file(content, filename);
        record.save();
        return record;
    }

    // A pack of `manifest` (written as given) and `members`, sealed with the test key.
    std::string pack_of(const Value& manifest, const std::vector<std::pair<std::string, std::string>>& members = {})
    {
        return pack_of_text(util::dump_json(manifest, {.ensure_ascii = false}), members);
    }
    // Takes the manifest as raw text, so a test can also pack one that is not valid JSON.
    std::string pack_of_text(
        const std::string& manifest, const std::vector<std::pair<std::string, std::string>>& members = {})
    {
        views::ZipWriter zip;
        for (const auto& [name, content] : members)
            zip.add(name, content);
        zip.add("manifest.json", manifest);
        return views::seal(zip.finish(), m_settings);
    }

    // The archive a pack carries, member by member.
    std::map<std::string, std::string> members_of(const std::string& pack)
    {
        const std::string plain = views::unseal(pack, m_settings);
        views::ZipReader zip(plain);
        // Keyed by name, so two members of the same name would show up as one entry.
        std::map<std::string, std::string> out;
        for (const auto& name : zip.names())
            out[name] = zip.read(name);
        return out;
    }

    // Every regular file below `root`, as paths relative to it.
    static std::vector<std::string> files_below(const std::filesystem::path& root)
    {
        std::vector<std::string> out;
        std::error_code error;
        // A root that does not exist gives an empty list; the error_code overload reports trouble
        // without throwing.
        if (!std::filesystem::exists(root, error))
            return out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                out.push_back(std::filesystem::relative(entry.path(), root).generic_string());
        // Directory iteration has no fixed order, so sorting makes the list comparable with a
        // literal one.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Rows of every table a pack writes.
    static std::size_t stored_rows()
    {
        // Only the sum is returned: one rule fewer and one state more would go unnoticed.
        return data::Rule::all().size() + data::State::all().size() + data::AudioFile::all().size()
            + data::ImageFile::all().size();
    }

    views::PackSettings m_settings;
};

} // namespace corvanta::testing
