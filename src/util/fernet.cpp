#include "util/fernet.h"

#include <chrono>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace corvanta::util {

namespace {

constexpr std::uint8_t VERSION = 0x80;
constexpr std::size_t HEADER_SIZE = 1 + 8 + 16; // version, time stamp, IV
constexpr std::size_t MAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int decode_char(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::array<std::uint8_t, MAC_SIZE> hmac_sha256(const std::array<std::uint8_t, 16>& key, const std::string& data)
{
    std::array<std::uint8_t, MAC_SIZE> mac{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len)
        || len != MAC_SIZE)
        throw std::runtime_error("HMAC-SHA256 failed");
    return mac;
}

// AES-128-CBC with PKCS#7 padding. Returns false when decryption or unpadding fails.
bool aes_cbc(bool encrypt, const std::array<std::uint8_t, 16>& key, const std::uint8_t* iv,
             const std::uint8_t* in, std::size_t in_len, std::string& out)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
        return false;
    out.assign(in_len + BLOCK_SIZE, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len1 = 0;
    int len2 = 0;
    if (EVP_CipherUpdate(ctx.get(), dst, &len1, in, static_cast<int>(in_len)) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), dst + len1, &len2) != 1)
        return false;
    out.resize(static_cast<std::size_t>(len1 + len2));
    return true;
}

} // namespace

FernetInvalidToken::FernetInvalidToken()
    : std::runtime_error("")
{
}

FernetInvalidKey::FernetInvalidKey()
    : std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes.")
{
}

std::string urlsafe_b64encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(ALPHABET[v >> 18 & 63]);
        out.push_back(ALPHABET[v >> 12 & 63]);
        out.push_back(ALPHABET[v >> 6 & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = byte(i) << 16;
        out.push_back(ALPHABET[v >> 18 & 63]);
        out.push_back(ALPHABET[v >> 12 & 63]);
        out.append("==");
    } else if (rest == 2) {
        std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
        out.push_back(ALPHABET[v >> 18 & 63]);
        out.push_back(ALPHABET[v >> 12 & 63]);
        out.push_back(ALPHABET[v >> 6 & 63]);
        out.push_back('=');
    }
    return out;
}

bool urlsafe_b64decode(std::string_view text, std::string& out)
{
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        if (last) {
            if (text[i + 3] == '=')
                pad = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int d = 0;
            if (k >= 4 - pad) {
                d = 0;
            } else {
                d = decode_char(text[i + k]);
                if (d < 0)
                    return false;
            }
            v = v << 6 | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<char>(v >> 16 & 0xff));
        if (pad < 2)
            out.push_back(static_cast<char>(v >> 8 & 0xff));
        if (pad < 1)
            out.push_back(static_cast<char>(v & 0xff));
    }
    return true;
}

Fernet::Fernet(std::string_view key)
{
    std::string raw;
    if (!urlsafe_b64decode(key, raw) || raw.size() != 32)
        throw FernetInvalidKey();
    for (std::size_t i = 0; i < 16; ++i) {
        m_signing_key[i] = static_cast<std::uint8_t>(raw[i]);
        m_encryption_key[i] = static_cast<std::uint8_t>(raw[16 + i]);
    }
    OPENSSL_cleanse(raw.data(), raw.size());
}

std::string Fernet::generate_key()
{
    std::array<std::uint8_t, 32> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("secure random source failed");
    std::string key = urlsafe_b64encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

std::string Fernet::encrypt(std::string_view data) const
{
    Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        throw std::runtime_error("secure random source failed");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return encrypt_at_time(data, static_cast<std::int64_t>(now), iv);
}

std::string Fernet::encrypt_at_time(std::string_view data, std::int64_t current_time, const Iv& iv) const
{
    std::string ciphertext;
    if (!aes_cbc(true, m_encryption_key, iv.data(), reinterpret_cast<const std::uint8_t*>(data.data()),
                 data.size(), ciphertext))
        throw std::runtime_error("AES-128-CBC encryption failed");

    std::string body;
    body.reserve(HEADER_SIZE + ciphertext.size() + MAC_SIZE);
    body.push_back(static_cast<char>(VERSION));
    auto t = static_cast<std::uint64_t>(current_time);
    for (int shift = 56; shift >= 0; shift -= 8)
        body.push_back(static_cast<char>(t >> shift & 0xff));
    body.append(reinterpret_cast<const char*>(iv.data()), iv.size());
    body.append(ciphertext);
    auto mac = hmac_sha256(m_signing_key, body);
    body.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return urlsafe_b64encode(body);
}

std::string Fernet::decrypt(std::string_view token) const
{
    std::string data;
    if (!urlsafe_b64decode(token, data))
        throw FernetInvalidToken();
    if (data.empty() || static_cast<std::uint8_t>(data[0]) != VERSION)
        throw FernetInvalidToken();
    if (data.size() < HEADER_SIZE + MAC_SIZE)
        throw FernetInvalidToken();

    std::string signed_part = data.substr(0, data.size() - MAC_SIZE);
    auto mac = hmac_sha256(m_signing_key, signed_part);
    if (CRYPTO_memcmp(mac.data(), data.data() + signed_part.size(), MAC_SIZE) != 0)
        throw FernetInvalidToken();

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    std::string plain;
    if (!aes_cbc(false, m_encryption_key, bytes + 9, bytes + HEADER_SIZE, signed_part.size() - HEADER_SIZE, plain))
        throw FernetInvalidToken();
    return plain;
}

bool Fernet::is_token(std::string_view text)
{
    std::string data;
    if (!urlsafe_b64decode(text, data))
        return false;
    if (data.size() < HEADER_SIZE + BLOCK_SIZE + MAC_SIZE)
        return false;
    if (static_cast<std::uint8_t>(data[0]) != VERSION)
        return false;
    return (data.size() - HEADER_SIZE - MAC_SIZE) % BLOCK_SIZE == 0;
}

} // namespace corvanta::util
