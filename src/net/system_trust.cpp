#include "net/system_trust.h"

#include <stdexcept>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace corvanta::net {

namespace {

// None when OpenSSL could not make the store.
X509_STORE* system_store()
{
    static X509_STORE* const store = [] {
        X509_STORE* made = X509_STORE_new();
        if (made && X509_STORE_set_default_paths(made) != 1) {
            X509_STORE_free(made);
            made = nullptr;
        }
        return made;
    }();
    return store;
}

} // namespace

void use_system_trust(ssl_ctx_st* context)
{
    X509_STORE* store = system_store();
    if (!store)
        throw std::runtime_error("the system's certificate authorities cannot be read");
    SSL_CTX_set1_cert_store(context, store);
}

void preload_system_trust()
{
    system_store();
    // The first context of a process also loads OpenSSL's algorithms.
    if (SSL_CTX* context = SSL_CTX_new(TLS_client_method()))
        SSL_CTX_free(context);
}

} // namespace corvanta::net
