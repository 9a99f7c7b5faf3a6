#include "net/system_trust.h"

#include <stdexcept>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace corvanta::net {

namespace {

X509_STORE* read_system_store()
{
    X509_STORE* made = X509_STORE_new();
    if (made && X509_STORE_set_default_paths(made) != 1) {
        X509_STORE_free(made);
        made = nullptr;
    }
    return made;
}

// Made on first use and never destroyed, so that no thread still setting up
// a connection at process end meets a freed store.
SharedTrust& system_trust()
{
    static SharedTrust* const trust = new SharedTrust(read_system_store);
    return *trust;
}

// A store of one context's own: the shared store's certificates (taken by
// reference, not read again) and those of `file`.
X509_STORE* store_with_file(X509_STORE* shared, const std::string& file)
{
    X509_STORE* own = X509_STORE_new();
    if (!own)
        throw std::runtime_error("no certificate store could be made");
    STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(shared);
    bool copied = certificates != nullptr;
    for (int i = 0; copied && i < sk_X509_num(certificates); ++i)
        copied = X509_STORE_add_cert(own, sk_X509_value(certificates, i)) == 1;
    sk_X509_pop_free(certificates, X509_free);
    if (!copied || X509_STORE_load_file(own, file.c_str()) != 1) {
        X509_STORE_free(own);
        throw std::runtime_error(copied ? "the trusted certificates of " + file + " cannot be read"
                                        : std::string("the system's certificate authorities cannot be copied"));
    }
    return own;
}

} // namespace

SharedTrust::SharedTrust(Reader read)
    : m_read(std::move(read))
{
}

SharedTrust::~SharedTrust()
{
    X509_STORE_free(m_store);
}

X509_STORE* SharedTrust::store()
{
    std::lock_guard lock(m_mutex);
    if (!m_store)
        m_store = m_read();
    return m_store;
}

void SharedTrust::use_in(ssl_ctx_st* context, const std::string& extra_file)
{
    X509_STORE* shared = store();
    if (!shared)
        throw std::runtime_error("the system's certificate authorities cannot be read");
    if (extra_file.empty())
        SSL_CTX_set1_cert_store(context, shared);
    else
        SSL_CTX_set_cert_store(context, store_with_file(shared, extra_file)); // the context owns it
}

bool SharedTrust::preload()
{
    return store() != nullptr;
}

void use_system_trust(ssl_ctx_st* context, const std::string& extra_file)
{
    system_trust().use_in(context, extra_file);
}

void preload_system_trust()
{
    system_trust().preload();
    // The first context of a process also loads OpenSSL's algorithms.
    if (SSL_CTX* context = SSL_CTX_new(TLS_client_method()))
        SSL_CTX_free(context);
}

} // namespace corvanta::net
