#pragma once
// What an HTTPS client accepts as its peer. The client completes the TLS
// handshake without chain verification and then asks its policy about the
// peer's certificate; a refusal ends the request before anything is sent.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}
struct x509_st; // OpenSSL's X509

namespace corvanta::net {

struct PeerCertificate {
    std::string subject_cn;  // the subject's common name, "" when absent
    std::string sha256;      // fingerprint of the DER certificate, lower-case hex
};

// The common name and fingerprint of an OpenSSL certificate.
PeerCertificate describe_certificate(const x509_st* cert);

class CertificatePolicy {
public:
    virtual ~CertificatePolicy() = default;
    // Nothing to accept the peer, else why it is refused (no secrets in it).
    // Called from the client's thread; implementations must be thread-safe.
    virtual std::optional<std::string> refusal(const PeerCertificate& peer) = 0;
};

// A Hue bridge serves a certificate whose common name is its bridge id. The
// policy accepts that name (case-insensitive) and pins the fingerprint of the
// first certificate it accepts; `on_pinned` then stores it with the settings.
// Without a known bridge id (first pairing) the first certificate's name is
// taken as the id; the caller checks it against the id the bridge reports.
// A later, different certificate is refused until the user pairs again (a new
// policy with no pin, whose first accepted certificate replaces the stored
// pin). The refusal, which tells the user how to pair again, is logged once
// per policy.
class BridgeCertificatePolicy : public CertificatePolicy {
public:
    BridgeCertificatePolicy(std::optional<std::string> bridge_id, std::optional<std::string> pinned_sha256,
        std::function<void(const std::string&)> on_pinned, std::shared_ptr<spdlog::logger> logger);

    std::optional<std::string> refusal(const PeerCertificate& peer) override;
    std::optional<std::string> pinned() const;
    // The bridge id the certificates must name (lower-case), once known.
    std::optional<std::string> bridge_id() const;

private:
    std::optional<std::string> m_bridge_id;
    const std::function<void(const std::string&)> m_on_pinned;
    const std::shared_ptr<spdlog::logger> m_logger;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_pin;
    bool m_change_logged = false;
};

} // namespace corvanta::net
