/*
 * Checks the export of rules into a sealed pack and the import of such a pack, against a real
 * database and media folder. On export, the rules and the records they refer to go into a ZIP
 * archive with a manifest, which seal encrypts and marks with a prefix; import takes the same path
 * backwards and then informs the running managers. The tests share the fixture's database, media
 * folder and settings. Refusals go through expect_refused, which also demands an empty store, so
 * tests that saved records for an export switch to a second hub before they use it.
 */
#include <gtest/gtest.h>

#include "events/event_bus.h"
#include "rules/rules_manager.h"
#include "states/state_manager.h"
#include "support/log_capture.h"
#include "support/picture_samples.h"
#include "views/pack_temp.h"
#include "views/rules_pack.h"
#include "views_fixture.h"

namespace corvanta::views {
namespace {

using testing::json;
using testing::LogCapture;
using testing::PICTURE_ID;
using testing::RULE_ID;
using testing::SOUND_ID;
using testing::STATE_ID;
using testing::Value;

// Adds the refusal check and the second hub to the common views fixture. m_media has to name the
// folder currently in use, because the checks for leftover files read it.
class RulesPackTest : public testing::ViewsTest {
protected:
    void TearDown() override
    {
        // The provider is registered through a free function and not kept in the fixture, so it is
        // reset here; otherwise one test's managers would be offered to the next test.
        register_pack_runtime({});
        testing::ViewsTest::TearDown();
    }

    // Expects `action` to be refused with `message` and to leave no row and no file.
    template <class Action>
    void expect_refused(const std::string& what, Action action, const std::string& message)
    {
        // Another exception type is not caught here and so fails the test. The failure for a
        // missing refusal does not stop the function, so leftover rows and files are still
        // reported.
        try {
            action();
            ADD_FAILURE() << what << ": not refused";
        } catch (const PackError& error) {
            EXPECT_EQ(std::string(error.what()), message) << what;
        }
        // The count covers the whole store and not just what the action added, so the store must
        // be empty before the call.
        EXPECT_EQ(stored_rows(), 0u) << what;
        EXPECT_EQ(files_below(m_media), std::vector<std::string>{}) << what;
    }

    // Points the test at a second, empty hub (database and media folder).
    void switch_to_other_hub()
    {
        // The old connection is closed before the path changes, and the schema is created last
        // because migrate works on the database that is then set. Records saved earlier stay in
        // the first database and are no longer visible.
        data::close_connection();
        data::set_database_path(m_dir / "other.sqlite3");
        m_media = m_dir / "other-media";
        data::set_media_root(m_media);
        data::schema::migrate();
    }
};

// --- sealing ----------------------------------------------------------------

TEST_F(RulesPackTest, unseal_refuses_foreign_damaged_and_wrongly_keyed_files)
{
    const std::string pack = seal("archive bytes", m_settings);
    // The first four characters are the marker in front of the encrypted token; without them the
    // token alone must be rejected as a foreign file.
    const std::string token = pack.substr(4);
    std::string changed = pack;
    // Picks a letter that differs from the one in the middle, so the pack does change while the
    // new character remains one that a token may contain.
    changed[pack.size() / 2] = changed[pack.size() / 2] == 'A' ? 'B' : 'A';
    PackSettings other = m_settings;
    other.key = util::Fernet::generate_key();

    // Two messages are kept apart. A file without the marker is not a pack at all, while one that
    // has the marker but cannot be decrypted is invalid, whether it is empty, changed, cut short
    // or sealed with another key.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", NOT_A_PACK},
        {"PK\x03\x04 a plain zip", NOT_A_PACK},
        {token, NOT_A_PACK},
        {"TW1\n", INVALID_PACK},
        {changed, INVALID_PACK},
        {pack.substr(0, pack.size() - 10), INVALID_PACK},
        {seal("archive bytes", other), INVALID_PACK},
    };
    for (const auto& [blob, message] : cases)
        expect_refused(blob.substr(0, 12), [&] { unseal(blob, m_settings); }, message);
}

TEST_F(RulesPackTest, sealing_is_fresh_each_time_and_old_packs_still_open)
{
    // Fernet draws a new random IV for each token, so equal content gives different packs even
    // within the same second.
    const std::string first = seal("zip", m_settings);
    const std::string second = seal("zip", m_settings);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.starts_with(PACK_MAGIC));
    EXPECT_EQ(unseal(first, m_settings), "zip");
    EXPECT_EQ(unseal(second, m_settings), "zip");

    const util::Fernet::Iv iv{};
    // Time and IV are fixed here to build a token with an old timestamp. It must still open, since
    // unseal sets no maximum age for a pack.
    const std::string old = std::string(PACK_MAGIC) + util::Fernet(m_settings.key).encrypt_at_time("zip", 946684800, iv);
    EXPECT_EQ(unseal(old, m_settings), "zip");
}

TEST_F(RulesPackTest, an_invalid_key_fails_every_operation_and_is_logged_without_its_value)
{
    auto capture = LogCapture::attach("app");
    // This pack is sealed with the valid key, so when its import fails below, the bad key in the
    // settings is the cause.
    const std::string good_pack = pack_of(json(R"({"version": 1})"));
    // A Fernet key is 32 bytes in URL-safe base64, which makes 44 characters. The list covers no
    // text, too short, 43 and 45 characters, and two keys of the right length with characters
    // outside that alphabet, among them the + and / of ordinary base64.
    const std::string valid = util::Fernet::generate_key();
    for (const std::string& key : {std::string(), std::string("short"), valid.substr(0, 43), valid + "=",
             std::string(44, '!'), "+" + valid.substr(1, 42) + "/"}) {
        SCOPED_TRACE(key);
        PackSettings bad = m_settings;
        bad.key = key;
        // Clearing the capture for each key makes sure that the lines checked below were logged
        // for this key.
        capture->clear();
        expect_refused("seal", [&] { seal("zip", bad); }, INVALID_PACK);
        expect_refused("export", [&] { build_pack_bytes(bad); }, INVALID_PACK);
        expect_refused("import", [&] { import_pack_bytes(good_pack, bad); }, INVALID_PACK);
        // Without this the loop over the lines would pass with nothing to look at.
        ASSERT_FALSE(capture->lines().empty());
        for (const auto& line : capture->lines()) {
            EXPECT_TRUE(line.message.starts_with("rules_pack: RULES_PACK_KEY is not a Fernet key")) << line.message;
            // An empty key is found in any text at position 0, so the search would fail for it
            // without this condition. "short" has five characters and is still searched for.
            if (key.size() > 4) {
                EXPECT_EQ(line.message.find(key), std::string::npos) << "the key never reaches the log";
            }
        }
    }
    capture->detach("app");
}

// --- export ------------------------------------------------------------------

TEST_F(RulesPackTest, a_hub_without_rules_exports_only_the_manifest)
{
    // The whole map is compared, so any further archive member would fail the test. The manifest
    // text also fixes the key order and the presence of the four empty lists.
    const auto members = members_of(build_pack_bytes(m_settings));
    EXPECT_EQ(members, (std::map<std::string, std::string>{
                           {"manifest.json", R"({"version": 1, "rules": [], "states": [], "audio": [], "images": []})"}}));
}

