#pragma once
// Fernet tokens: authenticated symmetric sealing of short texts in the published
// Fernet format (version byte 0x80, 64-bit big-endian time stamp, 16-byte IV,
// AES-128-CBC ciphertext with PKCS#7 padding, HMAC-SHA256 over all of that, the
// whole written as URL-safe base64 with padding). Tokens made here open with any
// other Fernet implementation and the other way round.
//
// Large contents go through the streaming forms, which hold a slice at a
// time; the forms on texts in memory run the same code over their bytes.
//
// A Fernet object holds a copy of its key; it is immutable after construction and
// may be used from any thread. Keys are secrets: no message of this module ever
// contains a key or a plain text.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/byte_stream.h"

namespace corvanta::util {

// A token that is malformed, altered, sealed under another key or whose
// contents do not unpad. Carries no text: what() is "".
class FernetInvalidToken : public std::runtime_error {
public:
    FernetInvalidToken();
};

// A key that is not 32 bytes of URL-safe base64.
class FernetInvalidKey : public std::invalid_argument {
public:
    FernetInvalidKey();
};

class Fernet {
public:
    using Iv = std::array<std::uint8_t, 16>;

    // `key`: 44 characters of URL-safe base64 encoding 32 bytes. Throws FernetInvalidKey.
    explicit Fernet(std::string_view key);

    // A new key from the system's secure random source, as its 44-character text.
    // Throws std::runtime_error when the random source fails.
    static std::string generate_key();

    // Seals `data` at the current wall-clock time with a random IV.
    std::string encrypt(std::string_view data) const;

    // Seals `data` with a given time stamp (seconds since the epoch) and IV.
    // Deterministic; for tests against known tokens.
    std::string encrypt_at_time(std::string_view data, std::int64_t current_time, const Iv& iv) const;

    // Opens `token` with no age limit and returns the sealed bytes.
    // Throws FernetInvalidToken.
    std::string decrypt(std::string_view token) const;

    // Seals what `plain` yields at the current wall-clock time with a random
    // IV, handing the token's text to `token` as it is made.
    void encrypt_stream(const ByteSource& plain, const ByteSink& token) const;
    void encrypt_stream_at_time(
        const ByteSource& plain, const ByteSink& token, std::int64_t current_time, const Iv& iv) const;

    // Opens a token of `size` characters read through `token`, with no age
    // limit, in two passes. The first checks the token whole (its shape, its
    // MAC in constant time, the padding of its last block), so that `plain`
    // receives nothing of a token that does not open; the second decrypts into
    // `plain`. `token` must answer the same bytes in both passes. Throws
    // FernetInvalidToken; std::runtime_error when `token` ends before `size`.
    void decrypt_stream(std::uint64_t size, const RangeSource& token, const ByteSink& plain) const;

    // Whether `text` has the shape of a Fernet token (any key): URL-safe base64
    // that decodes to version 0x80, a time stamp, an IV, at least one whole
    // cipher block and a 32-byte MAC. Says nothing about authenticity.
    static bool is_token(std::string_view text);

private:
    std::array<std::uint8_t, 16> m_signing_key{};
    std::array<std::uint8_t, 16> m_encryption_key{};
};

// URL-safe base64 (alphabet A-Z a-z 0-9 - _, "=" padding), as Fernet writes it.
std::string urlsafe_b64encode(std::string_view bytes);
// Strict decoding: padding required, no characters outside the alphabet.
// Returns false (and leaves `out` unspecified) on malformed input.
bool urlsafe_b64decode(std::string_view text, std::string& out);

} // namespace corvanta::util
