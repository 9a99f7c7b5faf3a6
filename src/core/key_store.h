#pragma once
// The per-install sealing key's entry in the credential store: service APP_NAME,
// user name APP_NAME + "_encryption_key_" + install id. Reads, writes and
// deletes that entry; keeps no key, no cache of its own. The encryption helper
// of the data layer is its only caller and serializes the calls.
//
// The store itself is chosen from KEYRING_BACKEND ("file", the default, or
// "secret-service"); configure_credential_backend() makes that choice and must
// be the first thing start-up does, before anything touches the database, so
// every sealing and opening of the process reaches the same store. A use before
// it applies the same default. The file store lives in BACKEND_PATH().
//
// Thread-safe.
#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace corvanta::core {

inline constexpr const char* KEYRING_BACKEND_VARIABLE = "KEYRING_BACKEND";

// APP_NAME + "_encryption_key_" + install_id, exactly as given.
std::string fernet_key_name(const std::string& install_id);

// The stored key text, or empty when the store holds no entry for the install.
// Errors of the store (platform::CredentialStoreError) reach the caller.
std::optional<std::string> get_fernet_key(const std::string& install_id);

// Creates or replaces the entry. Errors of the store reach the caller.
void set_fernet_key(const std::string& install_id, const std::string& key);

// Deletes the entry; every error, a missing entry included, is ignored.
void clear_fernet_key(const std::string& install_id);

// Sets KEYRING_BACKEND to platform::DEFAULT_BACKEND unless the environment
// already holds a value, and chooses the store from it. Never throws: a value
// that names no back end makes every later use of the store fail with that error.
void configure_credential_backend();

// The store in use (the test store when one is installed). Throws
// platform::CredentialStoreError when KEYRING_BACKEND names no back end.
std::shared_ptr<platform::CredentialStore> credential_store();

// Test seam: every call above goes to `store` until it is reset with nullptr.
void set_credential_store_for_testing(std::shared_ptr<platform::CredentialStore> store);

} // namespace corvanta::core