TEST_F(RulesPackTest, export_carries_referenced_records_once_and_skips_unreadable_files)
{
    auto capture = LogCapture::attach("app");
    // Nothing is saved under this id, which leaves the rules with a reference to a state that is
    // gone.
    const std::string deleted_state = "9f000000-0000-4000-8000-000000000001";
    const std::string missing_file_sound = "9f000000-0000-4000-8000-000000000002";
    const std::string no_file_picture = "9f000000-0000-4000-8000-000000000003";
    const std::string bare_sound = "9f000000-0000-4000-8000-000000000004";
    save_state(STATE_ID, "Mode", "str", Value("day"));
    save_media<data::AudioFile>(SOUND_ID, "Bell", "RIFF-bell", "Bell.WAV");
    // The file name has no extension, and the pack must then use .bin for the member.
    save_media<data::AudioFile>(bare_sound, "Raw", "raw-bytes", "noext");
    const auto lost = save_media<data::AudioFile>(missing_file_sound, "Lost", "gone", "lost.mp3");
    // The row stays while its file is gone. Export has to leave this sound out and go on with the
    // others.
    std::filesystem::remove(lost.file_path());
    save_media<data::ImageFile>(PICTURE_ID, "Cat", "PNG-cat", "cat.png");
    // This picture has a row but was given no file at all, which is a different case from a file
    // that was lost.
    data::ImageFile empty;
    empty.id = no_file_picture;
    empty.name = "Empty";
    empty.save();

    // Both rules below receive the same actions, so every record in them is referenced twice and
    // must nevertheless be packed once.
    const Value actions = json(R"([{"type": "audio", "file_ids": [")" + SOUND_ID + R"(", ")" + missing_file_sound
        + R"(", ")" + bare_sound + R"("]}, {"type": "set_state", "state_id": ")" + STATE_ID + R"("},
        {"type": "set_state", "state_id": ")" + deleted_state + R"("},
        {"type": "device_action", "device_id": "hue-1", "item_id": "l", "parameters": {"image_id": ")" + PICTURE_ID
        + R"("}}, {"type": "device_action", "device_id": "p", "parameters": {"image_id": ")" + no_file_picture + R"("}}])");
    save_rule("First", json(R"([{"type": "state_changed", "state_id": ")" + STATE_ID + R"("}])"), actions);
    // The last two arguments are the conditions, here null, and the enabled flag. The manifest
    // turns the null into an empty list.
    save_rule("Second", json(R"([{"type": "time"}])"), actions, Value(), false);

    const auto members = members_of(build_pack_bytes(m_settings));
    const Value manifest = util::parse_json(members.at("manifest.json"));
    // The four members are the manifest, two sounds and one picture.
    EXPECT_EQ(members.size(), 4u);
    // The file was saved as Bell.WAV. The member is named by the record's id and the extension in
    // lower case.
    EXPECT_EQ(members.at("files/audio/" + SOUND_ID + ".wav"), "RIFF-bell");
    EXPECT_EQ(members.at("files/audio/" + bare_sound + ".bin"), "raw-bytes");
    EXPECT_EQ(members.at("files/images/" + PICTURE_ID + ".png"), "PNG-cat");

    ASSERT_EQ(manifest["rules"].size(), 2u);
    EXPECT_EQ(manifest["rules"][0]["name"], "First");
    EXPECT_EQ(manifest["rules"][1]["is_enabled"], false);
    EXPECT_EQ(manifest["rules"][1]["conditions"], Value::array());
    // The actions are exported unchanged, including the references to records that could not be
    // packed.
    EXPECT_EQ(manifest["rules"][1]["actions"], actions);
    // Of the two state ids in the rules the existing one is carried; likewise two of the three
    // sounds and one of the two pictures.
    EXPECT_EQ(manifest["states"].size(), 1u);
    EXPECT_EQ(manifest["audio"].size(), 2u);
    // The entry is compared as text, which fixes its key order and shows that unset asset fields
    // are written as null.
    EXPECT_EQ(manifest["images"].dump(), R"([{"id":")" + PICTURE_ID + R"(","name":"Cat","category":"","tags":[],)"
                                             R"("is_system_asset":false,"system_asset_name":null,)"
                                             R"("system_asset_hash":null,"file":"files/images/)"
                                             + PICTURE_ID + R"(.png"}])");
    // The lost file leaves a line in the log, whereas the picture that had no file is passed over
    // without one.
    EXPECT_TRUE(capture->contains("rules_pack: skip audio " + missing_file_sound));
    EXPECT_FALSE(capture->contains(no_file_picture));
    capture->detach("app");
}

// --- round trip -------------------------------------------------------------

