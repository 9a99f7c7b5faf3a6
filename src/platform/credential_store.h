#pragma once
// A store of text secrets, one per (service, username) pair, kept outside the
// database: the per-install sealing key lives here.
//
// The interface tells "no such entry" (an empty optional) apart from "the store
// could not be asked" (a CredentialStoreError): a locked, unreachable or
// tampered store is never reported as an absent entry, so callers never make a
// new secret over one they merely could not read.
//
// Implementations are safe to call from any thread. Secrets never appear in
// their error messages.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta::platform {

// The store could not be used: unreachable, locked, timed out, access refused,
// unsafe file permissions, a failed write.
class CredentialStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// delete_password found no entry to delete.
class CredentialNotFoundError : public CredentialStoreError {
public:
    using CredentialStoreError::CredentialStoreError;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The secret of the entry; empty when the store holds no such entry.
    // Throws CredentialStoreError when the store cannot answer.
    virtual std::optional<std::string> get_password(const std::string& service, const std::string& username) = 0;

    // Creates the entry or replaces its secret. Throws CredentialStoreError.
    virtual void set_password(const std::string& service, const std::string& username,
                              const std::string& password) = 0;

    // Removes the entry. Throws CredentialNotFoundError when there is none,
    // CredentialStoreError when the store cannot be used.
    virtual void delete_password(const std::string& service, const std::string& username) = 0;
};

// Values of KEYRING_BACKEND that select a back end.
inline constexpr std::string_view FILE_BACKEND = "file";                     // key file in the data folder
inline constexpr std::string_view SECRET_SERVICE_BACKEND = "secret-service"; // desktop keyring over D-Bus
inline constexpr std::string_view DEFAULT_BACKEND = FILE_BACKEND;

// The store that `backend` names (an empty text selects DEFAULT_BACKEND).
// `data_folder` is where the file back end keeps its folder. Only builds the
// object: nothing is read or contacted yet. Throws CredentialStoreError for a
// name that selects no back end.
std::unique_ptr<CredentialStore> make_credential_store(std::string_view backend,
                                                       const std::filesystem::path& data_folder);

} // namespace corvanta::platform
