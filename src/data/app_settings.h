#pragma once
// The user's settings: one row (key 1) in baseapp_appsettings. A plain value
// that callers load, change and save; nothing is cached, every load() reads the
// database again through the calling thread's connection, so any thread may use
// its own instances.
//
// The two credentials (hue_api_key, awair_api_key) are plain text in memory and
// sealed in the database (data/encrypted_char_field.h). A read opens them
// unless asked to keep them sealed (the masked settings mapping needs no key);
// a credential that was not opened keeps its stored bytes through every save.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/encrypted_char_field.h"
#include "data/singleton_model.h"
#include "data/translate.h"
#include "util/timestamp.h"

namespace corvanta::data {

struct Choice {
    std::string_view value;
    std::string_view label; // English message id
};

// The interface languages, in display order: the choices of AppSettings::language.
extern const std::vector<Choice> LANGUAGE_CHOICES;
// "light" "Light", "dark" "Dark".
extern const std::vector<Choice> THEME_CHOICES;

struct FieldInfo {
    std::string_view name;
    std::string_view label;     // verbose name (English message id)
    std::string_view help_text; // empty when none
};

// Whether a read opens the sealed credentials.
enum class Credentials {
    Open,       // the record carries the plain texts (asks the credential store once per process)
    KeepSealed, // the record carries the stored tokens only; never needs the key
};

struct AppSettings : SingletonModel {
    static constexpr const char* TABLE = "baseapp_appsettings";
    static constexpr std::size_t HUE_API_KEY_MAX_LENGTH = 100;
    static constexpr std::size_t AWAIR_API_KEY_MAX_LENGTH = 200;

    // Unset on an object that was made in memory: the first save stamps it.
    std::optional<util::Timestamp> created_at;
    std::optional<util::Timestamp> updated_at;
    std::string language = "en";
    bool sync_enabled = false;
    bool sound_enabled = true;
    bool keycontroller_enabled = true;
    bool stay_awake = false;
    std::string app_theme = "light";
    bool divoom_enabled = false;
    bool hue_enabled = false;
    std::optional<std::string> hue_ip;
    SealedText hue_api_key;
    bool awair_enabled = false;
    SealedText awair_api_key;
    bool has_completed_initial_settings = false;
    bool usage_data_enabled = false;
    std::optional<util::Timestamp> usage_data_last_sent_at;
    std::int64_t assets_revision = 0;
    bool lan_enabled = true;

    // The fields after "id", in declaration (and column) order, with labels and help texts.
    static const std::vector<FieldInfo>& fields();
    // The label of a field ("Hue IP Address"); the field name with blanks for
    // underscores when it has none.
    static std::string label(std::string_view field);

    // Row 1, created with the defaults when missing (get-or-create). Database errors throw.
    static AppSettings load(Credentials credentials = Credentials::Open);
    // Row 1 when it exists; never creates it.
    static std::optional<AppSettings> find(Credentials credentials = Credentials::Open);

    // Writes every column of row 1 (update, insert when missing), stamping
    // updated_at, and created_at when this object was never saved or loaded.
    // A credential that was not opened is written back as it was read. Throws
    // on database errors and when a credential cannot be sealed (the row then
    // keeps what it held).
    void save();
    // Writes only the named fields of row 1 (updated_at is stamped only when
    // named). An empty list writes nothing. Throws std::invalid_argument for a
    // name that is no field, RowNotFoundError when row 1 does not exist.
    void save(const std::vector<std::string>& update_fields);

    // The settings' own check: each enabled integration against the fields it
    // needs. Throws ValidationError carrying every missing field's message.
    void clean(const Translate& translate = {}) const;
    // Field validation (choices, lengths, address form, bounds; hue_ip is
    // normalised as a side effect) followed by clean(); every error is reported
    // in one ValidationError. A credential that was not opened is not measured.
    void full_clean(const Translate& translate = {});

    // The settings mapping for code outside the web layer, keys in fixed order;
    // the credentials are "***" (set) or "" (empty) unless include_sensitive,
    // which opens those that were read sealed (without changing this record).
    // The masked mapping never needs the key.
    nlohmann::ordered_json to_dict(bool include_sensitive = false) const;

    // "AppSettings object (1)"
    std::string str() const;
};

} // namespace corvanta::data
