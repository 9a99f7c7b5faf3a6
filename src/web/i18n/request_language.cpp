/*
 * Chooses the language code for a web request from a cookie value, an Accept-Language value and a
 * stored setting. request_language calls language_from_request first and lets a non-empty stored
 * value replace the result. language_from_request passes the cookie, then the header's languages
 * in order of quality, through supported_language_variant and takes the first match. The header is
 * read by small take functions that advance a shared position and report failure through their
 * result; one failure rejects the whole header.
 */
#include "web/i18n/request_language.h"

#include <algorithm>
#include <cctype>

#include "data/app_settings.h"
#include "web/i18n/c_string.h"

namespace corvanta::web::i18n {

namespace {

constexpr std::size_t ACCEPT_LANGUAGE_HEADER_MAX_LENGTH = 500;

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

void skip_spaces(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && is_ascii_space(text[pos]))
        ++pos;
}

// A run of 1 to `max` characters accepted by `accept`; false when there is none
// or when it runs longer.
template <class Accept>
bool take_run(std::string_view text, std::size_t& pos, std::size_t max, Accept accept)
{
    // pos changes only on success. A run longer than max is refused, not cut, so nine letters in a
    // row fail as the first part of a language.
    std::size_t end = pos;
    while (end < text.size() && accept(text[end]))
        ++end;
    if (end == pos || end - pos > max)
        return false;
    pos = end;
    return true;
}

// "*" or letters{1,8}("-" letters-or-digits{1,8})*
bool take_language(std::string_view text, std::size_t& pos)
{
    if (pos < text.size() && text[pos] == '*') {
        ++pos;
        return true;
    }
    if (!take_run(text, pos, 8, is_alpha))
        return false;
    while (pos < text.size() && text[pos] == '-') {
        std::size_t next = pos + 1;
        // A hyphen needs a run after it, so "en-" and "en--us" both fail.
        if (!take_run(text, next, 8, is_alnum))
            return false;
        pos = next;
    }
    return true;
}

// "0", "0.", "0.5", "0.123", "1", "1.", "1.000"
std::optional<double> take_quality(std::string_view text, std::size_t& pos)
{
    if (pos >= text.size() || (text[pos] != '0' && text[pos] != '1'))
        return std::nullopt;
    const bool one = text[pos] == '1';
    const std::size_t start = pos++;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        // After "1." only zeros are accepted, which keeps the quality from exceeding 1. A fourth
        // digit stays unread, so the caller finds no comma where it expects one and rejects
        // "0.1234".
        while (digits < 3 && pos < text.size() && (one ? text[pos] == '0' : std::isdigit(static_cast<unsigned char>(text[pos])) != 0)) {
            ++pos;
            ++digits;
        }
    }
    return std::stod(std::string(text.substr(start, pos - start)));
}

std::vector<std::pair<std::string, double>> parse_whole_header(std::string_view header)
{
    const std::string text = lowered(header);
    std::vector<std::pair<std::string, double>> result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // An empty element fails here, so "en,,de" gives no languages at all.
        if (!take_language(text, pos))
            return {};
        std::string language = text.substr(start, pos - start);
        double quality = 1.0;
        // A second position for looking ahead; pos follows it only once a quality was read.
        std::size_t after = pos;
        skip_spaces(text, after);
        if (after < text.size() && text[after] == ';') {
            ++after;
            skip_spaces(text, after);
            // The text is already lower-cased, so "Q=" passes too. Blanks around the equals sign
            // are not accepted.
            if (text.compare(after, 2, "q=") != 0)
                return {};
            after += 2;
            const auto q = take_quality(text, after);
            if (!q)
                return {};
            quality = *q;
            pos = after;
        }
        // then the end, or a comma with blanks around it (a final comma is allowed)
        if (pos < text.size()) {
            skip_spaces(text, pos);
            if (pos == text.size() || text[pos] != ',')
                return {};
            ++pos;
            skip_spaces(text, pos);
        }
        result.emplace_back(std::move(language), quality);
    }
    // Stable, so equal qualities keep the header's order: "de;q=0.5, en, fr;q=0.5" becomes en, de,
    // fr.
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return result;
}

