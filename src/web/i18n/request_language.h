#pragma once
// The language a web request runs in.
//
// Two steps, as every request passes them:
//   1. the browser's choice: the language cookie, else the Accept-Language
//      header, else the project default, each narrowed to the interface
//      languages (language_from_request);
//   2. the interface language stored in the settings, which wins whenever it is
//      set, even with a code outside the interface languages (request_language).
// The result is the request's language code, the value of its Content-Language
// header and the language its pages, forms and replies are translated into.
// The request type stays outside: callers pass the cookie and header values.
// Free functions, no shared state: any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::web::i18n {

// The project default language.
inline constexpr const char* LANGUAGE_CODE = "en-us";
// The cookie in which a browser may carry its language choice.
inline constexpr const char* LANGUAGE_COOKIE_NAME = "django_language";

// The entries of an Accept-Language header, lower-cased, highest quality
// first (equal qualities keep their order). A malformed header gives none; a
// header over 500 characters is cut at its last comma within that length.
std::vector<std::pair<std::string, double>> parse_accept_language(std::string_view header);

// The interface language that serves `code`: the code itself, or a more general
// form of it ("de-at" -> "de"), or an interface language of the same general
// language. nullopt when none does.
std::optional<std::string> supported_language_variant(std::string_view code);

// Step 1: the browser's choice among the interface languages.
std::string language_from_request(
    std::optional<std::string_view> language_cookie, std::optional<std::string_view> accept_language);

// Reads the stored interface language; may throw.
using StoredLanguageReader = std::function<std::string()>;
// The `language` of the settings record (created with its defaults when missing).
std::string stored_interface_language();

// Steps 1 and 2. A stored language that is empty leaves the browser's choice;
// a failure while reading it is ignored, without a message.
std::string request_language(std::optional<std::string_view> language_cookie,
    std::optional<std::string_view> accept_language,
    const StoredLanguageReader& stored = stored_interface_language);

// The headers every response of the request carries for its language:
// Content-Language with the request's language and Vary: Accept-Language.
std::vector<std::pair<std::string, std::string>> language_response_headers(std::string_view language);

} // namespace corvanta::web::i18n
