/*
 * Reads, checks and writes the single settings row. A read maps the columns of SELECT_ROW onto the
 * record by position; a write goes through column_writers(), which pairs column names with
 * conversions, so a full save, a partial save and the insert of a fresh row store values the same
 * way. full_clean() checks and normalises the fields and merges in the errors of clean(); neither
 * save() calls it, so callers that want checked data call it first. A new column has to be added
 * to SELECT_ROW, find(), column_writers() and fields() together.
 */
#include "data/app_settings.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core/clock.h"
#include "data/converters.h"
#include "data/database.h"
#include "data/encrypted_char_field.h"
#include "data/validation_error.h"
#include "util/unicode.h"
#include "util/interpolate.h"
#include "util/message_id.h"
#include "util/value.h"

namespace corvanta::data {

// The value is what the language column stores and what full_clean() compares byte for byte, so
// "DE" or "de-AT" is refused. The labels are message ids, marked here and translated where they
// are shown.
const std::vector<Choice> LANGUAGE_CHOICES{
    {"en", N_("English")},
    {"de", N_("German")},
    {"fr", N_("French")},
    {"es", N_("Spanish")},
    {"it", N_("Italian")},
    {"nl", N_("Dutch")},
    {"pl", N_("Polish")},
    {"pt", N_("Portuguese")},
    {"sv", N_("Swedish")},
    {"da", N_("Danish")},
    {"fi", N_("Finnish")},
    {"no", N_("Norwegian")},
    {"cs", N_("Czech")},
    {"hu", N_("Hungarian")},
    {"ro", N_("Romanian")},
    {"el", N_("Greek")},
    {"bg", N_("Bulgarian")},
    {"hr", N_("Croatian")},
    {"sk", N_("Slovak")},
    {"sl", N_("Slovene")},
    {"et", N_("Estonian")},
    {"lv", N_("Latvian")},
    {"lt", N_("Lithuanian")},
    {"ko", N_("Korean")},
    {"ja", N_("Japanese")},
};

const std::vector<Choice> THEME_CHOICES{
    {"light", N_("Light")},
    {"dark", N_("Dark")},
};

namespace {

// Column order of the table (after "id"); also the SELECT order below.
constexpr const char* SELECT_ROW = R"(SELECT "id", "created_at", "updated_at", "language", "sync_enabled",
 "sound_enabled", "keycontroller_enabled", "stay_awake", "app_theme", "divoom_enabled", "hue_enabled",
 "hue_ip", "hue_api_key", "awair_enabled", "awair_api_key", "has_completed_initial_settings",
 "usage_data_enabled", "usage_data_last_sent_at", "assets_revision", "lan_enabled"
 FROM "baseapp_appsettings" WHERE "id" = ?)";

// An unset time becomes a default-constructed DbValue; read_time() is the way back.
DbValue stamp(const std::optional<util::Timestamp>& value)
{
    return value ? DbValue{datetime_to_db(*value)} : DbValue{};
}

std::optional<util::Timestamp> read_time(const DbValue& stored)
{
    if (is_null(stored))
        return std::nullopt;
    // text_from_db() returns an optional; the null test above has to come first, because the
    // result is dereferenced unchecked.
    return datetime_from_db(*text_from_db(stored));
}

// Decides how a credential column enters the record: opened to plain text, or kept as the stored
// token. The second way lets the row be loaded and saved again without the key.
SealedText read_sealed_column(const DbValue& stored, Credentials credentials)
{
    return credentials == Credentials::Open ? SealedText::read_opened(text_from_db(stored))
                                            : SealedText::read_sealed(text_from_db(stored));
}

bool has_choice(const std::vector<Choice>& choices, std::string_view value)
{
    // An exact, case-sensitive comparison.
    return std::any_of(choices.begin(), choices.end(), [&](const Choice& c) { return c.value == value; });
}

// Both numbers count code points, not bytes: a 120-character key against a limit of 100 reads "at
// most 100 characters (it has 120)".
std::string max_length_message(const Translate& translate, std::size_t limit, std::size_t actual)
{
    return util::interpolate(
        translate_text(translate, N_("Ensure this value has at most %(limit_value)d characters (it has %(show_value)d).")),
        {{"limit_value", limit}, {"show_value", actual}});
}

std::string choice_message(const Translate& translate, std::string_view value)
{
    // The value goes in as the text repr_string() makes of it. Just the first placeholder is
    // filled, and a translation that lacks it is returned as it stands.
    std::string text = translate_text(translate, N_("Value %(value)r is not a valid choice."));
    const std::string placeholder = "%(value)r";
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), util::repr_string(value));
    return text;
}

