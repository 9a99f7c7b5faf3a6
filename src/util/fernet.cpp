/*
 * Seals bytes into Fernet tokens and opens them again; the calls on texts in memory are thin
 * wrappers over the streaming ones. Sealing sends the header and the ciphertext through the HMAC
 * and the base64 writer in the same order, then adds the MAC to the text alone. Opening reads the
 * token twice, first to verify it whole and then to decrypt, so nothing reaches the caller's sink
 * before the checks pass. The first half of the 32-byte key signs, the second half encrypts.
 * Cipher and MAC contexts belong to a single call, so threads can share one object.
 */
#include "util/fernet.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace corvanta::util {

namespace {

constexpr std::uint8_t VERSION = 0x80;
constexpr std::size_t HEADER_SIZE = 1 + 8 + 16; // version, time stamp, IV
constexpr std::size_t IV_OFFSET = 1 + 8;
constexpr std::size_t MAC_SIZE = 32;
constexpr std::size_t BLOCK_SIZE = 16;

// Plain text read per step of a streaming seal, and token text per step of a
// streaming open (whole base64 groups).
constexpr std::size_t PLAIN_SLICE = 64 * 1024;
// Has to stay a multiple of 4, or a slice would cut a base64 group in two.
constexpr std::size_t TEXT_SLICE = 64 * 1024;

using Key = std::array<std::uint8_t, 16>;
using Mac = std::array<std::uint8_t, MAC_SIZE>;

// The position of a character is its 6-bit value. decode_char is the inverse of this table, so the
// two have to change together.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the 6-bit value of a character or -1. '=' gives -1 as well, which is how decode_group
// refuses padding in a wrong place.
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

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::string_view text_of(const std::uint8_t* bytes, std::size_t size)
{
    return {reinterpret_cast<const char*>(bytes), size};
}

// Appends the text of `size` bytes, a multiple of 3.
void encode_triples(const std::uint8_t* in, std::size_t size, std::string& out)
{
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        // The bytes 4d 61 6e make v = 0x4d616e, whose 6-bit parts 19, 22, 5 and 46 are written as
        // "TWFu".
        const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        out.push_back(ALPHABET[v >> 18 & 63]);
        out.push_back(ALPHABET[v >> 12 & 63]);
        out.push_back(ALPHABET[v >> 6 & 63]);
        out.push_back(ALPHABET[v & 63]);
    }
}

// Appends the padded text of the last 0, 1 or 2 bytes.
void encode_tail(const std::uint8_t* in, std::size_t rest, std::string& out)
{
    if (rest == 0)
        return;
    // The missing bytes count as zero. The single byte 4d gives v = 0x4d0000 and the text "TQ==",
    // whose second character carries the last two bits of the byte and four zero bits.
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    out.push_back(ALPHABET[v >> 18 & 63]);
    out.push_back(ALPHABET[v >> 12 & 63]);
    out.push_back(rest == 2 ? ALPHABET[v >> 6 & 63] : '=');
    out.push_back('=');
}