TEST_F(RulesPackTest, export_then_import_restores_every_record_exactly)
{
    // The optional members separate "no value" from values such as false, 0 and the empty text,
    // which must not be mixed up on the way through the pack.
    struct StateCase {
        std::string id, name, type;
        std::optional<Value> value, default_value;
        std::optional<std::int64_t> min_value, max_value;
    };
    // The second row sets both bounds to 0, so a check that took 0 for "not set" would lose them.
    const std::vector<StateCase> state_cases{
        {STATE_ID, "Flag", "bool", Value(false), Value(false), std::nullopt, std::nullopt},
        {"5a1b2c3d-0000-4000-8000-000000000011", "Count", "int", Value(0), Value(0), 0, 0},
        {"5a1b2c3d-0000-4000-8000-000000000012", "Text", "str", Value(""), Value(""), std::nullopt, std::nullopt},
        {"5a1b2c3d-0000-4000-8000-000000000013", "Nothing", "float", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"5a1b2c3d-0000-4000-8000-000000000014", "Bounded", "int", Value(5), Value(-3), -10, 10},
    };
    Value actions = Value::array();
    for (const auto& c : state_cases) {
        save_state(c.id, c.name, c.type, c.value, c.default_value, c.min_value, c.max_value);
        // The export takes the states that the rules refer to, so each state needs an action
        // naming it to get into the pack.
        actions.push_back(Value{{"type", "set_state"}, {"state_id", c.id}, {"op", "set"}, {"value", 1}});
    }
    // The length is given because the content has a zero byte after RIFF; built from the literal
    // alone, the string would end after four characters instead of seven.
    auto sound = save_media<data::AudioFile>(SOUND_ID, "Bell ü", std::string("RIFF\0\x01\xff", 7), "bell.mp3");
    sound.category = "Chimes";
    sound.tags = json(R"(["door", "soft"])");
    sound.is_system_asset = true;
    sound.system_asset_name = "bell.mp3";
    sound.system_asset_hash = "abc123";
    // save_media has already stored the row, so the fields set since then need a second save to
    // reach the database and the pack.
    sound.save();
    save_media<data::ImageFile>(PICTURE_ID, "Cat", std::string(100000, 'x'), "cat.jpeg");
    actions.push_back(json(R"({"type": "audio", "file_ids": [")" + SOUND_ID + R"("], "playback_mode": "all"})"));
    actions.push_back(json(R"({"type": "device_action", "device_id": "px", "item_id": "s", "method": "show",
        "parameters": {"image_id": ")" + PICTURE_ID + R"("}})"));
    // The event's keys z and a are not in alphabetical order, which lets the check below notice a
    // change of key order.
    auto rule = save_rule("Évening", json(R"([{"type": "time", "hour": 7, "z": 1, "a": 2}])"), actions,
        json(R"([[{"type": "delay", "seconds": 0}]])"), false, RULE_ID);
    rule.description = "Says <hello> & \"bye\"";
    rule.group = "Evening";
    rule.rule_version = "0.0.9";
    rule.save();

    // The pack must be built before the switch, because after it the data calls work on the
    // second, empty hub.
    const std::string pack = build_pack_bytes(m_settings);
    const auto rules_before = data::Rule::all();
    const auto states_before = data::State::all();
    switch_to_other_hub();

    // The counts match what was saved: five states, one sound, one picture and one rule, with
    // nothing skipped in an empty hub.
    EXPECT_EQ(import_pack_bytes(pack, m_settings).to_json().dump(),
        R"({"states_added":5,"states_skipped":0,"audio_added":1,"audio_skipped":0,"images_added":1,)"
        R"("images_skipped":0,"rules_added":1,"rules_skipped":0})");

    const auto stored_rule = data::Rule::find(RULE_ID);
    ASSERT_TRUE(stored_rule);
    EXPECT_EQ(stored_rule->name, "Évening");
    EXPECT_EQ(stored_rule->description, rule.description);
    EXPECT_EQ(stored_rule->group, "Evening");
    EXPECT_FALSE(stored_rule->is_enabled);
    EXPECT_EQ(stored_rule->rule_version, "0.0.9");
    // The dumped texts are compared rather than the values, since the text is what shows the order
    // of the keys.
    EXPECT_EQ(stored_rule->events->dump(), rule.events->dump()) << "key order kept";
    EXPECT_EQ(stored_rule->actions->dump(), actions.dump());
    EXPECT_EQ(stored_rule->conditions.dump(), rule.conditions.dump());
    EXPECT_EQ(stored_rule->execution_count, 0);

    for (const auto& c : state_cases) {
        SCOPED_TRACE(c.name);
        const auto state = data::State::find(c.id);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->name, c.name);
        EXPECT_EQ(state->state_type, c.type);
        EXPECT_EQ(state->value.has_value(), c.value.has_value());
        // The expectation above does not stop the test, so both sides are checked here before they
        // are dereferenced.
        if (c.value && state->value) {
            EXPECT_EQ(state->value->dump(), c.value->dump()) << "false, 0 and \"\" are values";
        }
        // "none" stands for an absent default. It cannot be confused with a text value, because a
        // dumped text has quotation marks around it.
        EXPECT_EQ(state->default_value ? state->default_value->dump() : "none",
            c.default_value ? c.default_value->dump() : "none");
        EXPECT_EQ(state->min_value, c.min_value);
        EXPECT_EQ(state->max_value, c.max_value);
    }

    const auto stored_sound = data::AudioFile::find(SOUND_ID);
    ASSERT_TRUE(stored_sound);
    EXPECT_EQ(stored_sound->name, "Bell ü");
    EXPECT_EQ(stored_sound->category, "Chimes");
    EXPECT_EQ(stored_sound->tags, sound.tags);
    EXPECT_TRUE(stored_sound->is_system_asset);
    EXPECT_EQ(stored_sound->system_asset_name, "bell.mp3");
    EXPECT_EQ(stored_sound->system_asset_hash, "abc123");
    // The stored path consists of the kind's folder, the record's id and the extension; the
    // display name has no part in it.
    EXPECT_EQ(stored_sound->file, "audio/" + SOUND_ID + ".mp3");
    EXPECT_EQ(read_file(stored_sound->file_path()), std::string("RIFF\0\x01\xff", 7));
    const auto stored_picture = data::ImageFile::find(PICTURE_ID);
    ASSERT_TRUE(stored_picture);
    EXPECT_EQ(read_file(stored_picture->file_path()), std::string(100000, 'x'));

    // A second import of the same pack adds nothing.
    const auto again = import_pack_bytes(pack, m_settings);
    // The numbers are pairs of added and skipped, for states, audio, images and rules in this
    // order. Here all eight records are skipped because their ids are already stored.
    EXPECT_EQ(again, (ImportCounts{0, 5, 0, 1, 0, 1, 0, 1}));
    // Still one sound and one picture, so the second import left no additional files behind.
    EXPECT_EQ(files_below(m_media).size(), 2u);
}