// A required text field with choices and a maximum length.
void check_choice_field(FieldErrorCollector& errors, const Translate& translate, const char* field,
    const std::string& value, const std::vector<Choice>& choices, std::size_t max_length)
{
    // The tests exclude one another, so a field gets at most one message here. The length is
    // measured last and therefore only for a value that is a listed choice.
    if (value.empty())
        errors.add(field, translate_text(translate, N_("This field cannot be blank.")));
    else if (!has_choice(choices, value))
        errors.add(field, choice_message(translate, value));
    else if (util::code_point_count(value) > max_length)
        errors.add(field, max_length_message(translate, max_length, util::code_point_count(value)));
}

void check_max_length(FieldErrorCollector& errors, const Translate& translate, const char* field,
    const std::string& value, std::size_t max_length)
{
    // An empty value passes: whether a credential is required depends on its integration being
    // enabled, which clean() decides.
    if (!value.empty() && util::code_point_count(value) > max_length)
        errors.add(field, max_length_message(translate, max_length, util::code_point_count(value)));
}

} // namespace

// Besides supplying labels, this list decides which names save(update_fields) accepts, so a column
// left out here cannot be saved by name. An empty label makes label() derive a text from the field
// name.
const std::vector<FieldInfo>& AppSettings::fields()
{
    // Built at the first call and shared afterwards; the language makes this initialisation
    // thread-safe, and the list is const.
    static const std::vector<FieldInfo> list{
        {"created_at", "", ""},
        {"updated_at", "", ""},
        {"language", N_("Language"), ""},
        {"sync_enabled", N_("Sync mode"), N_("Access your dashboard over the internet via your Tarnwick account.")},
        {"sound_enabled", N_("Audio"), ""},
        {"keycontroller_enabled", N_("Keyboard"), ""},
        {"stay_awake", N_("Stay Awake"),
            N_("Prevents your laptop or PC from sleeping while the app is running. The screen will still behave as usual")},
        {"app_theme", N_("Theme"), ""},
        {"divoom_enabled", N_("Divoom Link"), ""},
        {"hue_enabled", N_("Hue Link"), ""},
        {"hue_ip", N_("Hue IP Address"), ""},
        {"hue_api_key", N_("Hue API Key"), ""},
        {"awair_enabled", N_("Awair Link"), ""},
        {"awair_api_key", N_("Awair API Key"), ""},
        {"has_completed_initial_settings", N_("Has completed initial settings"), ""},
        {"usage_data_enabled", N_("Share usage data"), ""},
        {"usage_data_last_sent_at", "", ""},
        {"assets_revision", "", ""},
        {"lan_enabled", N_("Mobile access on Wi-Fi"),
            N_("Control Smart Home and view virtual screens on the same Wi-Fi as this PC.")},
    };
    return list;
}

std::string AppSettings::label(std::string_view field)
{
    for (const auto& info : fields()) {
        if (info.name != field)
            continue;
        if (!info.label.empty())
            return std::string(info.label);
        // For example, "usage_data_last_sent_at" becomes "usage data last sent at".
        std::string text(field);
        std::replace(text.begin(), text.end(), '_', ' ');
        return text;
    }
    // The key is not part of fields(), so the loop above cannot find it.
    if (field == "id")
        return "ID";
    // An unknown name is a mistake in the calling code, so it throws instead of returning a text
    // that could reach the user.
    throw std::invalid_argument("AppSettings has no field named '" + std::string(field) + "'");
}

