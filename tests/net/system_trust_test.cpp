// The system's certificate authorities are read once and shared by the
// contexts that check against them.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "fakes/test_certificate.h"
#include "net/system_trust.h"

namespace corvanta::net {
namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Holds null if OpenSSL cannot create the context, so the tests assert on it before use.
Context new_context() { return Context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free); }

// Whether the context's store trusts the (self-signed) certificate of `pem_file`.
bool trusts(SSL_CTX* context, const std::filesystem::path& pem_file)
{
    // Any failure to open, parse or set up counts as not trusted. A false result therefore means
    // something only if the same file is found trusted elsewhere.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(pem_file.c_str(), "r"), &std::fclose);
    if (!file)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    // Declared after the certificate it refers to, so it is freed first.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    // No further certificates are passed in, so the check can succeed only through what the store
    // itself holds.
    if (!certificate || !check
        || X509_STORE_CTX_init(check.get(), SSL_CTX_get_cert_store(context), certificate.get(), nullptr) != 1)
        return false;
    return X509_verify_cert(check.get()) == 1;
}

TEST(SystemTrustTest, every_context_checks_against_the_one_store_read_once)
{
    preload_system_trust();
    Context first = new_context();
    Context second = new_context();
    ASSERT_TRUE(first && second);
    // Each context starts with a store of its own, so the equality below is the work of
    // use_system_trust().
    ASSERT_NE(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));

    use_system_trust(first.get());
    use_system_trust(second.get());
    EXPECT_EQ(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));
    // The store outlives the contexts that used it.
    X509_STORE* shared = SSL_CTX_get_cert_store(first.get());
    // `shared` is a bare pointer that holds no reference. Once both contexts are gone, the store
    // lives on only if the shared holder keeps a reference itself.
    first.reset();
    second.reset();
    Context third = new_context();
    use_system_trust(third.get());
    EXPECT_EQ(SSL_CTX_get_cert_store(third.get()), shared);
}

TEST(SystemTrustTest, a_failed_read_is_tried_again_and_a_store_once_read_is_kept)
{
    int reads = 0;
    // The first read fails and later ones give an empty store, while the counter shows how often
    // the loader ran.
    SharedTrust trust([&reads]() -> X509_STORE* { return ++reads == 1 ? nullptr : X509_STORE_new(); });
    Context first = new_context();
    Context second = new_context();
    ASSERT_TRUE(first && second);

    EXPECT_THROW(trust.use_in(first.get()), std::runtime_error);
    EXPECT_EQ(reads, 1);
    trust.use_in(first.get());
    EXPECT_TRUE(trust.preload());
    trust.use_in(second.get());
    // The failure was not remembered, so the second use_in() read again. preload() and the third
    // use_in() found the store in place, which leaves the count at 2.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));
}

TEST(SystemTrustTest, an_extra_file_is_trusted_by_its_own_context_and_never_by_the_shared_store)
{
    auto authority = fakes::TestCertificate::make("authority.test");
    auto extra = fakes::TestCertificate::make("extra.test");
    SharedTrust trust([&] {
        X509_STORE* store = X509_STORE_new();
        X509_STORE_load_file(store, authority.cert_file.c_str());
        return store;
    });
    Context with_file = new_context();
    Context without = new_context();
    ASSERT_TRUE(with_file && without);
    // The context with the extra file is set up first. Had the file been added to the shared
    // store, the second context would trust it too.
    trust.use_in(with_file.get(), extra.cert_file.string());
    trust.use_in(without.get());

    EXPECT_TRUE(trusts(with_file.get(), authority.cert_file));
    EXPECT_TRUE(trusts(with_file.get(), extra.cert_file));
    EXPECT_TRUE(trusts(without.get(), authority.cert_file));
    // The same file was readable and trusted two checks earlier, so this is a real refusal and not
    // a failed read.
    EXPECT_FALSE(trusts(without.get(), extra.cert_file));

    Context missing = new_context();
    // A missing extra file is an error; use_in() does not quietly go on with the shared
    // authorities alone.
    EXPECT_THROW(trust.use_in(missing.get(), (extra.folder / "absent.pem").string()), std::runtime_error);
}

} // namespace
} // namespace corvanta::net