// Appends the bytes of one group of four characters; only the `last` group
// of a text may carry padding. False for characters outside the alphabet.
bool decode_group(const char* group, bool last, std::string& out)
{
    // "TQ==" has pad 2 and gives one byte, "TWE=" has pad 1 and gives two. In "TQ=x" pad stays 0,
    // so the '=' goes to decode_char and the group is refused.
    int pad = 0;
    if (last && group[3] == '=')
        pad = group[2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const int d = k >= 4 - pad ? 0 : decode_char(group[k]);
        if (d < 0)
            return false;
        v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out.push_back(static_cast<char>(v >> 16 & 0xff));
    if (pad < 2)
        out.push_back(static_cast<char>(v >> 8 & 0xff));
    if (pad < 1)
        out.push_back(static_cast<char>(v & 0xff));
    return true;
}

// URL-safe base64 text handed on as it is made, whole groups at a time.
class Base64Sink {
public:
    explicit Base64Sink(const ByteSink& sink)
        : m_sink(sink)
    {
    }

    // Bytes that do not fill a triple wait in m_carry for the next call, so the text does not
    // depend on how the input was cut. After a write of 1 byte, a write of 4 completes the triple
    // with two of them, hands on four characters and keeps the other two.
    void write(std::string_view bytes)
    {
        const std::uint8_t* data = bytes_of(bytes);
        std::size_t size = bytes.size();
        m_text.clear();
        if (m_carried > 0) {
            while (m_carried < 3 && size > 0) {
                m_carry[m_carried++] = *data++;
                --size;
            }
            if (m_carried < 3)
                return;
            encode_triples(m_carry.data(), 3, m_text);
            m_carried = 0;
        }
        const std::size_t whole = size / 3 * 3;
        encode_triples(data, whole, m_text);
        for (std::size_t i = whole; i < size; ++i)
            m_carry[m_carried++] = data[i];
        if (!m_text.empty())
            m_sink(m_text);
    }

    // To be called once, after the last write. The one or two bytes still carried come out here
    // with their padding, which may stand only at the end of a token.
    void finish()
    {
        m_text.clear();
        encode_tail(m_carry.data(), m_carried, m_text);
        m_carried = 0;
        if (!m_text.empty())
            m_sink(m_text);
    }

private:
    // Held by reference, so the caller's sink has to outlive this object.
    const ByteSink& m_sink;
    std::array<std::uint8_t, 3> m_carry{};
    // 0, 1 or 2 between calls; a full triple is encoded before write returns.
    std::size_t m_carried = 0;
    std::string m_text;
};

// A source may give less than it was asked for, so the read repeats until `count` is filled. An
// answer of 0 would loop forever and one above the remaining room would move the position past the
// buffer, so both throw.
void read_exactly(const RangeSource& source, std::uint64_t offset, char* out, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = source(offset + got, out + got, count - got);
        if (n == 0 || n > count - got)
            throw std::runtime_error("the token ended early");
        got += n;
    }
}

// Decodes `size` characters (a multiple of 4) read from `source`, a slice at
// a time; `take` gets each slice of bytes with its offset. False when the
// text is not URL-safe base64.
template <class Take>
bool decode_stream(std::uint64_t size, const RangeSource& source, Take&& take)
{
    std::vector<char> text(static_cast<std::size_t>(std::min<std::uint64_t>(TEXT_SLICE, size)));
    std::string bytes;
    std::uint64_t decoded = 0;
    for (std::uint64_t offset = 0; offset < size;) {
        // The buffer size and `size` are both multiples of 4, so count is one too and the loop
        // below sees whole groups. Padding is accepted only in the group that ends at `size`.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), size - offset));
        read_exactly(source, offset, text.data(), count);
        bytes.clear();
        for (std::size_t i = 0; i < count; i += 4)
            if (!decode_group(text.data() + i, offset + i + 4 == size, bytes))
                return false;
        // The offset passed on counts decoded bytes, not characters: after a first slice of 65536
        // characters the second one starts at byte 49152.
        take(decoded, bytes_of(bytes), bytes.size());
        decoded += bytes.size();
        offset += count;
    }
    return true;
}

