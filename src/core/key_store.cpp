/*
 * Holds the process's choice of credential store behind a mutex and reaches the install's key
 * entry in it under a name built from the install id. Each read, write and delete asks
 * credential_store() for the store: the test store if one is set, else the configured one, built
 * on first need. The lock covers only that choice; the returned shared_ptr keeps the store alive
 * while the operation runs outside the lock.
 */
#include "core/key_store.h"

#include <cstdlib>
#include <mutex>

#include "core/app_info.h"

namespace corvanta::core {

namespace {

struct StoreChoice {
    std::mutex mutex;
    std::shared_ptr<platform::CredentialStore> configured;
    std::shared_ptr<platform::CredentialStore> for_testing;
};

StoreChoice& choice()
{
    // Never destroyed: a settings read may still run while the process ends.
    static auto* value = new StoreChoice;
    return *value;
}

std::string backend_from_environment()
{
    const char* value = std::getenv(KEYRING_BACKEND_VARIABLE);
    return value ? value : std::string(platform::DEFAULT_BACKEND);
}

} // namespace

std::string fernet_key_name(const std::string& install_id)
{
    return std::string(APP_NAME) + "_encryption_key_" + install_id;
}

void configure_credential_backend()
{
    ::setenv(KEYRING_BACKEND_VARIABLE, std::string(platform::DEFAULT_BACKEND).c_str(), 0);
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    try {
        c.configured = platform::make_credential_store(backend_from_environment(), BACKEND_PATH());
    } catch (const platform::CredentialStoreError&) {
        // Reported at each use, where a sealing or opening fails with it.
        c.configured.reset();
    }
}

std::shared_ptr<platform::CredentialStore> credential_store()
{
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    if (c.for_testing)
        return c.for_testing;
    // Also reached after configure_credential_backend() swallowed an error: the build is tried
    // again, and this time the exception goes to the caller.
    if (!c.configured)
        c.configured = platform::make_credential_store(backend_from_environment(), BACKEND_PATH());
    return c.configured;
}

void set_credential_store_for_testing(std::shared_ptr<platform::CredentialStore> store)
{
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.for_testing = std::move(store);
}

std::optional<std::string> get_fernet_key(const std::string& install_id)
{
    return credential_store()->get_password(APP_NAME, fernet_key_name(install_id));
}

void set_fernet_key(const std::string& install_id, const std::string& key)
{
    credential_store()->set_password(APP_NAME, fernet_key_name(install_id), key);
}

void clear_fernet_key(const std::string& install_id)
{
    // The lookup of the store is inside the try as well, so a back end that cannot be built is
    // ignored too.
    try {
        credential_store()->delete_password(APP_NAME, fernet_key_name(install_id));
    } catch (...) {
    }
}

} // namespace corvanta::core
