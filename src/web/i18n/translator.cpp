/*
 * Turns a request's language code into a translator backed by a Boost.Locale catalogue. The code
 * is first normalised to a locale name, which is the key of a mutex-guarded cache; on a miss the
 * locale is generated and stored. The resulting value shares ownership of its locale, so lookups
 * through it need neither the lock nor the cache.
 */
#include "web/i18n/translator.h"

#include <cctype>
#include <map>
#include <mutex>

#include <boost/locale/generator.hpp>
#include <boost/locale/message.hpp>

#include "core/paths.h"

namespace corvanta::web::i18n {

namespace {

// More languages than the interface offers; past this the cache starts over,
// so odd codes from requests cannot grow it without bound.
constexpr std::size_t MAX_CACHED_LOCALES = 64;

// The casts matter: a negative char passed to the <cctype> functions is undefined behaviour.
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

} // namespace

Translator::Translator(std::string language, std::shared_ptr<const std::locale> locale)
    : m_language(std::move(language))
    , m_locale(std::move(locale))
{
}

std::string Translator::gettext(std::string_view message_id) const
{
    std::string id(message_id);
    if (!m_locale || id.empty())
        return id; // the empty id would give the catalogue's header
    return boost::locale::translate(id).str(*m_locale);
}

std::function<std::string(std::string_view)> Translator::function() const
{
    // Captures a copy, not this, so the callback may outlive the translator it came from.
    return [copy = *this](std::string_view id) { return copy.gettext(id); };
}

// Builds the name subtag by subtag, changing case by position and length: "EN-us" gives "en" then
// "_US", and "zh-hant-TW" gives "zh_Hant-tw". Any bad subtag rejects the whole code.
std::string to_locale(std::string_view code)
{
    // language[-region or -script ...], letters and digits only
    if (code.empty() || code.size() > 35)
        return {};
    std::string out;
    std::size_t part = 0;
    std::size_t start = 0;
    // The <= lets a trailing separator yield one last empty subtag: for "en-", start reaches 3,
    // the size, and the code is refused.
    while (start <= code.size()) {
        std::size_t end = code.find_first_of("-_", start);
        if (end == std::string_view::npos)
            end = code.size();
        const std::string_view subtag = code.substr(start, end - start);
        if (subtag.empty() || subtag.size() > 8)
            return {};
        for (char c : subtag)
            if (!(part == 0 ? is_alpha(c) : is_alnum(c)))
                return {};
        if (part == 0) {
            for (char c : subtag)
                out += lower(c);
        } else if (part == 1) {
            out += '_';
            if (subtag.size() == 2) {
                for (char c : subtag)
                    out += upper(c); // country
            } else {
                // Three-character regions also come here; "419" stays as it is because digits have
                // no case.
                out += upper(subtag[0]); // script, title case
                for (char c : subtag.substr(1))
                    out += lower(c);
            }
        } else {
            out += '-';
            for (char c : subtag)
                out += lower(c);
        }
        ++part;
        start = end + 1;
    }
    return out;
}

// Held through a pointer, so the const translator() can still lock the mutex and fill the cache.
struct Catalogues::State {
    std::filesystem::path locale_dir;
    std::string domain;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::locale>, std::less<>> cache;
};

Catalogues::Catalogues(std::filesystem::path locale_dir, std::string domain)
    : m_state(std::make_unique<State>())
{
    m_state->locale_dir = std::move(locale_dir);
    m_state->domain = std::move(domain);
}

// Defined here because destroying the unique_ptr needs the complete State.
Catalogues::~Catalogues() = default;

const std::filesystem::path& Catalogues::locale_dir() const { return m_state->locale_dir; }

Translator Catalogues::translator(std::string_view language_code) const
{
    const std::string name = to_locale(language_code);
    if (name.empty())
        return Translator(std::string(language_code), nullptr);

    // Held while a locale is generated, so two requests cannot build the same one, but other
    // callers wait meanwhile.
    std::lock_guard lock(m_state->mutex);
    if (auto found = m_state->cache.find(name); found != m_state->cache.end())
        return Translator(std::string(language_code), found->second);

    std::shared_ptr<const std::locale> locale;
    try {
        boost::locale::generator generator;
        generator.add_messages_path(m_state->locale_dir.string());
        generator.add_messages_domain(m_state->domain);
        // Boost.Locale needs the encoding in the name.
        locale = std::make_shared<const std::locale>(generator(name + ".UTF-8"));
    } catch (const std::exception&) {
        // The null is cached too, so a failing name is not tried again until the cache is cleared.
        locale = nullptr; // no locale for this name: the English ids stand
    }
    // Translators already handed out keep their locales alive through their shared pointers.
    if (m_state->cache.size() >= MAX_CACHED_LOCALES)
        m_state->cache.clear();
    m_state->cache.emplace(name, locale);
    return Translator(std::string(language_code), locale);
}

const Catalogues& shipped_catalogues()
{
    // Never destroyed: serving threads may still translate while the process ends.
    static const Catalogues* catalogues = new Catalogues(core::get_resource_path("locale"));
    return *catalogues;
}

} // namespace corvanta::web::i18n
