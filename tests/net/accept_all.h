#pragma once
// Client options for tests that talk HTTPS to a fake with a throw-away
// certificate: every certificate is accepted.
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.h"

namespace corvanta::testing {

struct AcceptAllCertificates : net::CertificatePolicy {
    std::optional<std::string> refusal(const net::PeerCertificate&) override { return std::nullopt; }
};

inline net::ClientOptions accept_all()
{
    net::ClientOptions options;
    options.certificate_policy = std::make_shared<AcceptAllCertificates>();
    return options;
}

} // namespace corvanta::testing