bool is_interface_language(std::string_view code)
{
    const std::string wanted = lowered(code);
    return std::any_of(data::LANGUAGE_CHOICES.begin(), data::LANGUAGE_CHOICES.end(),
        [&](const data::Choice& choice) { return lowered(choice.value) == wanted; });
}

} // namespace

std::vector<std::pair<std::string, double>> parse_accept_language(std::string_view header)
{
    if (header.size() <= ACCEPT_LANGUAGE_HEADER_MAX_LENGTH)
        return parse_whole_header(header);
    // The longest prefix that ends before a comma.
    const std::size_t comma = header.substr(0, ACCEPT_LANGUAGE_HEADER_MAX_LENGTH).rfind(',');
    // Cutting at a comma avoids parsing half a language code. Without a usable comma in that
    // length there is no complete element to keep.
    if (comma == std::string_view::npos || comma == 0)
        return {};
    return parse_whole_header(header.substr(0, comma));
}

std::optional<std::string> supported_language_variant(std::string_view code)
{
    if (code.empty())
        return std::nullopt;
    // The code, then each shorter prefix at a hyphen: "de-at-x" "de-at" "de".
    std::vector<std::string> candidates{std::string(code)};
    // The test at > 0 avoids an empty candidate and keeps at - 1 from wrapping around.
    for (std::size_t at = code.rfind('-'); at != std::string_view::npos && at > 0; at = code.rfind('-', at - 1))
        candidates.emplace_back(code.substr(0, at));
    // Candidates run from longest to shortest, so an exact match beats a more general one.
    for (const auto& candidate : candidates)
        if (is_interface_language(candidate))
            return lowered(candidate);
    // Another variant of the same general language ("pt-br" for "pt").
    const std::string generic = lowered(candidates.back()) + "-";
    // The hyphen at the end of generic keeps "pt" from matching a longer code such as "ptx". The
    // first match in list order wins.
    for (const auto& choice : data::LANGUAGE_CHOICES)
        if (std::string(choice.value).rfind(generic, 0) == 0)
            return std::string(choice.value);
    return std::nullopt;
}

std::string language_from_request(
    std::optional<std::string_view> language_cookie, std::optional<std::string_view> accept_language)
{
    if (language_cookie) {
        // A cookie with an unsupported language is no error; the header is tried next.
        if (auto language = supported_language_variant(*language_cookie))
            return *language;
    }
    if (accept_language) {
        for (const auto& [language, quality] : parse_accept_language(*accept_language)) {
            (void)quality;
            // "*" accepts any language, so the default serves. Entries after it have no higher
            // quality and are not tried.
            if (language == "*")
                break;
            if (auto supported = supported_language_variant(language))
                return *supported;
        }
    }
    return supported_language_variant(LANGUAGE_CODE).value_or(LANGUAGE_CODE);
}

std::string stored_interface_language() { return data::AppSettings::load().language; }

std::string request_language(std::optional<std::string_view> language_cookie,
    std::optional<std::string_view> accept_language, const StoredLanguageReader& stored)
{
    // Worked out before the stored value is read, so there is a result to keep when reading
    // throws.
    std::string language = language_from_request(language_cookie, accept_language);
    try {
        // An empty reader counts as no stored language; calling it would throw.
        if (std::string chosen = stored ? stored() : std::string(); !chosen.empty())
            language = std::move(chosen);
    } catch (...) {
        // The settings cannot be read: the request keeps the browser's language.
    }
    return language;
}

std::vector<std::pair<std::string, std::string>> language_response_headers(std::string_view language)
{
    // Vary tells caches to keep replies to different Accept-Language values apart.
    return {{"Content-Language", std::string(language)}, {"Vary", "Accept-Language"}};
}

} // namespace corvanta::web::i18n