TEST_F(RulesPackTest, importing_into_the_exporting_hub_skips_everything)
{
    save_state(STATE_ID, "Mode", "str", Value("x"));
    save_media<data::AudioFile>(SOUND_ID, "Bell", "RIFF", "bell.wav");
    save_rule("R", json(R"([{"type": "time"}])"),
        json(R"([{"type": "audio", "file_ids": [")" + SOUND_ID + R"("]}, {"type": "set_state", "state_id": ")"
            + STATE_ID + R"("}])"));
    // The pack is built from this hub and imported into it straight away. The state, the sound and
    // the rule are skipped; the image counts stay zero because no rule names a picture.
    EXPECT_EQ(import_pack_bytes(build_pack_bytes(m_settings), m_settings), (ImportCounts{0, 1, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(stored_rows(), 3u);
}

// --- import rules --------------------------------------------------------------

TEST_F(RulesPackTest, unique_names)
{
    // A name has at most 100 characters, so this one has no room for a suffix unless its end is
    // cut off.
    const std::string hundred(100, 'n');
    // Names have to be unique within a kind. This state makes the state name taken, while the
    // rules of the same name below count for rules alone.
    save_state("5a1b2c3d-0000-4000-8000-0000000000a1", "Night light", "bool", Value(true));
    save_rule("Night light", json("[]"), json("[]"));
    save_rule("Night light (2)", json("[]"), json("[]"));
    save_rule(hundred, json("[]"), json("[]"));
    save_rule("Imported", json("[]"), json("[]"));
    // These names have 95 letters and a suffix of four characters. They do not block the
    // candidates for a full-length name, which keep 96 letters while n has one digit.
    for (int n = 2; n <= 9; ++n)
        save_rule(std::string(95, 'm') + " (" + std::to_string(n) + ")", json("[]"), json("[]"));
    save_rule(std::string(100, 'm'), json("[]"), json("[]"));

    // Names are trimmed, compared with regard to letter case, and become "Imported" when blank.
    // For the 100 letters n, the suffix " (2)" takes four characters, so 96 letters are kept and
    // the result has 100 characters again.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"state", "Night light", "Night light (2)"},
        {"state", "night light", "night light"},
        {"rule", "Night light", "Night light (3)"},
        {"rule", "  Night light  ", "Night light (3)"},
        {"rule", hundred, std::string(96, 'n') + " (2)"},
        {"rule", "   ", "Imported (2)"},
        {"state", "", "Imported"},
        {"rule", std::string(100, 'm'), std::string(96, 'm') + " (2)"},
    };
    for (const auto& [kind, name, expected] : cases)
        EXPECT_EQ(unique_name(kind, name), expected) << kind << " '" << name << "'";

    // From n = 10 on the suffix has 5 characters and the base keeps 95.
    for (int n = 2; n <= 9; ++n)
        save_rule(std::string(96, 'm') + " (" + std::to_string(n) + ")", json("[]"), json("[]"));
    // The loop has taken the candidates from 2 to 9, so the search must go on to 10, where the
    // longer suffix costs one more letter.
    EXPECT_EQ(unique_name("rule", std::string(100, 'm')), std::string(95, 'm') + " (10)");
}

TEST_F(RulesPackTest, entries_take_their_defaults)
{
    // This rule and the state below occupy the names that imported entries would get, which forces
    // the numbered forms checked further down.
    save_rule("Rule", json("[]"), json("[]"));
    save_state("5a1b2c3d-0000-4000-8000-0000000000a1", "Lamp", "bool", Value(true));
    const std::string ids[] = {"5a1b2c3d-0000-4000-8000-0000000000b1", "5a1b2c3d-0000-4000-8000-0000000000b2",
        "5a1b2c3d-0000-4000-8000-0000000000b3", "5a1b2c3d-0000-4000-8000-0000000000b4",
        "5a1b2c3d-0000-4000-8000-0000000000b5", "5a1b2c3d-0000-4000-8000-0000000000b6"};
    // The version is given as the text "1", which is accepted like the number. The same ids appear
    // under states and under rules, since an id has to be unique within its kind only.
    const Value manifest = json(R"({"version": "1",
        "states": [{"id": ")" + ids[0] + R"(", "name": "Lamp"}, {"id": ")" + ids[1] + R"(", "name": "   "},
                   {"id": ")" + ids[2] + R"("}, {"name": "no id"}, {"id": ""}],
        "audio": [{"id": ")" + ids[3] + R"(", "file": "files/audio/x.MP3"},
                  {"id": ")" + ids[4] + R"(", "file": "files/audio/absent.mp3"}, {"id": ")" + ids[5] + R"("}],
        "rules": [{"id": ")" + ids[0] + R"(", "name": "   "}, {"id": ")" + ids[1] + R"(", "name": "Off", "is_enabled": false}]})");
    const auto counts = import_pack_bytes(pack_of(manifest, {{"files/audio/x.MP3", "ID3"}}), m_settings);
    // Three of the five states are added; those with an absent or empty id are passed over and do
    // not count as skipped. The same holds for the two sounds whose file is not in the pack or not
    // stated.
    EXPECT_EQ(counts, (ImportCounts{3, 0, 1, 0, 0, 0, 2, 0}));

    // The name Lamp is taken by the saved state, so the imported one gets the number 2.
    EXPECT_EQ(data::State::find(ids[0])->name, "Lamp (2)");
    // A blank name and an absent one differ for states: the blank one becomes "Imported", the
    // absent one "State" as below.
    EXPECT_EQ(data::State::find(ids[1])->name, "Imported");
    const auto unnamed = data::State::find(ids[2]);
    EXPECT_EQ(unnamed->name, "State");
    EXPECT_EQ(unnamed->state_type, "bool");
    // An entry without a value is stored without one, although its type falls back to bool; it is
    // not set to false.
    EXPECT_FALSE(unnamed->value.has_value());
    const auto sound = data::AudioFile::find(ids[3]);
    // A sound without a name is called after its stored file, that is its id with the extension in
    // lower case.
    EXPECT_EQ(sound->name, ids[3] + ".mp3");
    EXPECT_EQ(sound->file, "audio/" + ids[3] + ".mp3");
    const auto blank_rule = data::Rule::find(ids[0]);
    // A blank rule name falls back to "Rule", which is already taken here, so the number 2 is
    // added.
    EXPECT_EQ(blank_rule->name, "Rule (2)");
    EXPECT_TRUE(blank_rule->is_enabled);
    EXPECT_EQ(*blank_rule->events, Value::array());
    EXPECT_FALSE(data::Rule::find(ids[1])->is_enabled);
}

TEST_F(RulesPackTest, manifest_refusals_store_nothing)
{
    struct Case {
        std::string what;
        std::string manifest;
        std::string message;
    };
    // The object is left open on purpose: a row appends further fields to it, or none, and then
    // closes it.
    const std::string state = R"({"id": ")" + STATE_ID + R"(", "name": "S")";
    // The version is judged first in its own right: a wrong or absent number has one message, and
    // letters give the text of the failed conversion. The rows with NaN, Infinity and 1e999
    // include a member that import does not read, so such numbers are refused wherever they stand
    // in the manifest.
    const std::vector<Case> cases{
        {"version 2", R"({"version": 2, "states": [)" + state + "}]}", UNSUPPORTED_VERSION},
        {"no version", R"({"states": [)" + state + "}]}", UNSUPPORTED_VERSION},
        {"letters as version", R"({"version": "abc"})", "invalid literal for int() with base 10: 'abc'"},
        {"not JSON", "{version", INVALID_PACK},
        {"not UTF-8", "{\"version\": 1, \"x\": \"\xff\"}", INVALID_PACK},
        {"unknown state type", R"({"version": 1, "states": [)" + state + R"(, "state_type": "colour"}]})", INVALID_PACK},
        {"state type not text", R"({"version": 1, "states": [)" + state + R"(, "state_type": 1}]})", INVALID_PACK},
        {"bound not an integer", R"({"version": 1, "states": [)" + state + R"(, "min_value": "1"}]})", INVALID_PACK},
        {"float bound", R"({"version": 1, "states": [)" + state + R"(, "max_value": 1.5}]})", INVALID_PACK},
        {"crossed bounds", R"({"version": 1, "states": [)" + state + R"(, "state_type": "int", "min_value": 5, "max_value": 1}]})",
            INVALID_PACK},
        {"id not a UUID", R"({"version": 1, "rules": [{"id": "../../x", "name": "R"}]})", INVALID_PACK},
        {"entry not an object", R"({"version": 1, "rules": ["x"]})", INVALID_PACK},
        {"list not a list", R"({"version": 1, "states": {"a": 1}})", INVALID_PACK},
        {"events not a list", R"({"version": 1, "rules": [{"id": ")" + RULE_ID + R"(", "events": "x"}]})", INVALID_PACK},
        {"NaN in a rule's action", R"({"version": 1, "rules": [{"id": ")" + RULE_ID + R"(", "actions": [{"v": NaN}]}]})",
            INVALID_PACK},
        {"Infinity as a state value", R"({"version": 1, "states": [)" + state + R"(, "value": Infinity}]})", INVALID_PACK},
        {"-Infinity in an unread member", R"({"version": 1, "extra": {"x": [-Infinity]}})", INVALID_PACK},
        {"a number beyond the float range", R"({"version": 1, "states": [)" + state + R"(, "value": 1e999}]})",
            INVALID_PACK},
        {"NaN as the version", R"({"version": NaN})", INVALID_PACK},
        {"a picture naming the sound's member",
            R"({"version": 1, "images": [{"id": ")" + PICTURE_ID + R"(", "file": "files/audio/a.wav"}]})", INVALID_PACK},
        {"two sounds naming one member",
            R"({"audio": [{"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"}, {"id": ")"
                + "5a1b2c3d-0000-4000-8000-000000000999" + R"(", "file": "files/audio/a.wav"}], "version": 1})",
            INVALID_PACK},
    };
    for (const auto& c : cases) {
        // A valid state and sound come first, so a refusal undoes written rows and files.
        const Value good_sound = json(R"({"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"})");
        std::string manifest = c.manifest;
        // The sound is inserted before the closing brace, and only into manifests that begin with
        // version 1. For the picture row this adds the second entry that names a.wav and so
        // creates the clash. The row with two sounds puts the version last, which keeps it from
        // receiving a second audio list.
        if (manifest.starts_with("{\"version\": 1"))
            manifest.insert(manifest.size() - 1, R"(, "audio": [)" + good_sound.dump() + "]");
        // The manifest is packed as raw text because some rows are not valid JSON or UTF-8 and
        // could not be built as a value.
        const std::string pack = pack_of_text(manifest, {{"files/audio/a.wav", "RIFF"}});
        expect_refused(c.what, [&] { import_pack_bytes(pack, m_settings); }, c.message);
    }
    expect_refused("no manifest", [&] {
        // The archive itself is intact and sealed with the right key, so the absent manifest is
        // the one reason for the refusal.
        views::ZipWriter zip;
        zip.add("files/audio/a.wav", "RIFF");
        import_pack_bytes(seal(zip.finish(), m_settings), m_settings);
    }, INVALID_PACK);
}

