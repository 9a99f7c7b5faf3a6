/*
 * Implements the lookups, decoding and response factories behind the web layer's request and
 * response types. Header lookups ignore ASCII case and take the first match, while query lookups
 * are exact and take the last. parse_query and both public decoders share one decode function,
 * which they steer only in how it treats "+". Request::csrf_token builds on Request::cookie, which
 * in turn reads its field through Headers::get, and a minted token stays in the request for the
 * response to set.
 */
#include "web/http.h"

#include <algorithm>
#include <stdexcept>

#include "util/hex.h"
#include "web/csrf.h"

namespace corvanta::web {

namespace {

// Decodes in a single pass, so decoded output is never decoded again: "%2541" gives "%41", and
// "%2B" in a form gives a real "+", not a blank.
std::string decode(std::string_view text, bool plus_is_blank)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Two more characters must follow the "%". A cut-off or non-hex escape such as "%4" or
        // "%zz" falls through and is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int high = util::hex_digit_value(text[i + 1]);
            const int low = util::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%41" this is 4 * 16 + 1 = 65, the letter "A".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_blank && c == '+' ? ' ' : c);
    }
    return out;
}

} // namespace

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool iequals(std::string_view a, std::string_view b)
{
    // With both end iterators given, std::equal returns false for texts of different length
    // instead of reading past the shorter one. The folding is done by hand so that the locale has
    // no influence.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::optional<std::string> Headers::get(std::string_view name) const
{
    for (const auto& [key, value] : m_fields)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string value)
{
    // Removing first also drops repeated fields; the new one goes to the end, so a replaced field
    // loses its old position.
    remove(name);
    m_fields.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value)
{
    m_fields.emplace_back(std::move(name), std::move(value));
}

void Headers::set_default(std::string_view name, std::string value)
{
    if (!contains(name))
        m_fields.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name)
{
    std::erase_if(m_fields, [&](const Field& field) { return iequals(field.first, name); });
}

std::optional<std::string> QueryDict::get(std::string_view name) const
{
    // Walks backwards so that the last pair wins: "a=1&a=2" gives "2".
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        if (it->first == name)
            return it->second;
    return std::nullopt;
}

std::vector<std::string> QueryDict::get_all(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : m_pairs)
        if (key == name)
            values.push_back(value);
    return values;
}

// The reference points into `params` and is valid only while that entry stays there unchanged.
const std::string& Request::param_text(std::string_view name) const
{
    auto it = params.find(name);
    if (it == params.end() || !std::holds_alternative<std::string>(it->second))
        throw std::out_of_range("no text parameter " + std::string(name));
    return std::get<std::string>(it->second);
}

const util::Uuid& Request::param_uuid(std::string_view name) const
{
    auto it = params.find(name);
    if (it == params.end() || !std::holds_alternative<util::Uuid>(it->second))
        throw std::out_of_range("no uuid parameter " + std::string(name));
    return std::get<util::Uuid>(it->second);
}

// Reads only the first Cookie field, and the first pair called `name` wins. Names are compared
// with case, and the value is returned without percent-decoding or removal of quotes.
std::optional<std::string> Request::cookie(std::string_view name) const
{
    const auto header = headers.get("Cookie");
    if (!header)
        return std::nullopt;
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const auto part = trim_blanks(rest.substr(0, end));
        const auto eq = part.find('=');
        // Splits at the first "=", so "a=b=c" gives "b=c"; a part without "=" is skipped.
        if (eq != std::string_view::npos && trim_blanks(part.substr(0, eq)) == name)
            return std::string(trim_blanks(part.substr(eq + 1)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::string Request::csrf_token()
{
    // Comes before the cookie is looked at: the request still carries its missing or invalid
    // cookie, so without this test each call would mint a different token.
    if (m_new_csrf_cookie)
        return *m_new_csrf_cookie;
    if (auto existing = cookie(CSRF_COOKIE_NAME); existing && csrf_cookie_is_valid(*existing))
        return *existing;
    m_new_csrf_cookie = mint_csrf_token();
    return *m_new_csrf_cookie;
}

Response Response::html(int status, std::string body)
{
    Response response = empty(status);
    response.headers.set("Content-Type", "text/html; charset=utf-8");
    response.body = std::move(body);
    return response;
}

Response Response::json_text(int status, std::string body)
{
    // Starts from the HTML response; set then replaces its Content-Type rather than adding a
    // second one.
    Response response = html(status, std::move(body));
    response.headers.set("Content-Type", "application/json");
    return response;
}

Response Response::empty(int status)
{
    Response response;
    response.status = status;
    return response;
}

Response Response::redirect(std::string location, int status)
{
    Response response = empty(status);
    response.headers.set("Location", std::move(location));
    return response;
}

std::string percent_decode_path(std::string_view text)
{
    return decode(text, false);
}

std::string percent_decode_form(std::string_view text)
{
    return decode(text, true);
}

QueryDict parse_query(std::string_view text)
{
    // One pass to size the result, one to fill it: no pair is moved twice.
    std::vector<QueryDict::Pair> pairs;
    // An upper bound, since empty parts yield no pair: "a=1&&b=2" reserves three and fills two.
    pairs.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
    while (!text.empty()) {
        const auto end = text.find('&');
        const auto part = text.substr(0, end);
        if (!part.empty()) {
            // The text is split at "&" and "=" before decoding, so an encoded "%26" or "%3D"
            // remains part of its name or value.
            const auto eq = part.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(decode(part, true), std::string());
            else
                pairs.emplace_back(decode(part.substr(0, eq), true), decode(part.substr(eq + 1), true));
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return QueryDict(std::move(pairs));
}

std::string percent_encode(std::string_view text, std::string_view keep)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a char above 127 may be negative and would then give a negative index
        // into HEX. Byte 0xC3 gives 12 and 3, hence "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        }
    }
    return out;
}

} // namespace corvanta::web
