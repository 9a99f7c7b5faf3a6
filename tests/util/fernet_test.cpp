#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include <sys/wait.h>

#include "util/fernet.h"

using corvanta::util::Fernet;
using corvanta::util::FernetInvalidKey;
using corvanta::util::FernetInvalidToken;

namespace {

// The published Fernet test vector ("generate" and "verify" cases).
constexpr const char* VECTOR_SECRET = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr std::int64_t VECTOR_TIME = 499162800; // 1985-10-26T01:20:00-07:00
constexpr const char* VECTOR_TOKEN =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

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
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return "SKIP";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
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

TEST(Fernet, round_trips_and_uses_a_fresh_iv_each_time)
{
    Fernet f(Fernet::generate_key());
    std::string text = "Grüße \xF0\x9F\x92\xA1 and a bit more than one block";
    auto a = f.encrypt(text);
    auto b = f.encrypt(text);
    EXPECT_NE(a, b);
    EXPECT_EQ(f.decrypt(a), text);
    EXPECT_EQ(f.decrypt(b), text);
    EXPECT_EQ(f.decrypt(f.encrypt("")), "");
}

TEST(Fernet, token_length_follows_the_plain_length)
{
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
    for (const char* text : {"", "0123456789abcdef0123456789abcdef01234567", "gAAAAA==", "hello world",
                             "AAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA=="})
        EXPECT_FALSE(Fernet::is_token(text)) << text;
    // A MAC and header with no whole cipher block is not a token.
    std::string raw(1 + 8 + 16 + 32, '\0');
    raw[0] = static_cast<char>(0x80);
    EXPECT_FALSE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
    raw.append(16, '\0');
    EXPECT_TRUE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
    raw.append(1, '\0');
    EXPECT_FALSE(Fernet::is_token(corvanta::util::urlsafe_b64encode(raw)));
}

TEST(Fernet, refuses_malformed_keys)
{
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
    if (out == "SKIP")
        GTEST_SKIP() << "python3 with cryptography not available";
    auto newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, newline), text);
    EXPECT_EQ(f.decrypt(out.substr(newline + 1)), text);
}