std::optional<AppSettings> AppSettings::find(Credentials credentials)
{
    SQLite::Statement query(connection(), SELECT_ROW);
    query.bind(1, static_cast<std::int64_t>(KEY));
    // No row is an ordinary result here, not an error; load() builds on it to create the row.
    if (!query.executeStep())
        return std::nullopt;
    // The index is the position in SELECT_ROW, counted from 0 with "id" first: 12 is "hue_api_key"
    // and 19 is "lan_enabled". Inserting a column in the middle of the SELECT shifts every index
    // after it.
    const auto col = [&](int index) { return column_value(query.getColumn(index)); };
    AppSettings s;
    s.id = int_from_db(col(0));
    s.created_at = read_time(col(1));
    s.updated_at = read_time(col(2));
    // A null text reads as "", which full_clean() then reports as a blank field; the same holds
    // for app_theme.
    s.language = text_from_db(col(3)).value_or("");
    s.sync_enabled = bool_from_db(col(4));
    s.sound_enabled = bool_from_db(col(5));
    s.keycontroller_enabled = bool_from_db(col(6));
    s.stay_awake = bool_from_db(col(7));
    s.app_theme = text_from_db(col(8)).value_or("");
    s.divoom_enabled = bool_from_db(col(9));
    s.hue_enabled = bool_from_db(col(10));
    // Stays optional, so a null address remains distinct from an empty one in the record; clean()
    // and to_dict() treat both as no address.
    s.hue_ip = text_from_db(col(11));
    s.hue_api_key = read_sealed_column(col(12), credentials);
    s.awair_enabled = bool_from_db(col(13));
    s.awair_api_key = read_sealed_column(col(14), credentials);
    s.has_completed_initial_settings = bool_from_db(col(15));
    s.usage_data_enabled = bool_from_db(col(16));
    s.usage_data_last_sent_at = read_time(col(17));
    s.assets_revision = int_from_db(col(18));
    s.lan_enabled = bool_from_db(col(19));
    return s;
}

