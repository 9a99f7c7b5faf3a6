#pragma once
// Credential store in the desktop keyring through the Secret Service D-Bus API
// (libsecret). Entries are generic secrets with the attributes "service" and
// "username" in the default collection.
//
// The keyring answers only in a desktop session that has unlocked it; otherwise
// a call may wait for an unlock prompt that never comes. Every call therefore
// carries a deadline: when it passes, the call is cancelled and reported as a
// CredentialStoreError. Never used in tests.
//
// Thread-safe: each call runs on the calling thread with a private main context.
#include <chrono>

#include "platform/credential_store.h"

namespace corvanta::platform {

class SecretServiceCredentialStore : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds DEFAULT_DEADLINE{5000};

    explicit SecretServiceCredentialStore(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

    std::optional<std::string> get_password(const std::string& service, const std::string& username) override;
    void set_password(const std::string& service, const std::string& username, const std::string& password) override;
    void delete_password(const std::string& service, const std::string& username) override;

private:
    std::chrono::milliseconds m_deadline;
};

} // namespace corvanta::platform
