/*
 * Makes, reads and prints 16-byte UUID values. New ids are filled from the kernel's random source
 * and then stamped with version and variant bits, while text is reduced step by step to bare hex
 * digits before any byte is built. parse() is try_parse() with the empty result turned into an
 * exception, so both accept the same texts.
 */
#include "util/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "util/hex.h"

namespace corvanta::util {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The search resumes at the cut, so a match formed by joining the text on both sides of it is not
// found. `what` must not be empty, or the loop would never end.
void remove_all(std::string& text, std::string_view what)
{
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

void fill_random(std::uint8_t* data, std::size_t size)
{
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until the whole buffer is filled.
    while (size > 0) {
        const ssize_t got = ::getrandom(data, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

UuidError::UuidError()
    : std::invalid_argument("badly formed hexadecimal UUID string")
{
}

Uuid Uuid::v4()
{
    Bytes bytes;
    fill_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::try_parse(std::string_view text)
{
    // The same steps as the familiar lenient reader: drop "urn:" and "uuid:",
    // strip braces at both ends, drop hyphens, then demand 32 hex digits.
    std::string hex(text);
    remove_all(hex, "urn:");
    remove_all(hex, "uuid:");
    // Empty text and text made only of braces end here, before `first` is used as an index.
    const auto first = hex.find_first_not_of("{}");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = hex.find_last_not_of("{}");
    hex = hex.substr(first, last - first + 1);
    remove_all(hex, "-");
    // The length check must come before the loop, which reads hex[0] to hex[31] unchecked.
    if (hex.size() != 32)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit_value(hex[2 * i]);
        const int low = hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return Uuid(bytes);
}

Uuid Uuid::parse(std::string_view text)
{
    if (auto id = try_parse(text))
        return *id;
    throw UuidError();
}

bool Uuid::is_nil() const
{
    for (auto b : m_bytes)
        if (b != 0)
            return false;
    return true;
}

std::string Uuid::hex() const
{
    std::string out;
    out.reserve(32);
    for (auto b : m_bytes) {
        out.push_back(HEX_DIGITS[b >> 4]);
        out.push_back(HEX_DIGITS[b & 0x0F]);
    }
    return out;
}

std::string Uuid::str() const
{
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(HEX_DIGITS[m_bytes[i] >> 4]);
        out.push_back(HEX_DIGITS[m_bytes[i] & 0x0F]);
    }
    return out;
}

std::string new_uuid_str()
{
    return Uuid::v4().str();
}

} // namespace corvanta::util

std::size_t std::hash<corvanta::util::Uuid>::operator()(const corvanta::util::Uuid& id) const noexcept
{
    // The bytes are random for v4 ids; fold them FNV-1a style for any id.
    std::size_t h = 1469598103934665603ULL;
    for (auto b : id.bytes()) {
        h ^= b;
        h *= 1099511628211ULL;
    }
    return h;
}