TEST_F(RulesPackTest, a_member_named_by_many_entries_is_refused_before_anything_is_written)
{
    // Each entry would store the member again: 200 entries would write 200 times what the pack carries.
    Value audio = Value::array();
    // Adding n to 100 keeps the tail at three digits, from 100 to 299, so all 200 ids are
    // different and well formed. The repeated member name is then the only thing wrong.
    for (int n = 0; n < 200; ++n)
        audio.push_back(Value{{"id", "5a1b2c3d-0000-4000-8000-000000001" + std::to_string(100 + n)},
            {"file", "files/audio/a.wav"}});
    const Value manifest{{"version", 1}, {"audio", audio}};
    const std::string pack = pack_of(manifest, {{"files/audio/a.wav", std::string(4000, 'a')}});
    expect_refused("one member, many entries", [&] { import_pack_bytes(pack, m_settings); }, INVALID_PACK);

    // Entries naming different members, or none, are fine.
    const Value fine = json(R"({"version": 1,
        "audio": [{"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"}, {"id": ")"
        + std::string("5a1b2c3d-0000-4000-8000-000000000999") + R"(", "file": ""}],
        "images": [{"id": ")" + PICTURE_ID + R"(", "file": "files/images/a.png"}, {"id": ")"
        + std::string("5a1b2c3d-0000-4000-8000-000000000998") + R"("}]})");
    const auto counts = import_pack_bytes(
        pack_of(fine, {{"files/audio/a.wav", "RIFF"}, {"files/images/a.png", "PNG"}}), m_settings);
    // One entry of each kind has an empty or absent file. Such entries name no member, so they
    // cause no clash, and they store nothing either.
    EXPECT_EQ(counts.audio_added, 1);
    EXPECT_EQ(counts.images_added, 1);
}

TEST_F(RulesPackTest, a_failure_late_in_the_import_rolls_back_rows_and_files)
{
    // Everything before the last rule is fine: its id, which is no UUID, ends
    // the import after rows and files were written.
    const Value manifest = json(R"({"version": 1,
        "states": [{"id": ")" + STATE_ID + R"(", "name": "S"}],
        "audio": [{"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"}],
        "images": [{"id": ")" + PICTURE_ID + R"(", "file": "files/images/a.png"}],
        "rules": [{"id": ")" + RULE_ID + R"(", "name": "R"}, {"id": "bad", "name": "X"}]})");
    // Both media files are really in the archive, so the import can store them before it reaches
    // the bad rule.
    const std::string pack = pack_of(manifest, {{"files/audio/a.wav", "RIFF"}, {"files/images/a.png", "PNG"}});
    expect_refused("late bad id", [&] { import_pack_bytes(pack, m_settings); }, INVALID_PACK);
    // Looks directly for the path the sound would have had, in addition to the listing done in
    // expect_refused.
    EXPECT_FALSE(std::filesystem::exists(m_media / "audio" / (SOUND_ID + ".wav")));
}

TEST_F(RulesPackTest, hostile_member_names_store_only_id_named_files_in_the_media_folder)
{
    // The extension is kept in lower case if it suits the kind, and is otherwise replaced by .bin:
    // .png is kept for a picture but not for a sound. A dot in a folder part does not count, so
    // dir.png/noext has no extension.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        // member name, kind, stored extension
        {"../../evil.html", "images", ".bin"},
        {"/etc/passwd", "audio", ".bin"},
        {"..\\..\\page.js", "images", ".bin"},
        {"files/images/logo.svg", "images", ".bin"},
        {"files/images/x.png/../../y.html", "images", ".bin"},
        {"a/b.MP3", "audio", ".mp3"},
        {"dir.png/noext", "images", ".bin"},
        {"files/audio/sound.png", "audio", ".bin"},
        {"files/images/photo.JPEG", "images", ".jpeg"},
    };
    Value audio = Value::array(), images = Value::array();
    std::vector<std::pair<std::string, std::string>> members;
    std::vector<std::string> expected;
    int n = 0;
    for (const auto& [member, kind, ext] : cases) {
        // Starting at 10 keeps the number at two digits, which gives the last group of the id its
        // twelve characters.
        const std::string id = "5a1b2c3d-0000-4000-8000-0000000001" + std::to_string(10 + n++);
        (kind == "audio" ? audio : images).push_back(Value{{"id", id}, {"file", member}, {"name", member}});
        // The archive carries the member under the same odd name as the manifest entry, so the
        // import does find it and has to choose a name of its own.
        members.emplace_back(member, "content of " + member);
        expected.push_back(kind + "/" + id + ext);
        EXPECT_EQ(stored_media_extension(kind, member), ext) << member;
    }
    // Sorted because the cases alternate between the kinds, while the listing compared below runs
    // through the folders in order.
    std::sort(expected.begin(), expected.end());
    Value manifest{{"version", 1}, {"audio", audio}, {"images", images}};
    const auto counts = import_pack_bytes(pack_of(manifest, members), m_settings);
    EXPECT_EQ(counts.audio_added + counts.images_added, static_cast<std::int64_t>(cases.size()));
    EXPECT_EQ(files_below(m_media), expected);
    // Searches the whole test folder and not just the media folder, so a file written beside it
    // through a name with ../ would be noticed.
    for (const auto& file : files_below(m_dir))
        EXPECT_TRUE(file.starts_with("media/") || file.starts_with("db.sqlite3")) << file;
}

