/*
 * Builds the key and certificate in memory with OpenSSL, signs the certificate with its own key,
 * then takes the fingerprint and writes both as PEM. Any step that fails a check() throws, and the
 * temporary folder is then removed as the unfinished result is destroyed.
 */
#include "fakes/test_certificate.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "net/certificate_policy.h"
#include "support/temp_home.h"

namespace corvanta::fakes {

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

} // namespace

TestCertificate TestCertificate::make(const std::string& common_name)
{
    TestCertificate out;
    out.common_name = common_name;
    out.folder = testing::make_temp_dir("corvanta-cert-");
    // A shared_ptr made from nullptr with a deleter still runs it when the last copy goes. The
    // deleter holds its own copy of the path and ignores removal errors, so it does not depend on
    // the struct's other members.
    out.folder_owner = std::shared_ptr<const void>(nullptr, [folder = out.folder](const void*) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    out.cert_file = out.folder / "cert.pem";
    out.key_file = out.folder / "key.pem";

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key generation");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    check(cert != nullptr, "X509_new");
    // X.509 versions are numbered from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago until a day ahead, which tolerates small clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
        reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Signing follows all the field changes because the signature covers them; the fingerprint
    // comes later still, as it covers the signature too.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

    out.sha256 = net::describe_certificate(cert.get()).sha256;

    FILE* f = std::fopen(out.cert_file.c_str(), "w");
    check(f && PEM_write_X509(f, cert.get()) == 1, "writing the certificate");
    std::fclose(f);
    f = std::fopen(out.key_file.c_str(), "w");
    check(f && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing the key");
    std::fclose(f);
    return out;
}

} // namespace corvanta::fakes
