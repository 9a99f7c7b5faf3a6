/*
 * Reads the common name and SHA-256 fingerprint from a peer certificate and decides whether a
 * connection may go on, trusting on first use. Where no bridge id or pin was given, the first
 * acceptable certificate supplies it, and later ones must match. refusal() returns the reason to
 * refuse, or nothing to accept. A mutex guards the learned id and pin, and the callback that
 * reports a new pin runs outside it.
 */
#include "net/certificate_policy.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include "util/unicode.h"

namespace corvanta::net {

namespace {

std::string lower(const std::string& text)
{
    return util::to_lower(text);
}

// What the user does to trust the bridge's new certificate: a new key
// (pairing) starts the next connection without the old pin.
constexpr const char* HOW_TO_PAIR_AGAIN
    = "to pair it again, press the bridge's link button, get a new API key with the search in the Hue settings "
      "and save the settings";

} // namespace

PeerCertificate describe_certificate(const x509_st* cert)
{
    PeerCertificate peer;
    // Without a certificate the name stays empty, which refusal() rejects.
    if (!cert)
        return peer;
    if (const X509_NAME* subject = X509_get_subject_name(cert)) {
        int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (index >= 0) {
            const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
            unsigned char* utf8 = nullptr;
            // OpenSSL allocates the UTF-8 buffer and returns a negative length on failure. The
            // text is copied before the buffer is freed; freeing a null pointer does nothing.
            int length = ASN1_STRING_to_UTF8(&utf8, data);
            if (length >= 0)
                peer.subject_cn.assign(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
            OPENSSL_free(utf8);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
        static constexpr char HEX[] = "0123456789abcdef";
        for (unsigned int i = 0; i < size; ++i) {
            // High half first: 0xA7 becomes "a7", and the 32 bytes give 64 characters.
            peer.sha256.push_back(HEX[digest[i] >> 4]);
            peer.sha256.push_back(HEX[digest[i] & 15]);
        }
    }
    return peer;
}

BridgeCertificatePolicy::BridgeCertificatePolicy(std::optional<std::string> bridge_id,
    std::optional<std::string> pinned_sha256, std::function<void(const std::string&)> on_pinned,
    std::shared_ptr<spdlog::logger> logger)
    : m_on_pinned(std::move(on_pinned))
    , m_logger(std::move(logger))
{
    // Empty strings count as not given, so they are learned later. Lower case here and in
    // refusal() makes the comparisons ignore case.
    if (bridge_id && !bridge_id->empty())
        m_bridge_id = lower(*bridge_id);
    if (pinned_sha256 && !pinned_sha256->empty())
        m_pin = lower(*pinned_sha256);
}

std::optional<std::string> BridgeCertificatePolicy::refusal(const PeerCertificate& peer)
{
    const std::string name = lower(peer.subject_cn);
    std::string fingerprint = lower(peer.sha256);
    std::function<void(const std::string&)> notify;
    {
        std::lock_guard lock(m_mutex);
        if (name.empty())
            return std::string("The bridge certificate names no bridge");
        if (m_bridge_id && name != *m_bridge_id)
            return "The bridge certificate does not name the bridge " + *m_bridge_id;
        // Set before the pin check, whose log message reads *m_bridge_id.
        if (!m_bridge_id)
            m_bridge_id = name;
        if (m_pin && *m_pin != fingerprint) {
            // The change is logged once per policy object, while each further attempt is still
            // refused.
            if (!m_change_logged && m_logger) {
                m_change_logged = true;
                m_logger->error("The certificate of Hue bridge {} changed; connections are refused until the "
                                "bridge is paired again: {}",
                    *m_bridge_id, HOW_TO_PAIR_AGAIN);
            }
            return std::string("The bridge certificate changed since pairing; ") + HOW_TO_PAIR_AGAIN;
        }
        if (!m_pin) {
            m_pin = fingerprint;
            // Setting the pin under the lock lets only one of several simultaneous first
            // connections report it. The callback is called after the unlock, so it can use
            // bridge_id() or pinned(), which take the same mutex.
            notify = m_on_pinned;
        }
    }
    if (notify)
        notify(fingerprint);
    return std::nullopt;
}

std::optional<std::string> BridgeCertificatePolicy::bridge_id() const
{
    // The lock covers the copying of the value, which refusal() may be setting on another thread.
    std::lock_guard lock(m_mutex);
    return m_bridge_id;
}

std::optional<std::string> BridgeCertificatePolicy::pinned() const
{
    std::lock_guard lock(m_mutex);
    return m_pin;
}

} // namespace corvanta::net