TEST_F(RulesPackTest, size_limits_refuse_the_whole_pack)
{
    const Value manifest = json(R"({"version": 1, "audio": [{"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"}]})");
    const std::string pack = pack_of(manifest, {{"files/audio/a.wav", std::string(4000, 'a')}});
    const std::string manifest_text = util::dump_json(manifest);
    struct Case {
        std::string what;
        PackLimits limits;
    };
    // The directory's size, as the archive's end record states it.
    const std::string archive = unseal(pack, m_settings);
    // In an end record without a comment the directory size is a four-byte little-endian number
    // that begins ten bytes before the end. The loop starts with the highest byte: bytes 2C 01 00
    // 00 give 0x12C, which is 300.
    std::uint64_t directory = 0;
    for (int i = 3; i >= 0; --i)
        directory = directory << 8 | static_cast<unsigned char>(archive[archive.size() - 10 + static_cast<std::size_t>(i)]);
    // Each row lowers one limit to one below what the pack needs and leaves the others at their
    // defaults, so the refusal can be traced to that limit. For the total, the need is the 4000
    // bytes of sound plus the manifest.
    const std::vector<Case> cases{
        {"upload", {.upload = pack.size() - 1}},
        {"manifest", {.manifest = manifest_text.size() - 1}},
        // The manifest holds six values: itself, "version", "audio", its entry and the entry's two texts.
        {"manifest values", {.manifest_values = 5}},
        {"media member", {.media_member = 3999}},
        {"total", {.total = 4000 + manifest_text.size() - 1}},
        {"directory", {.directory = directory - 1}},
    };
    for (const auto& c : cases) {
        PackSettings limited = m_settings;
        limited.limits = c.limits;
        expect_refused(c.what, [&] { import_pack_bytes(pack, limited); }, INVALID_PACK);
    }
    PackSettings exact = m_settings;
    // All limits are set to the exact sizes at once, which shows that a limit is the largest size
    // still allowed.
    exact.limits = {.upload = pack.size(), .manifest = manifest_text.size(), .manifest_values = 6, .media_member = 4000,
        .total = 4000 + manifest_text.size(), .directory = directory};
    EXPECT_EQ(import_pack_bytes(pack, exact).audio_added, 1);
}

TEST_F(RulesPackTest, an_archive_stating_a_large_directory_is_refused_before_it_is_read)
{
    // Writes a number with its lowest byte first, as ZIP records store them: le(45, 2) gives the
    // bytes 2D 00.
    const auto le = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
        return out;
    };
    // End records alone, after 5 MiB of padding where a directory could lie.
    const std::string padding((5u << 20) + 100, '\0');
    // The ordinary end record with one entry and no comment; the directory size is the one field
    // that varies.
    const auto plain_end = [&](std::uint64_t directory) {
        return std::string("PK\5\6") + le(0, 4) + le(1, 2) + le(1, 2) + le(directory, 4) + le(0, 4) + le(0, 2);
    };
    // A ZIP64 archive ends with three records: the 64-bit end record, a locator with its position,
    // and the ordinary end record. The position is padding.size() because the records directly
    // follow the padding. The fields filled with ones in the last record tell a reader to take the
    // values from the 64-bit record.
    const auto zip64_end = [&](std::uint64_t directory) {
        const std::string record = std::string("PK\6\6") + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4)
            + le(1, 8) + le(1, 8) + le(directory, 8) + le(0, 8);
        return record + "PK\6\7" + le(0, 4) + le(padding.size(), 8) + le(1, 4)
            + std::string("PK\5\6") + le(0, 4) + le(0xffff, 2) + le(0xffff, 2) + le(0xffffffff, 4)
            + le(0xffffffff, 4) + le(0, 2);
    };
    // The limit lies between the two stated sizes: 5 MiB exceeds it and 1 KiB does not.
    const views::ZipLimits limits{.directory = 4u << 20};
    for (const auto& [what, archive, too_large] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"plain, 5 MiB", padding + plain_end(5u << 20), true},
             {"ZIP64, 5 MiB", padding + zip64_end(5u << 20), true},
             {"plain, 1 KiB", padding + plain_end(1024), false},
             {"ZIP64, 1 KiB", padding + zip64_end(1024), false},
         }) {
        try {
            // None of the four archives may open, because the padding is no directory. What
            // matters is the exception: ArchiveTooLarge shows that the stated size was judged, and
            // the general error shows that the limit let the archive pass.
            views::ZipReader reader(archive, limits);
            ADD_FAILURE() << what << ": opened";
        } catch (const views::ArchiveTooLarge&) {
            EXPECT_TRUE(too_large) << what;
        } catch (const views::ArchiveError&) {
            EXPECT_FALSE(too_large) << what << ": refused only by the archive library";
        }
    }
}

TEST_F(RulesPackTest, a_member_that_inflates_beyond_its_stated_size_is_refused)
{
    // An archive whose headers state 10 bytes for a member that inflates to 4000.
    views::ZipWriter writer;
    // This member is added first so that the searches for a header signature below find its
    // headers and not those of the manifest.
    writer.add("files/audio/a.wav", std::string(4000, 'a'));
    const Value manifest = json(R"({"version": 1, "audio": [{"id": ")" + SOUND_ID + R"(", "file": "files/audio/a.wav"}]})");
    writer.add("manifest.json", util::dump_json(manifest));
    std::string archive = writer.finish();
    const auto patch_size = [&archive](std::string_view signature, std::size_t offset) {
        const auto at = archive.find(signature);
        ASSERT_NE(at, std::string::npos);
        // The number 10 in little-endian form. The length 4 is passed along with it, since the
        // zero bytes would otherwise end the text after the first one.
        const char stated[4] = {10, 0, 0, 0};
        archive.replace(at + offset, 4, stated, 4);
    };
    patch_size("PK\x03\x04", 22); // local header of the first member
    patch_size("PK\x01\x02", 24); // its central directory entry

    PackSettings limited = m_settings;
    // The stated 10 bytes are within this limit and the real 4000 are not, so a check of the
    // header alone would let the member pass.
    limited.limits.media_member = 100;
    expect_refused("lying size", [&] { import_pack_bytes(seal(archive, m_settings), limited); }, INVALID_PACK);
    // Reading with the default limits fails as well, so the mismatch between stated and real size
    // is enough for an error.
    EXPECT_THROW(views::ZipReader(archive).read("files/audio/a.wav"), views::ArchiveError);
}