// Copies what a slice of bytes at `at` holds of the range [first, end) to
// `out`, which stands for that range.
void copy_range(std::uint64_t at, const std::uint8_t* data, std::size_t size, std::uint64_t first, std::uint64_t end,
    std::uint8_t* out)
{
    // Offsets in the token become offsets within the slice and within `out`. For 10 bytes at 20
    // and the range 9 to 25, lo is 20 and hi is 25, so the first five bytes land at out + 11. A
    // range that spans two slices is filled by two calls in this way.
    const std::uint64_t lo = std::max(at, first);
    const std::uint64_t hi = std::min<std::uint64_t>(at + size, end);
    if (lo < hi)
        std::copy(data + (lo - at), data + (hi - at), out + (lo - first));
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

struct MacCtxDeleter {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// HMAC-SHA256 over bytes given in any number of slices.
class Hmac {
public:
    explicit Hmac(const Key& key)
    {
        // Fetched on first use and kept until the process ends. C++ initialises a local static
        // once even when several threads arrive together.
        static EVP_MAC* const algorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (algorithm)
            m_ctx.reset(EVP_MAC_CTX_new(algorithm));
        char digest[] = "SHA256";
        // The length 0 makes OpenSSL measure the digest name itself, and the end marker is what
        // stops it reading the array.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (!m_ctx || EVP_MAC_init(m_ctx.get(), key.data(), key.size(), params) != 1)
            throw std::runtime_error("HMAC-SHA256 failed");
    }

    void update(std::string_view bytes)
    {
        if (!bytes.empty() && EVP_MAC_update(m_ctx.get(), bytes_of(bytes), bytes.size()) != 1)
            throw std::runtime_error("HMAC-SHA256 failed");
    }

    // Ends the computation, so it is called once, after the last update.
    Mac final()
    {
        Mac mac{};
        std::size_t len = 0;
        if (EVP_MAC_final(m_ctx.get(), mac.data(), &len, mac.size()) != 1 || len != MAC_SIZE)
            throw std::runtime_error("HMAC-SHA256 failed");
        return mac;
    }

private:
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> m_ctx;
};

// AES-128-CBC with PKCS#7 padding over bytes given in any number of slices;
// each step appends what it makes to `out`. False when the cipher fails or,
// at the end of a decryption, the padding is wrong.
class Cbc {
public:
    Cbc(bool encrypt, const Key& key, const std::uint8_t* iv)
        : m_ctx(EVP_CIPHER_CTX_new())
    {
        // A failed set-up does not throw here. m_ready stays false, update and final then answer
        // false, and the caller picks the exception: std::runtime_error when sealing,
        // FernetInvalidToken when opening.
        m_ready = m_ctx && EVP_CipherInit_ex(m_ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1;
    }

    bool update(std::string_view in, std::string& out)
    {
        constexpr std::size_t STEP = 1u << 30; // the cipher counts in int
        for (std::size_t done = 0; m_ready && done < in.size(); done += STEP) {
            const std::size_t n = std::min(STEP, in.size() - done);
            const std::size_t start = out.size();
            // The cipher holds back incomplete blocks, so one call can give more than it was fed:
            // with 15 bytes waiting, 17 more give 32. The string grows by the largest possible
            // amount and is then cut back to len.
            out.resize(start + n + BLOCK_SIZE);
            int len = 0;
            if (EVP_CipherUpdate(m_ctx.get(), reinterpret_cast<unsigned char*>(out.data() + start), &len,
                    bytes_of(in) + done, static_cast<int>(n))
                != 1)
                m_ready = false;
            out.resize(start + static_cast<std::size_t>(len));
        }
        return m_ready;
    }

    bool final(std::string& out)
    {
        if (!m_ready)
            return false;
        const std::size_t start = out.size();
        out.resize(start + BLOCK_SIZE);
        int len = 0;
        // When encrypting, this adds the padding, a full block of it if the input was a multiple
        // of 16 bytes. When decrypting, it gives what is left of the block held back once its
        // padding is removed. On failure `out` goes back to its earlier length.
        m_ready = EVP_CipherFinal_ex(m_ctx.get(), reinterpret_cast<unsigned char*>(out.data() + start), &len) == 1;
        out.resize(start + (m_ready ? static_cast<std::size_t>(len) : 0));
        return m_ready;
    }

private:
    CipherCtx m_ctx;
    bool m_ready = false;
};

// Whether the last block of a CBC cipher text unpads: `tail` holds the block
// before it (or the IV) and the block itself.
bool last_block_unpads(const Key& key, const std::array<std::uint8_t, 2 * BLOCK_SIZE>& tail)
{
    // In CBC a plain block is the raw decryption of its cipher block XORed with the cipher block
    // before it, so these two blocks are enough to test the padding without decrypting the rest.
    // ECB with padding turned off performs just the raw step.
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::array<std::uint8_t, 2 * BLOCK_SIZE> plain{};
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1
        || EVP_DecryptUpdate(ctx.get(), plain.data(), &len, tail.data() + BLOCK_SIZE, BLOCK_SIZE) != 1
        || len != BLOCK_SIZE)
        return false;
    std::uint8_t bad = 0;
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i)
        plain[i] ^= tail[i];
    // The last byte states how many padding bytes there are, 1 to 16, and each of them holds that
    // number. If it is 3, the bytes at 13, 14 and 15 must all be 3; the loop gathers every
    // difference in `bad` instead of stopping at the first.
    const std::uint8_t pad = plain[BLOCK_SIZE - 1];
    if (pad == 0 || pad > BLOCK_SIZE)
        return false;
    for (std::size_t i = BLOCK_SIZE - pad; i < BLOCK_SIZE; ++i)
        bad |= static_cast<std::uint8_t>(plain[i] ^ pad);
    return bad == 0;
}

// Version, big-endian time stamp and IV.
std::string token_header(std::int64_t current_time, const Fernet::Iv& iv)
{
    std::string header;
    header.reserve(HEADER_SIZE);
    header.push_back(static_cast<char>(VERSION));
    // Shifting an unsigned value keeps the sign of the time out of the bytes. The highest byte
    // goes first, so a time of 0x0102 is written as six zero bytes, then 01 02.
    const auto t = static_cast<std::uint64_t>(current_time);
    for (int shift = 56; shift >= 0; shift -= 8)
        header.push_back(static_cast<char>(t >> shift & 0xff));
    header.append(text_of(iv.data(), iv.size()));
    return header;
}

// Each token needs an IV of its own, because under one key and one IV CBC turns equal texts into
// equal ciphertexts.
Fernet::Iv random_iv()
{
    Fernet::Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        throw std::runtime_error("secure random source failed");
    return iv;
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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
    // Rounds up to whole triples: 32 bytes take 34 / 3 * 4 = 44 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const std::size_t whole = bytes.size() / 3 * 3;
    encode_triples(bytes_of(bytes), whole, out);
    encode_tail(bytes_of(bytes) + whole, bytes.size() - whole, out);
    return out;
}

bool urlsafe_b64decode(std::string_view text, std::string& out)
{
    // Comes first because decode_group reads four characters without checking a limit. An empty
    // text passes and gives no bytes.
    if (text.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4)
        if (!decode_group(text.data() + i, i + 4 == text.size(), out))
            return false;
    return true;
}

Fernet::Fernet(std::string_view key)
{
    std::string raw;
    // The size is tested after decoding because 44 characters can hold 33, 32 or 31 bytes,
    // depending on whether they end in no, one or two '='.
    if (!urlsafe_b64decode(key, raw) || raw.size() != 32)
        throw FernetInvalidKey();
    for (std::size_t i = 0; i < 16; ++i) {
        m_signing_key[i] = static_cast<std::uint8_t>(raw[i]);
        m_encryption_key[i] = static_cast<std::uint8_t>(raw[16 + i]);
    }
    // A plain memset of memory about to be released may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(raw.data(), raw.size());
}

std::string Fernet::generate_key()
{
    std::array<std::uint8_t, 32> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("secure random source failed");
    std::string key = urlsafe_b64encode(text_of(raw.data(), raw.size()));
    // Only the raw bytes are wiped. The returned text is the key itself, and looking after it is
    // up to the caller.
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

std::string Fernet::encrypt(std::string_view data) const { return encrypt_at_time(data, now_seconds(), random_iv()); }

std::string Fernet::encrypt_at_time(std::string_view data, std::int64_t current_time, const Iv& iv) const
{
    std::string token;
    // Padding always adds 1 to 16 bytes, hence the extra block. 5 bytes of data make 25 + 16 + 32
    // = 73 bytes and 100 characters; 16 bytes of data make 89 bytes and 120 characters.
    token.reserve((HEADER_SIZE + data.size() / BLOCK_SIZE * BLOCK_SIZE + BLOCK_SIZE + MAC_SIZE + 2) / 3 * 4);
    encrypt_stream_at_time(
        [&data](char* out, std::size_t count) {
            // The view shrinks from the front as it is read. Once it is empty, copy answers 0,
            // which the stream takes as the end.
            const std::size_t n = data.copy(out, count);
            data.remove_prefix(n);
            return n;
        },
        [&token](std::string_view text) { token.append(text); }, current_time, iv);
    return token;
}

std::string Fernet::decrypt(std::string_view token) const
{
    std::string plain;
    decrypt_stream(
        token.size(),
        [token](std::uint64_t offset, char* out, std::size_t count) {
            // string_view::copy throws when its offset lies beyond the size, so such a request is
            // answered with 0, the mark for the end.
            return offset >= token.size() ? 0 : token.copy(out, count, static_cast<std::size_t>(offset));
        },
        [&plain](std::string_view bytes) { plain.append(bytes); });
    return plain;
}

void Fernet::encrypt_stream(const ByteSource& plain, const ByteSink& token) const
{
    encrypt_stream_at_time(plain, token, now_seconds(), random_iv());
}

void Fernet::encrypt_stream_at_time(
    const ByteSource& plain, const ByteSink& token, std::int64_t current_time, const Iv& iv) const
{
    Cbc cbc(true, m_encryption_key, iv.data());
    Hmac mac(m_signing_key);
    Base64Sink text(token);
    // The MAC covers the raw bytes, not their base64 text, so the bytes are signed before they are
    // encoded.
    const auto signed_bytes = [&](std::string_view bytes) {
        mac.update(bytes);
        text.write(bytes);
    };
    signed_bytes(token_header(current_time, iv));

    std::vector<char> slice(PLAIN_SLICE);
    std::string ciphertext;
    for (;;) {
        const std::size_t n = plain(slice.data(), slice.size());
        if (n == 0)
            break;
        // Has to be tested before the view below is made, which would otherwise reach past the
        // buffer.
        if (n > slice.size())
            throw std::out_of_range("the source gave more bytes than asked");
        ciphertext.clear();
        if (!cbc.update(std::string_view(slice.data(), n), ciphertext))
            throw std::runtime_error("AES-128-CBC encryption failed");
        signed_bytes(ciphertext);
    }
    // This runs for an empty source too, so a token holds at least one cipher block, as
    // decrypt_stream demands. The last block has to be signed before mac.final(), and
    // text.finish() has to follow the tag, or the tag's last bytes could stay in the carry.
    ciphertext.clear();
    if (!cbc.final(ciphertext))
        throw std::runtime_error("AES-128-CBC encryption failed");
    signed_bytes(ciphertext);
    const auto tag = mac.final();
    text.write(text_of(tag.data(), tag.size()));
    text.finish();
}

void Fernet::decrypt_stream(std::uint64_t size, const RangeSource& token, const ByteSink& plain) const
{
    if (size == 0 || size % 4 != 0)
        throw FernetInvalidToken();
    // The padding at the very end gives the decoded length before anything is decoded: 100
    // characters ending in "==" hold 100 / 4 * 3 - 2 = 73 bytes.
    char last[4];
    read_exactly(token, size - 4, last, sizeof last);
    const std::uint64_t pad = last[3] != '=' ? 0 : last[2] == '=' ? 2 : 1;
    const std::uint64_t length = size / 4 * 3 - pad;
    // The smallest token has 25 + 16 + 32 = 73 bytes. The minimum is tested first because the
    // unsigned subtraction after it would wrap for a shorter one.
    if (length < HEADER_SIZE + BLOCK_SIZE + MAC_SIZE || (length - HEADER_SIZE - MAC_SIZE) % BLOCK_SIZE != 0)
        throw FernetInvalidToken();
    const std::uint64_t signed_end = length - MAC_SIZE;

    // First pass: the whole token is checked before any of it is decrypted.
    Hmac mac(m_signing_key);
    std::uint8_t version = 0;
    Iv iv{};
    std::array<std::uint8_t, 2 * BLOCK_SIZE> tail{};
    Mac stated{};
    const bool decoded = decode_stream(size, token, [&](std::uint64_t at, const std::uint8_t* data, std::size_t n) {
        copy_range(at, data, n, 0, 1, &version);
        copy_range(at, data, n, IV_OFFSET, HEADER_SIZE, iv.data());
        // The last 32 signed bytes are the last cipher block and the 16 bytes before it. In a
        // 73-byte token signed_end is 41, so the range starts at 9, which is the IV, followed by
        // the only block.
        copy_range(at, data, n, signed_end - tail.size(), signed_end, tail.data());
        copy_range(at, data, n, signed_end, length, stated.data());
        // A slice may run across signed_end; only its part before that point is signed.
        if (at < signed_end)
            mac.update(text_of(data, static_cast<std::size_t>(std::min<std::uint64_t>(n, signed_end - at))));
    });
    if (!decoded || version != VERSION)
        throw FernetInvalidToken();
    const auto computed = mac.final();
    // An ordinary memcmp may stop at the first difference and so take a time that depends on the
    // content.
    if (CRYPTO_memcmp(computed.data(), stated.data(), MAC_SIZE) != 0)
        throw FernetInvalidToken();
    // Looked at only after the MAC has matched, so an altered token is turned away before its
    // padding is examined. Both cases throw the same exception.
    if (!last_block_unpads(m_encryption_key, tail))
        throw FernetInvalidToken();

    // Second pass: decryption, a slice at a time.
    Cbc cbc(false, m_encryption_key, iv.data());
    std::string out;
    bool ok = true;
    const bool decoded_again = decode_stream(size, token, [&](std::uint64_t at, const std::uint8_t* data, std::size_t n) {
        // Cuts the slice down to the ciphertext, leaving out the header at the front and the MAC
        // at the end.
        const std::uint64_t lo = std::max<std::uint64_t>(at, HEADER_SIZE);
        const std::uint64_t hi = std::min<std::uint64_t>(at + n, signed_end);
        // This callback cannot stop decode_stream, so after a cipher failure the remaining slices
        // are still read but ignored, and the exception follows below.
        if (!ok || lo >= hi)
            return;
        out.clear();
        ok = cbc.update(text_of(data + (lo - at), static_cast<std::size_t>(hi - lo)), out);
        if (ok && !out.empty())
            plain(out);
    });
    out.clear();
    // The block the cipher held back comes out here without its padding. If it was all padding, as
    // for a text of 16 bytes, `out` is empty and the sink is not called.
    if (!decoded_again || !ok || !cbc.final(out))
        throw FernetInvalidToken();
    if (!out.empty())
        plain(out);
}

bool Fernet::is_token(std::string_view text)
{
    std::string data;
    if (!urlsafe_b64decode(text, data))
        return false;
    // This check guards both lines below: data[0] needs a byte to read, and the unsigned
    // subtraction would wrap for a shorter text.
    if (data.size() < HEADER_SIZE + BLOCK_SIZE + MAC_SIZE)
        return false;
    if (static_cast<std::uint8_t>(data[0]) != VERSION)
        return false;
    return (data.size() - HEADER_SIZE - MAC_SIZE) % BLOCK_SIZE == 0;
}

} // namespace corvanta::util
