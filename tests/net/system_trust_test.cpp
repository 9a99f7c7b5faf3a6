// The system's certificate authorities are read once and shared by the
// contexts that check against them.
#include <memory>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "net/system_trust.h"

namespace corvanta::net {
namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

Context new_context() { return Context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free); }

TEST(SystemTrustTest, every_context_checks_against_the_one_store_read_once)
{
    preload_system_trust();
    Context first = new_context();
    Context second = new_context();
    ASSERT_TRUE(first && second);
    ASSERT_NE(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));

    use_system_trust(first.get());
    use_system_trust(second.get());
    EXPECT_EQ(SSL_CTX_get_cert_store(first.get()), SSL_CTX_get_cert_store(second.get()));
    // The store outlives the contexts that used it.
    X509_STORE* shared = SSL_CTX_get_cert_store(first.get());
    first.reset();
    second.reset();
    Context third = new_context();
    use_system_trust(third.get());
    EXPECT_EQ(SSL_CTX_get_cert_store(third.get()), shared);
}

} // namespace
} // namespace corvanta::net