TEST_F(RulesPackTest, tampered_and_truncated_packs_store_nothing)
{
    save_media<data::AudioFile>(SOUND_ID, "Bell", "RIFF", "bell.wav");
    save_rule("R", json(R"([{"type": "time"}])"), json(R"([{"type": "audio", "file_ids": [")" + SOUND_ID + R"("]}])"));
    const std::string pack = build_pack_bytes(m_settings);
    // The hub that made the pack holds a sound and a rule, and expect_refused would count them as
    // leftovers.
    switch_to_other_hub();
    std::string tampered = pack;
    // Flipping the lowest bit changes exactly one character of the token, which the signature
    // inside a Fernet token must reveal.
    tampered[tampered.size() / 3] ^= 1;
    PackSettings other = m_settings;
    other.key = util::Fernet::generate_key();
    expect_refused("tampered", [&] { import_pack_bytes(tampered, m_settings); }, INVALID_PACK);
    expect_refused("truncated", [&] { import_pack_bytes(pack.substr(0, pack.size() / 2), m_settings); }, INVALID_PACK);
    expect_refused("wrong key", [&] { import_pack_bytes(pack, other); }, INVALID_PACK);
}

TEST_F(RulesPackTest, a_sealed_pack_holding_no_intact_archive_is_refused_as_damaged)
{
    save_media<data::AudioFile>(SOUND_ID, "Bell", std::string(5000, 'b'), "bell.wav");
    save_rule("R", json(R"([{"type": "time"}])"), json(R"([{"type": "audio", "file_ids": [")" + SOUND_ID + R"("]}])"));
    // The archive is taken out of a real pack, so that it can be altered and sealed again with the
    // right key. The decryption then succeeds and the refusal has to come from reading the
    // archive.
    const std::string archive = unseal(build_pack_bytes(m_settings), m_settings);
    switch_to_other_hub();
    // One byte changed inside the first member's compressed bytes.
    const auto u16 = [&archive](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]))
            | static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    std::string damaged = archive;
    // A local header has 30 fixed bytes, with the length of the name at 26 and of the extra field
    // at 28. The content begins after all of these, and the 2 selects its third byte, so the
    // headers stay intact.
    damaged[30 + u16(26) + u16(28) + 2] ^= 0x55;
    std::string junk(100000, '\0');
    // A fixed pattern instead of random bytes, so that each run tests the same junk; the byte at
    // index 1, for example, is 7919 % 253 = 76.
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>(i * 7919 % 253);

    const std::vector<std::pair<std::string, std::string>> cases{
        {"not an archive", "not a zip"},
        {"junk", junk},
        {"nothing", ""},
        {"an archive cut short", archive.substr(0, archive.size() - 30)},
        {"a member's bytes changed", damaged},
    };
    for (const auto& [what, inside] : cases)
        expect_refused(what, [&] { import_pack_bytes(seal(inside, m_settings), m_settings); }, INVALID_PACK);
    // Sealing the unaltered archive again must work, which shows that the refusals above come from
    // the changes and not from the resealing.
    EXPECT_EQ(import_pack_bytes(seal(archive, m_settings), m_settings).audio_added, 1) << "the archive itself is fine";
}

TEST_F(RulesPackTest, temporary_files_go_whatever_becomes_of_the_pack)
{
    save_media<data::AudioFile>(SOUND_ID, "Bell", std::string(70000, 'b'), "bell.wav");
    save_media<data::ImageFile>(PICTURE_ID, "Red", testing::RED_PIXEL_PNG, "red.png");
    save_rule("R", json(R"([{"type": "time"}])"),
        json(R"([{"type": "audio", "file_ids": [")" + SOUND_ID + R"("]}, {"type": "device_action", "device_id": "p",
            "parameters": {"image_id": ")" + PICTURE_ID + R"("}}])"));
    const std::string pack = build_pack_bytes(m_settings);
    // Checked right after the export, so a file left by it cannot be blamed on an import later in
    // the test.
    EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{}) << "export";
    switch_to_other_hub();

    std::string tampered = pack;
    tampered[tampered.size() / 2] ^= 1;
    // The sound is valid and the rule's id is not, so this import fails after it has begun to
    // store files.
    const Value late_failure = json(R"({"version": 1, "audio": [{"id": ")" + SOUND_ID
        + R"(", "file": "files/audio/a.wav"}], "rules": [{"id": "bad"}]})");
    // The three packs fail at different stages: while decrypting, while opening the archive, and
    // while storing the records.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"tampered", tampered},
        {"sealed junk", seal(std::string(5000, 'j'), m_settings)},
        {"a bad rule after a stored sound", pack_of(late_failure, {{"files/audio/a.wav", "RIFF"}})},
    };
    for (const auto& [what, blob] : refused) {
        expect_refused(what, [&] { import_pack_bytes(blob, m_settings); }, INVALID_PACK);
        // Checked inside the loop, so a leftover is reported together with the case that caused
        // it.
        EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{}) << what;
    }

    EXPECT_EQ(import_pack_bytes(pack, m_settings), (ImportCounts{0, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{}) << "import";
    // Comparing the complete content shows that the way through temporary files neither lost nor
    // changed any bytes.
    EXPECT_EQ(read_file(data::AudioFile::find(SOUND_ID)->file_path()), std::string(70000, 'b'));
    EXPECT_EQ(read_file(data::ImageFile::find(PICTURE_ID)->file_path()), testing::RED_PIXEL_PNG);
}

TEST_F(RulesPackTest, clearing_the_temporary_folder_removes_what_a_crash_left)
{
    // The files are written by hand to play the part of an interrupted export or import, with
    // names of three different forms that must all be removed.
    for (const char* left : {"export-a1B2c3", "export-a1B2c3.Xy9z0Q", "member-Qq1234"})
        write_file(pack_temp_folder() / left, "left over");
    clear_pack_temp_folder();
    EXPECT_EQ(files_below(pack_temp_folder()), std::vector<std::string>{});
}

// --- the running hub ---------------------------------------------------------------

class NoConditions final : public rules::ConditionChecker {
public:
    boost::asio::awaitable<bool> evaluate_conditions(events::EventPtr, const rules::ConditionGroups&) override
    {
        co_return true;
    }
};

// Stands in for the real executor: it runs nothing and hands back the rule's id, because the
// interface wants a text as result.
class NoActions final : public rules::ActionExecutorApi {
public:
    std::string execute_actions(rules::RulePtr rule, rules::OnExecuted, std::int64_t, events::EventPtr,
        std::shared_ptr<rules::ConditionChecker>) override
    {
        return rule->id();
    }
};

TEST_F(RulesPackTest, the_running_hub_takes_up_new_states_and_rules)
{
    auto capture = LogCapture::attach("app");
    // Declared before the managers, which are built on it, so that it is destroyed after them.
    events::EventBus bus;
    auto state_manager = std::make_shared<states::StateManager>(bus);
    // The manager starts without rules because load_rules returns an empty list. What it knows
    // later in the test must have come from the import.
    auto rules_manager = std::make_shared<rules::RulesManager>(bus,
        rules::RulesManager::Parts{.condition_evaluator = std::make_shared<NoConditions>(),
            .action_executor = std::make_shared<NoActions>(),
            .load_rules = [] { return std::vector<rules::RulePtr>{}; }});
    // Held weakly: the managers go before the bus at the end of the test.
    register_pack_runtime([weak_states = std::weak_ptr(state_manager), weak_rules = std::weak_ptr(rules_manager)] {
        // lock() gives an empty pointer once a manager is gone, so the provider does not extend
        // the managers' lives beyond the test body.
        return std::optional<PackRuntime>(PackRuntime{weak_states.lock(), weak_rules.lock()});
    });

    const std::string disabled = "5a1b2c3d-0000-4000-8000-0000000000c1";
    const std::string broken = "5a1b2c3d-0000-4000-8000-0000000000c2";
    // Three rules for three outcomes: one that is enabled and listens to the imported state, one
    // that is disabled, and one whose trigger type does not exist.
    const Value manifest = json(R"({"version": 1,
        "states": [{"id": ")" + STATE_ID + R"(", "name": "Armed", "value": false, "default_value": false}],
        "rules": [
          {"id": ")" + RULE_ID + R"(", "name": "On state", "events": [{"type": "state_changed", "state_id": ")" + STATE_ID
        + R"("}], "actions": [{"type": "notification", "message": "hi"}]},
          {"id": ")" + disabled + R"(", "name": "Off", "is_enabled": false, "events": [{"type": "time"}],
           "actions": [{"type": "notification", "message": "hi"}]},
          {"id": ")" + broken + R"(", "name": "Broken", "events": [{"type": "no such trigger"}], "actions": []}]})");
    // The count speaks of stored rows, so it includes the rule that the manager cannot take up.
    EXPECT_EQ(import_pack_bytes(pack_of(manifest), m_settings).rules_added, 3);

    const auto state = state_manager->get_state(STATE_ID);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "Armed");
    // The value false must arrive in the running manager as a value and not be taken for an absent
    // one.
    EXPECT_EQ(state->value, Value(false));
    EXPECT_TRUE(rules_manager->get_rule(RULE_ID));
    // Being found by id is not enough: the rule must also be listed under the event type that sets
    // it off.
    EXPECT_EQ(rules_manager->listed_rules(events::EventType::STATE_CHANGED).size(), 1u);
    // A disabled rule is handed to the manager too, so it is known there.
    EXPECT_TRUE(rules_manager->get_rule(disabled));
    // The failure to load one rule neither ends the import nor removes its row; it leaves the log
    // line checked below.
    EXPECT_FALSE(rules_manager->get_rule(broken));
    EXPECT_TRUE(data::Rule::exists(broken)) << "the row stays";
    EXPECT_TRUE(capture->contains("rules_pack: runtime skip rule " + broken));
    capture->detach("app");
}

