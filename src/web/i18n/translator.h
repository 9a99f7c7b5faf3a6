#pragma once
// Translation of English message ids into one interface language, read from the
// compiled gettext catalogues (<locale dir>/<language>/LC_MESSAGES/<domain>.mo)
// through Boost.Locale.
//
// A Translator is a small value: copy it into whatever renders a request (form,
// template, JSON reply). A message without a translation in its language, and
// every message of a language without a catalogue, comes back as the English id.
// Catalogues is thread-safe; a Translator is immutable and may be shared.
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <string_view>

namespace corvanta::web::i18n {

// The catalogue domain of the web pages: the file name of each catalogue.
inline constexpr const char* DEFAULT_DOMAIN = "django";

class Translator {
public:
    // The source language: every message comes back unchanged.
    Translator() = default;
    Translator(std::string language, std::shared_ptr<const std::locale> locale);

    // The language code this translator was made for ("de", "en", "xx").
    const std::string& language() const { return m_language; }

    std::string gettext(std::string_view message_id) const;
    std::string operator()(std::string_view message_id) const { return gettext(message_id); }

    // The same translation as a plain function, for code below the web layer
    // that takes a translate callback. The function holds its own copy.
    std::function<std::string(std::string_view)> function() const;

private:
    std::string m_language = "en";
    std::shared_ptr<const std::locale> m_locale; // null: no catalogue
};

// The catalogues of one domain below one locale folder. Each language's locale
// is built once, on first use, and kept.
class Catalogues {
public:
    explicit Catalogues(std::filesystem::path locale_dir, std::string domain = DEFAULT_DOMAIN);
    ~Catalogues();
    Catalogues(const Catalogues&) = delete;
    Catalogues& operator=(const Catalogues&) = delete;

    const std::filesystem::path& locale_dir() const;

    // The translator for a language code ("de", "en-us"). A code that is not
    // shaped like a language tag, or for which no locale can be made, gives a
    // translator that keeps the code but translates nothing.
    Translator translator(std::string_view language_code) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The catalogues shipped beside the program: the folder "locale" of the bundle
// (core::get_resource_path). Made on first use.
const Catalogues& shipped_catalogues();

// A language code as a gettext locale name: "en-us" -> "en_US", "de" -> "de",
// "sr-latn" -> "sr_Latn". Empty for text that is not a language tag.
std::string to_locale(std::string_view language_code);

} // namespace corvanta::web::i18n
