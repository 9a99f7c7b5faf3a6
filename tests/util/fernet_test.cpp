/*
 * Checks Fernet sealing and opening, both for whole strings and through the streaming calls that
 * read from a source and write to a sink. The two forms are tested against the published vector,
 * against each other and, where available, against Python's cryptography package. Refusal tests
 * alter tokens or build them by hand, and count the slices that reach the plain-text sink, since
 * nothing may come out of a token that is later refused. The helpers below adapt strings to
 * sources and sinks and cut the data into slices of a chosen size.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/fernet.h"

using corvanta::util::Fernet;
using corvanta::util::FernetInvalidKey;
using corvanta::util::FernetInvalidToken;

namespace {

// The published Fernet test vector ("generate" and "verify" cases).
constexpr const char* VECTOR_SECRET = "cw_1w061TsT-eiPC2bQ8o_wHnMSafEefCuKzHvmH0y1=";
constexpr std::int64_t VECTOR_TIME = 499162800; // 1985-10-26T01:20:00-07:00
constexpr const char* VECTOR_TOKEN =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

// Bytes 0 to 15 in order. With the IV and the time both fixed, sealing is repeatable and tokens
// can be compared as text.
Fernet::Iv counting_iv()
{
    Fernet::Iv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<std::uint8_t>(i);
    return iv;
}

// Flips one bit of the decoded token at `index` and re-encodes it.
std::string tamper(const std::string& token, std::size_t index)
{
    std::string raw;
    EXPECT_TRUE(corvanta::util::urlsafe_b64decode(token, raw));
    // XOR with 1 changes the byte whatever its value, and the result is encoded again, so the
    // token stays well-formed base64 and only its content is wrong. The index must lie within the
    // decoded bytes.
    raw[index] = static_cast<char>(raw[index] ^ 0x01);
    return corvanta::util::urlsafe_b64encode(raw);
}

// Runs a shell command; its standard output without trailing newlines, or "SKIP"
// when the shell cannot find the program.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "SKIP";
    char buf[512];
    // A read of 0 bytes ends the loop, at the end of the output or on an error.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    int status = ::pclose(pipe);
    // 127 is the shell's exit status for a command it cannot find.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return "SKIP";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A source over `bytes` that answers at most `step` bytes per call.
corvanta::util::ByteSource source_of(const std::string& bytes, std::size_t step)
{
    // The string is held by reference and must outlive the source, while the position lives in the
    // closure, hence mutable. Once the position reaches the end, copy yields 0, which tells the
    // reader that the data is over.
    return [&bytes, step, at = std::size_t{0}](char* out, std::size_t count) mutable {
        const std::size_t n = bytes.copy(out, std::min(count, step), at);
        at += n;
        return n;
    };
}

// Seals through the streaming form.
std::string seal_streaming(const Fernet& f, const std::string& plain, std::size_t step = 65536)
{
    std::string token;
    f.encrypt_stream(source_of(plain, step), [&token](std::string_view text) { token.append(text); });
    return token;
}

// Opens through the streaming form, the token read at most `step` characters
// at a time; `slices` counts what reached the plain-text sink.
std::string open_streaming(const Fernet& f, const std::string& token, std::size_t step = 65536, int* slices = nullptr)
{
    std::string plain;
    // decrypt_stream gets the token's length up front and reads by offset, so it may go over the
    // same text more than once. The reader therefore keeps no position of its own, unlike
    // source_of.
    f.decrypt_stream(
        token.size(),
        [&token, step](std::uint64_t offset, char* out, std::size_t count) {
            return token.copy(out, std::min(count, step), static_cast<std::size_t>(offset));
        },
        [&plain, slices](std::string_view bytes) {
            // The sink's view is copied at once, so nothing here relies on the bytes staying valid
            // after the call.
            plain.append(bytes);
            if (slices)
                ++*slices;
        });
    return plain;
}

// Plain texts around the cipher's block and base64's group boundaries, and
// one that spans many slices of the streaming forms.
std::vector<std::string> plain_texts()
{
    std::vector<std::string> texts;
    // 15, 16 and 17 lie around one cipher block; 47, 48 and 49 around three blocks, where 48 is
    // also a multiple of base64's 3-byte group.
    for (std::size_t size : {0, 1, 15, 16, 17, 47, 48, 49})
        texts.push_back(std::string(size, 'p'));
    // 3 MiB and 5 bytes, so the last block is a partial one.
    std::string large((3u << 20) + 5, '\0');
    // The pattern repeats only after 251 bytes, a prime, so slices that are lost, doubled or
    // swapped at power-of-two sizes change the text.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 % 251);
    texts.push_back(std::move(large));
    return texts;
}

} // namespace

TEST(Fernet, seals_the_published_vector)
{
    Fernet f(VECTOR_SECRET);
    EXPECT_EQ(f.encrypt_at_time("hello", VECTOR_TIME, counting_iv()), VECTOR_TOKEN);
}

TEST(Fernet, opens_the_published_vector_without_age_limit)
{
    Fernet f(VECTOR_SECRET);
    EXPECT_EQ(f.decrypt(VECTOR_TOKEN), "hello");
    EXPECT_TRUE(Fernet::is_token(VECTOR_TOKEN));
}

TEST(FernetStream, seals_and_opens_the_published_vector)
{
    Fernet f(VECTOR_SECRET);
    std::string token;
    // Steps of 2 deliver "hello" as 2, 2 and 1 bytes, so the sealing side has to gather its blocks
    // from short reads.
    f.encrypt_stream_at_time(source_of("hello", 2), [&token](std::string_view text) { token.append(text); }, VECTOR_TIME,
        counting_iv());
    EXPECT_EQ(token, VECTOR_TOKEN);
    EXPECT_EQ(open_streaming(f, VECTOR_TOKEN, 3), "hello");
}

TEST(FernetStream, tokens_open_in_the_other_form_whatever_the_slices)
{
    Fernet f(Fernet::generate_key());
    for (const auto& plain : plain_texts()) {
        SCOPED_TRACE(plain.size());
        // Odd slices on both sides move every boundary of block and group.
        for (std::size_t step : {7u, 65536u}) {
            // Each direction is crossed: a streamed token is opened whole, and a token sealed
            // whole is opened by streaming, with reads of 29 or 262145 characters. An error made
            // alike by both streaming halves would still show.
            const std::string streamed = seal_streaming(f, plain, step);
            EXPECT_EQ(f.decrypt(streamed), plain) << "sealed in slices of " << step;
            EXPECT_EQ(open_streaming(f, f.encrypt(plain), step * 4 + 1), plain) << "opened in slices of " << step;
        }
        // Same time and IV: the very same token.
        std::string token;
        f.encrypt_stream_at_time(source_of(plain, 1000), [&token](std::string_view text) { token.append(text); },
            VECTOR_TIME, counting_iv());
        EXPECT_EQ(token, f.encrypt_at_time(plain, VECTOR_TIME, counting_iv()));
    }
}

TEST(FernetStream, an_altered_token_is_refused_before_any_output)
{
    const Fernet f(Fernet::generate_key());
    const std::string token = f.encrypt(std::string(49, 'p')); // four blocks
    std::string raw;
    ASSERT_TRUE(corvanta::util::urlsafe_b64decode(token, raw));
    // Every byte of the sealed form: version, time stamp, IV, cipher text, MAC.
    for (std::size_t index = 0; index < raw.size(); ++index) {
        int slices = 0;
        EXPECT_THROW(open_streaming(f, tamper(token, index), 8, &slices), FernetInvalidToken) << "byte " << index;
        // Throwing is not enough: a slice handed over before the MAC was checked would leave the
        // counter above 0.
        EXPECT_EQ(slices, 0) << "byte " << index;
    }
    // Texts that are no token of this key.
    const Fernet other(Fernet::generate_key());
    // Covers empty and short text, a token cut at either end, text added after the padding, a
    // misplaced '=', a character outside the alphabet, and a sound token sealed with another key.
    for (const std::string& bad : {std::string(), std::string("hello"), std::string("gAAAAA=="),
             token.substr(0, token.size() - 4), token.substr(4), token + "AAAA", "=" + token.substr(1),
             token.substr(0, 40) + "!" + token.substr(41), other.encrypt(std::string(49, 'p'))}) {
        int slices = 0;
        EXPECT_THROW(open_streaming(f, bad, 8, &slices), FernetInvalidToken) << bad;
        EXPECT_EQ(slices, 0) << bad;
    }
}

TEST(FernetStream, a_signed_token_whose_padding_is_wrong_is_refused_before_any_output)
{
    // Sealed by hand with the key: two blocks without padding, the last byte
    // 0, so that only the end of the cipher text shows the fault.
    const std::string key = Fernet::generate_key();
    std::string raw_key;
    ASSERT_TRUE(corvanta::util::urlsafe_b64decode(key, raw_key));
    // A Fernet key is 32 bytes: the first 16 sign, the last 16 encrypt.
    const auto* signing = reinterpret_cast<const unsigned char*>(raw_key.data());
    const auto* encryption = signing + 16;
    const Fernet::Iv iv = counting_iv();
    std::string plain(32, 'p');
    // Valid padding ends in a byte from 1 to 16, so 0 cannot pass.
    plain.back() = '\0';
    std::string cipher(32, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, encryption, iv.data()), 1);
    // With padding on, OpenSSL would append a correct block of its own and the token would open.
    // With it off, the 32 bytes give exactly two cipher blocks, all written by the one update
    // call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                  reinterpret_cast<const unsigned char*>(plain.data()), 32),
        1);
    EVP_CIPHER_CTX_free(ctx);
    // Same layout as a real token: version 0x80, eight bytes of time stamp (here zero), IV, cipher
    // text. The MAC covers all of it and is appended after.
    std::string body = std::string(1, '\x80') + std::string(8, '\0')
        + std::string(reinterpret_cast<const char*>(iv.data()), iv.size()) + cipher;
    unsigned char mac[32];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), signing, 16, reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &mac_len);
    const std::string token = corvanta::util::urlsafe_b64encode(body + std::string(reinterpret_cast<char*>(mac), 32));

    const Fernet f(key);
    // The MAC is right, so the refusal has to come from the padding check, in both forms.
    EXPECT_THROW(f.decrypt(token), FernetInvalidToken);
    int slices = 0;
    EXPECT_THROW(open_streaming(f, token, 8, &slices), FernetInvalidToken);
    EXPECT_EQ(slices, 0);
}

TEST(FernetStream, a_token_that_ends_early_is_a_read_failure)
{
    const Fernet f(Fernet::generate_key());
    const std::string token = f.encrypt("short");
    // Gives one character per call and then 0 from the middle on, although decrypt_stream is told
    // the full length. It stands for a file that shrinks or fails while being read.
    const auto short_reader = [&token](std::uint64_t offset, char* out, std::size_t) {
        return offset >= token.size() / 2 ? std::size_t{0} : token.copy(out, 1, static_cast<std::size_t>(offset));
    };
    // The order of the handlers matters: the token error is caught first, so it cannot pass as the
    // general runtime_error that is expected here.
    try {
        f.decrypt_stream(token.size(), short_reader, [](std::string_view) {});
        ADD_FAILURE() << "not refused";
    } catch (const FernetInvalidToken&) {
        ADD_FAILURE() << "a failed read says nothing about the token";
    } catch (const std::runtime_error&) {
    }
}

TEST(Fernet, round_trips_and_uses_a_fresh_iv_each_time)
{
    Fernet f(Fernet::generate_key());
    std::string text = "Grüße \xF0\x9F\x92\xA1 and a bit more than one block";
    auto a = f.encrypt(text);
    auto b = f.encrypt(text);
    // Same key and same text, so a repeated IV within the same second would make the two tokens
    // equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(f.decrypt(a), text);
    EXPECT_EQ(f.decrypt(b), text);
    // Empty text still takes a full block of padding and has to come back empty.
    EXPECT_EQ(f.decrypt(f.encrypt("")), "");
}

TEST(Fernet, token_length_follows_the_plain_length)
{
    // The length is 57 fixed bytes plus the text padded to the next multiple of 16, in base64
    // groups of 4 characters per 3 bytes. For 15 bytes: 57 + 16 = 73, 25 groups, 100 characters.
    // For 16 bytes the padding adds a whole block: 57 + 32 = 89, 30 groups, 120.
    struct Case {
        std::size_t bytes;
        std::size_t chars;
    } cases[] = {{1, 100}, {15, 100}, {16, 120}, {31, 120}, {32, 140}, {40, 140}, {47, 140}, {100, 228}, {200, 356}};
    Fernet f(Fernet::generate_key());
    for (auto& c : cases) {
        auto token = f.encrypt(std::string(c.bytes, 'k'));
        EXPECT_EQ(token.size(), c.chars) << c.bytes << " bytes";
        EXPECT_TRUE(Fernet::is_token(token));
    }
}

TEST(Fernet, generated_keys_are_44_char_urlsafe_and_distinct)
{
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        auto key = Fernet::generate_key();
        // 32 bytes make 11 base64 groups, the last with one '='. The assertion stops the test
        // here, before back() is called on a key that might be empty.
        ASSERT_EQ(key.size(), 44u);
        EXPECT_EQ(key.back(), '=');
        EXPECT_EQ(key.find_first_of("+/"), std::string::npos);
        EXPECT_NO_THROW(Fernet{key});
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 8u);
}

TEST(Fernet, rejects_tampered_and_foreign_tokens)
{
    Fernet f(VECTOR_SECRET);
    std::string token = VECTOR_TOKEN;
    // Every region: version, time stamp, IV, ciphertext, MAC.
    for (std::size_t index : {0u, 4u, 12u, 30u, 60u}) {
        try {
            f.decrypt(tamper(token, index));
            ADD_FAILURE() << "tampered byte " << index << " opened";
        } catch (const FernetInvalidToken& e) {
            // The message is empty whichever region was altered, so it does not tell which check
            // failed.
            EXPECT_STREQ(e.what(), "");
        }
    }
    Fernet other(Fernet::generate_key());
    EXPECT_THROW(other.decrypt(token), FernetInvalidToken);
    for (const char* bad : {"", "hello", "gAAAAA==", "not base64 at all!", "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ"})
        EXPECT_THROW(f.decrypt(bad), FernetInvalidToken) << bad;
}

TEST(Fernet, recognises_token_shape_only)
{
    EXPECT_TRUE(Fernet::is_token(tamper(VECTOR_TOKEN, 60))); // altered but still shaped like a token
    // Among these are a 40-digit hex text, which is valid base64 but no token, and the vector with
    // its first byte 0 instead of 0x80.
    for (const char* text : {"", "0123456789abcdef0123456789abcdef01234567", "gAAAAA==", "hello world",
                             "AAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA=="})
        EXPECT_FALSE(Fernet::is_token(text)) << text;
    // A MAC and header with no whole cipher block is not a token.
    std::string raw(1 + 8 + 16 + 32, '\0');
    // 57 bytes hold everything but cipher text. Adding 16 makes the smallest valid shape, and one
    // byte more breaks the rule of whole blocks.
    raw[0] = static_cast<char>(0x80);
    EXPECT_FALSE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
    raw.append(16, '\0');
    EXPECT_TRUE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
    raw.append(1, '\0');
    EXPECT_FALSE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
}

TEST(Fernet, refuses_malformed_keys)
{
    // The key text must have its padding, use the URL-safe alphabet and decode to exactly 32
    // bytes.
    for (const char* key : {"", "short", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4", // no padding
                            "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=",                 // standard alphabet
                            "Y3dfMHg2ODlScEktanRSUjdvRThoX2VRc0tJbXZKYXBMZVNiWHB3RjRlNGFh"}) // 45 bytes
        EXPECT_THROW(Fernet{key}, FernetInvalidKey) << key;
}

TEST(Fernet, interoperates_with_python_cryptography)
{
    // One interpreter run: opens our token, then seals the same text for us.
    auto key = Fernet::generate_key();
    Fernet f(key);
    std::string text = "0123456789abcdef0123456789abcdef01234567";
    // Key, token and text go to the shell unquoted, which works because they consist of letters,
    // digits, '-', '_' and '='. The script itself sits in single quotes and so must not contain
    // any.
    auto out = run("python3 -c '"
                   "import sys\n"
                   "try:\n"
                   "    from cryptography.fernet import Fernet\n"
                   "except ImportError:\n"
                   "    print(\"SKIP\"); sys.exit(0)\n"
                   "f = Fernet(sys.argv[1].encode())\n"
                   "print(f.decrypt(sys.argv[2].encode()).decode())\n"
                   "print(f.encrypt(sys.argv[3].encode()).decode())' "
                   + key + " " + f.encrypt(text) + " " + text + " 2>/dev/null");
    // Reached when either python3 or the package is absent, since the script prints the same word
    // that run returns.
    if (out == "SKIP")
        GTEST_SKIP() << "python3 with cryptography not available";
    // Two lines are expected: our token opened, then Python's token. run has removed the last line
    // end, so the rest after the first newline is the token alone. If the script fails, its errors
    // are discarded, no newline is found and the assertion ends the test.
    auto newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, newline), text);
    EXPECT_EQ(f.decrypt(out.substr(newline + 1)), text);
}
