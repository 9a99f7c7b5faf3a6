/*
 * Issues and checks tokens made of a random nonce and a MAC over it, expected twice in a request:
 * in the cookie and in a form field or header. Minting and checking share mac_hex and, through it,
 * one process-wide key. csrf_failure tests origin, cookie, submitted copy and equality in that
 * order and returns the first failure. It does not look at whether the method is a safe one, so
 * its caller has to decide that with is_safe_method.
 */
#include "web/csrf.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "util/hex.h"
#include "web/http.h"
#include "web/request_form.h"

namespace corvanta::web {

namespace {

constexpr std::size_t NONCE_BYTES = 16;
constexpr std::size_t MAC_BYTES = 16;
// Two digits per byte: 2 * (16 + 16) = 64, the nonce in the first 32 and the MAC in the last 32.
constexpr std::size_t TOKEN_DIGITS = 2 * (NONCE_BYTES + MAC_BYTES);

using Key = std::array<unsigned char, 32>;

// Drawn at first use; lives (and stays in memory only) for the process.
const Key& process_key()
{
    // If the initialiser throws, the static stays uninitialised and the next call tries again.
    static const Key key = [] {
        Key k{};
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1)
            throw std::runtime_error("secure random source failed");
        return k;
    }();
    return key;
}

// The MAC digits of a token whose nonce digits are `nonce_hex`.
std::string mac_hex(std::string_view nonce_hex)
{
    const Key& key = process_key();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    // The MAC covers the 32 hex digits as text, not the 16 raw bytes, so minting and checking must
    // both pass digits.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
        reinterpret_cast<const unsigned char*>(nonce_hex.data()), nonce_hex.size(), mac.data(), &length);
    return util::to_hex(std::string_view(reinterpret_cast<const char*>(mac.data()), MAC_BYTES));
}

bool same_text(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp takes the same time wherever the texts differ. It reads a.size() bytes of
    // both, so the sizes are compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

bool is_safe_method(std::string_view method)
{
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

std::string mint_csrf_token()
{
    std::array<unsigned char, NONCE_BYTES> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        throw std::runtime_error("secure random source failed");
    std::string token = util::to_hex(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
    // The argument is evaluated before the append, so the MAC is taken over the nonce digits
    // alone.
    token += mac_hex(token);
    return token;
}

bool csrf_cookie_is_valid(std::string_view token)
{
    if (token.size() != TOKEN_DIGITS)
        return false;
    for (const char c : token)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    const auto nonce = token.substr(0, 2 * NONCE_BYTES);
    return same_text(mac_hex(nonce), token.substr(2 * NONCE_BYTES));
}

std::string csrf_cookie_header(std::string_view token)
{
    return std::string(CSRF_COOKIE_NAME) + "=" + std::string(token) + "; Path=/; SameSite=Lax";
}

std::optional<std::string> cross_site_failure(const Request& request)
{
    if (const auto origin = request.headers.get("Origin")) {
        const auto host = request.headers.get("Host");
        if (!host || *origin != "http://" + *host)
            return "Origin checking failed - " + *origin + " does not match any trusted origins.";
    }
    if (const auto site = request.headers.get("Sec-Fetch-Site"); site && iequals(trim_blanks(*site), "cross-site"))
        return std::string("Cross-site request refused.");
    return std::nullopt;
}

std::optional<std::string> csrf_failure(const Request& request)
{
    if (auto failure = cross_site_failure(request))
        return failure;
    const auto cookie = request.cookie(CSRF_COOKIE_NAME);
    if (!cookie || !csrf_cookie_is_valid(*cookie))
        return std::string("CSRF cookie not set.");
    std::optional<std::string> sent;
    if (request.method == "POST") {
        sent = request.form.get(CSRF_FORM_FIELD);
        // A plain HTML form posted to a route whose view reads no form.
        if (!sent && request.form.pairs().empty() && request.files.empty())
            sent = form_field_in_body(request, CSRF_FORM_FIELD);
    }
    // An empty form field counts as absent. The header is thus the fallback for POST and the sole
    // source for other methods.
    if (!sent || sent->empty())
        sent = request.headers.get(CSRF_HEADER_NAME);
    if (!sent || sent->empty())
        return std::string("CSRF token missing.");
    // The cookie's MAC was verified above, so equality is enough to vouch for the submitted copy.
    if (!same_text(*sent, *cookie))
        return std::string("CSRF token incorrect.");
    return std::nullopt;
}

} // namespace corvanta::web
