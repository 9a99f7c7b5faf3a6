#pragma once
// UUID values. The database stores a UUID as 32 lower-case hex digits (hex());
// everything else shows the 36-character hyphenated lower-case form (str()).
// Uuid is a plain value: copyable, comparable (byte order), hashable.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta::util {

// Raised for text that is not a UUID. what() is "badly formed hexadecimal UUID string".
class UuidError : public std::invalid_argument {
public:
    UuidError();
};

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero).
    Uuid() = default;
    explicit Uuid(const Bytes& bytes)
        : m_bytes(bytes)
    {
    }

    // A new random (version 4) UUID from the system's secure random source.
    // Throws std::system_error when that source fails.
    static Uuid v4();

    // Reads a UUID leniently: upper or lower case, with or without hyphens
    // (anywhere), wrapped in braces, prefixed with "urn:" / "uuid:"; what is
    // left must be exactly 32 hex digits. No surrounding white space is
    // accepted. Throws UuidError otherwise.
    static Uuid parse(std::string_view text);
    static std::optional<Uuid> try_parse(std::string_view text);

    const Bytes& bytes() const { return m_bytes; }
    bool is_nil() const;
    // The version nibble (4 for v4()).
    int version() const { return m_bytes[6] >> 4; }

    // "0123456789abcdef0123456789abcdef"
    std::string hex() const;
    // "01234567-89ab-cdef-0123-456789abcdef"
    std::string str() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes m_bytes{};
};

// Shorthand for Uuid::v4().str().
std::string new_uuid_str();

} // namespace corvanta::util

template <>
struct std::hash<corvanta::util::Uuid> {
    std::size_t operator()(const corvanta::util::Uuid& id) const noexcept;
};