// The placeholders remain unfilled in the message itself. The numbers travel separately in the
// error's values, so the sentence can be looked up for translation before they are inserted.
constexpr const char* TOO_MUCH_WORK = "This animation is too much work to show: %(frames)s frames of %(width)s x "
                                      "%(height)s pixels are more than %(limit)s pixels in all.";

TEST_F(RulesPackTest, picture_members_the_decoder_refuses_refuse_the_whole_pack)
{
    // Builds a manifest with a single picture entry, so a refusal can have no other cause than
    // that picture.
    const auto manifest_for = [](const std::string& member) {
        return json(R"({"version": 1, "images": [{"id": ")" + PICTURE_ID + R"(", "file": ")" + member + R"("}]})");
    };
    // Three of the pictures count as a damaged pack. The animation is well formed but too costly,
    // so its own message reaches the user instead of the general one.
    for (const auto& [member, bytes, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"files/images/crash.jpg", testing::OVERFULL_HUFFMAN_JPEG, INVALID_PACK},
             {"files/images/huge.png", testing::HUGE_PNG, INVALID_PACK},
             {"files/images/header.gif", "GIF89a" + std::string(24, '\0'), INVALID_PACK},
             {"files/images/too-much-work.gif", testing::pixel_frames_on_a_big_canvas(), TOO_MUCH_WORK},
         }) {
        const std::string pack = pack_of(manifest_for(member), {{member, bytes}});
        expect_refused(member, [&] { import_pack_bytes(pack, m_settings); }, message);
    }
    // A picture beyond the decoder's file limit could never be checked.
    const std::string too_large = "files/images/too-large.png";
    // A valid picture followed by 64 MiB of zero bytes: the picture itself is fine, and the size
    // of the file is what leads to the refusal.
    const std::string too_large_pack =
        pack_of(manifest_for(too_large), {{too_large, testing::RED_PIXEL_PNG + std::string(64u << 20, '\0')}});
    expect_refused(too_large, [&] { import_pack_bytes(too_large_pack, m_settings); }, INVALID_PACK);
    // A picture stored before the refused one goes with it; the refusal
    // carries what the sentence tells.
    const Value two = json(R"({"version": 1, "images": [{"id": ")" + PICTURE_ID + R"(", "file": "files/images/red.png"},
        {"id": "5a1b2c3d-0000-4000-8000-000000000998", "file": "files/images/big.gif"}]})");
    const std::string two_pictures = pack_of(two,
        {{"files/images/red.png", testing::RED_PIXEL_PNG}, {"files/images/big.gif", testing::pixel_frames_on_a_big_canvas()}});
    expect_refused("a picture, then one too much work", [&] { import_pack_bytes(two_pictures, m_settings); },
        TOO_MUCH_WORK);
    try {
        // The import is repeated because expect_refused compares the message alone, and here the
        // values of the error are needed.
        import_pack_bytes(two_pictures, m_settings);
    } catch (const PackError& error) {
        // One canvas of 4096 x 4096 has 16,777,216 pixels. The limit of 64 << 20 is 67,108,864
        // pixels, which is four such frames, and the animation has 1000.
        EXPECT_EQ(error.values(), (Value{{"frames", 1000}, {"width", 4096}, {"height", 4096}, {"limit", 64 << 20}}));
    }
    // A picture the decoder takes is stored as it came.
    const std::string member = "files/images/red.png";
    const std::string pack = pack_of(manifest_for(member), {{member, testing::RED_PIXEL_PNG}});
    EXPECT_EQ(import_pack_bytes(pack, m_settings).images_added, 1);
    // The bytes on disk equal those in the pack, so the picture is checked by decoding but not
    // encoded anew.
    EXPECT_EQ(read_file(data::ImageFile::find(PICTURE_ID)->file_path()), testing::RED_PIXEL_PNG);
}

TEST_F(RulesPackTest, without_a_running_hub_the_rows_are_stored)
{
    // Here a provider is registered but has no runtime to offer, as opposed to the tests that
    // register none. The import must cope with both and store the rows.
    register_pack_runtime([] { return std::optional<PackRuntime>(); });
    const Value manifest = json(R"({"version": 1, "states": [{"id": ")" + STATE_ID + R"(", "name": "S"}],
        "rules": [{"id": ")" + RULE_ID + R"(", "name": "R"}]})");
    EXPECT_EQ(import_pack_bytes(pack_of(manifest), m_settings), (ImportCounts{1, 0, 0, 0, 0, 0, 1, 0}));
    // A pack with empty lists is valid, and the value-initialized counts stand for zero in all
    // eight fields.
    EXPECT_EQ(import_pack_bytes(pack_of(json(R"({"version": 1, "states": [], "rules": []})")), m_settings),
        ImportCounts{});
}

} // namespace
} // namespace corvanta::views