namespace {

using ColumnWriter = DbValue (*)(const AppSettings&);

// Every column after "id" with the conversion to its stored form, in table order.
const std::vector<std::pair<std::string_view, ColumnWriter>>& column_writers()
{
    // The names must match the table's columns and those in fields(), since stored_columns()
    // selects by them. The lambdas capture nothing, which lets them convert to the plain function
    // pointer ColumnWriter.
    static const std::vector<std::pair<std::string_view, ColumnWriter>> list{
        {"created_at", [](const AppSettings& s) { return stamp(s.created_at); }},
        {"updated_at", [](const AppSettings& s) { return stamp(s.updated_at); }},
        {"language", [](const AppSettings& s) { return DbValue{s.language}; }},
        {"sync_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.sync_enabled)}; }},
        {"sound_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.sound_enabled)}; }},
        {"keycontroller_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.keycontroller_enabled)}; }},
        {"stay_awake", [](const AppSettings& s) { return DbValue{bool_to_db(s.stay_awake)}; }},
        {"app_theme", [](const AppSettings& s) { return DbValue{s.app_theme}; }},
        {"divoom_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.divoom_enabled)}; }},
        {"hue_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.hue_enabled)}; }},
        {"hue_ip", [](const AppSettings& s) { return db_text(ip_to_db(s.hue_ip)); }},
        {"hue_api_key", [](const AppSettings& s) { return db_text(s.hue_api_key.stored_form()); }},
        {"awair_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.awair_enabled)}; }},
        {"awair_api_key", [](const AppSettings& s) { return db_text(s.awair_api_key.stored_form()); }},
        {"has_completed_initial_settings",
            [](const AppSettings& s) { return DbValue{bool_to_db(s.has_completed_initial_settings)}; }},
        {"usage_data_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.usage_data_enabled)}; }},
        {"usage_data_last_sent_at", [](const AppSettings& s) { return stamp(s.usage_data_last_sent_at); }},
        {"assets_revision", [](const AppSettings& s) { return DbValue{s.assets_revision}; }},
        {"lan_enabled", [](const AppSettings& s) { return DbValue{bool_to_db(s.lan_enabled)}; }},
    };
    return list;
}

// The stored forms of the wanted columns (all when `wanted` is null). Every
// value, the sealed ones included, is prepared before anything is written.
std::vector<ColumnValue> stored_columns(const AppSettings& s, const std::set<std::string_view>* wanted)
{
    std::vector<ColumnValue> columns;
    // The result follows table order, whatever order the caller named the fields in: a request for
    // lan_enabled and language yields language first. A wanted "id" matches no writer and adds no
    // column. A conversion that throws ends the save here, before save_row() is reached.
    for (const auto& [name, write] : column_writers())
        if (!wanted || wanted->count(name))
            columns.push_back({name, write(s)});
    return columns;
}

} // namespace

AppSettings AppSettings::load(Credentials credentials)
{
    // Hands load_singleton() two steps: the lookup, and the filling and inserting of a fresh
    // record. The credentials mode matters to the lookup alone, as a fresh record holds no stored
    // token.
    return load_singleton<AppSettings>([credentials] { return find(credentials); },
        [](AppSettings& fresh) {
            // One clock reading serves both stamps, so they are equal on a new row.
            const auto now = record_clock().utc_now();
            fresh.created_at = now;
            fresh.updated_at = now;
            save_row(TABLE, KEY, stored_columns(fresh, nullptr), SaveMode::ForceInsert);
        });
}

void AppSettings::save()
{
    // Whatever id the object carried, it is written as row 1, so a record made in memory replaces
    // the stored settings with all its values, defaults included.
    id = KEY;
    const auto now = record_clock().utc_now();
    if (!created_at)
        created_at = now; // an object made in memory: its first save creates
    // Set before the columns are built, because stored_columns() reads the stamps from this
    // object. If the write then throws, the object keeps the new time although the row does not
    // have it.
    updated_at = now;
    save_row(TABLE, id, stored_columns(*this, nullptr));
}

void AppSettings::save(const std::vector<std::string>& update_fields)
{
    // Returns before anything is touched: neither the id nor a stamp of this object changes.
    if (update_fields.empty())
        return;
    // The views point into the strings of update_fields, which outlive this set.
    std::set<std::string_view> wanted;
    std::string unknown;
    // Unknown names are gathered instead of stopping at the first, so the exception lists them
    // all, as in "foo, bar".
    for (const auto& name : update_fields) {
        // "id" is accepted although fields() does not hold it; it selects no column, since the key
        // is fixed.
        const bool known = name == "id"
            || std::any_of(fields().begin(), fields().end(), [&](const FieldInfo& f) { return f.name == name; });
        if (!known)
            unknown += (unknown.empty() ? "" : ", ") + name;
        else
            wanted.insert(name);
    }
    // Thrown before the object or the row changes, so one wrong name rejects the whole call.
    if (!unknown.empty())
        throw std::invalid_argument(
            "The following fields do not exist in this model, are m2m fields, or are non-concrete fields: " + unknown);

    id = KEY;
    const auto now = record_clock().utc_now();
    // Unlike in a full save, a stamp changes just when its field is named: saving {"language"}
    // leaves both times alone, in this object and in the row.
    if (wanted.count("created_at") && !created_at)
        created_at = now;
    if (wanted.count("updated_at"))
        updated_at = now;
    // The mode differs from the full save: a partial set of columns may update row 1 but not
    // create it.
    save_row(TABLE, id, stored_columns(*this, &wanted), SaveMode::UpdateOnly);
}

// Compares the integrations with the credentials and address they need and changes nothing. It
// asks the credentials only whether they are empty, which needs no key, so it also works on a
// record read with KeepSealed.
void AppSettings::clean(const Translate& translate) const
{
    // Every label is looked up (and translated) before any check.
    const std::string hue_link = translate_text(translate, label("hue_enabled"));
    const std::string ip = translate_text(translate, label("hue_ip"));
    const std::string hue_key = translate_text(translate, label("hue_api_key"));
    const std::string awair_link = translate_text(translate, label("awair_enabled"));
    const std::string awair_key = translate_text(translate, label("awair_api_key"));

    FieldErrorCollector errors;
    // Null and "" both count as missing. A malformed address passes here; its form is checked in
    // full_clean().
    if (hue_enabled && (!hue_ip || hue_ip->empty()))
        errors.add("hue_ip",
            util::interpolate(translate_text(translate, N_("%(ip)s is required when %(hue_link)s is enabled")),
                {{"ip", ip}, {"hue_link", hue_link}}));
    if (hue_enabled && hue_api_key.empty())
        errors.add("hue_api_key",
            util::interpolate(translate_text(translate, N_("%(api_key)s is required when %(hue_link)s is enabled")),
                {{"api_key", hue_key}, {"hue_link", hue_link}}));
    if (awair_enabled && awair_api_key.empty())
        errors.add("awair_api_key",
            util::interpolate(translate_text(translate, N_("%(api_key)s is required when %(awair_link)s is enabled")),
                {{"api_key", awair_key}, {"awair_link", awair_link}}));
    // Raised after the last check, so a user who enabled Hue and Awair with nothing filled in gets
    // three messages at once.
    errors.raise_if_any();
}

// Not const: it rewrites hue_ip, and that change stays even when another field makes the call
// throw. The address is handled before clean() runs, so clean() judges the trimmed value.
void AppSettings::full_clean(const Translate& translate)
{
    FieldErrorCollector errors;
    check_choice_field(errors, translate, "language", language, LANGUAGE_CHOICES, 10);
    // The limit of 5 is exactly the length of "light"; a theme with a longer name needs a higher
    // limit as well as an entry in THEME_CHOICES.
    check_choice_field(errors, translate, "app_theme", app_theme, THEME_CHOICES, 5);
    if (hue_ip && !hue_ip->empty()) {
        // The address field's own cleaning: surrounding blanks go, IPv6 is compressed.
        std::string address = *hue_ip;
        const auto first = address.find_first_not_of(" \t\n\r\f\v");
        const auto last = address.find_last_not_of(" \t\n\r\f\v");
        address = first == std::string::npos ? "" : address.substr(first, last - first + 1);
        // Three outcomes: a valid address is stored in its normalised form, an invalid one stays
        // as typed and gets an error, and blanks alone are stored as "". In the last case clean()
        // reports the address as missing if Hue is enabled.
        if (!address.empty() && is_valid_ipv46_address(address))
            hue_ip = ip_to_db(address);
        else if (!address.empty())
            errors.add("hue_ip",
                util::interpolate(
                    translate_text(translate, N_("Enter a valid %(protocol)s address.")), {{"protocol", translate_text(translate, N_("IPv4 or IPv6"))}}));
        else
            hue_ip = address;
    }
    check_max_length(errors, translate, "hue_api_key", hue_api_key.value(), HUE_API_KEY_MAX_LENGTH);
    check_max_length(errors, translate, "awair_api_key", awair_api_key.value(), AWAIR_API_KEY_MAX_LENGTH);
    // 0, the default, is allowed; -1 is not.
    if (assets_revision < 0)
        errors.add("assets_revision",
            util::interpolate(translate_text(translate, N_("Ensure this value is greater than or equal to %(limit_value)s.")),
                {{"limit_value", 0}}));
    // clean() reports by throwing, so its errors are caught and added to those found above. An
    // address refused for its form is not empty and so does not get the "required" message too.
    // Exceptions of other types pass through.
    try {
        clean(translate);
    } catch (const ValidationError& error) {
        for (const auto& [field, messages] : error.errors())
            for (const auto& message : messages)
                errors.add(field, message);
    }
    errors.raise_if_any();
}

nlohmann::ordered_json AppSettings::to_dict(bool include_sensitive) const
{
    // The mask is the same three characters for every credential that is set, so it tells nothing
    // about the length. Only the branch with include_sensitive asks for the plain text.
    const auto masked = [&](const SealedText& key) -> std::string {
        if (include_sensitive)
            return key.opened().value();
        return key.empty() ? "" : "***";
    };
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the keys. Fields such as language and lan_enabled are not part of the mapping.
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["sync_enabled"] = sync_enabled;
    d["sound_enabled"] = sound_enabled;
    d["keycontroller_enabled"] = keycontroller_enabled;
    d["stay_awake"] = stay_awake;
    d["app_theme"] = app_theme;
    d["divoom_enabled"] = divoom_enabled;
    d["hue_enabled"] = hue_enabled;
    // Readers see one form of "no address": null and "" both become a JSON null, whereas an empty
    // credential becomes "".
    d["hue_ip"] = (hue_ip && !hue_ip->empty()) ? nlohmann::ordered_json(*hue_ip) : nlohmann::ordered_json(nullptr);
    d["awair_enabled"] = awair_enabled;
    d["hue_api_key"] = masked(hue_api_key);
    d["awair_api_key"] = masked(awair_api_key);
    return d;
}

std::string AppSettings::str() const { return "AppSettings object (" + std::to_string(id) + ")"; }

} // namespace corvanta::data
