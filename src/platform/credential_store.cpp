/*
 * Maps a back-end name to a new credential store object, comparing the name exactly and with case.
 */
#include "platform/credential_store.h"

#include "platform/credential_store_file.h"
#include "platform/credential_store_secret_service.h"

namespace corvanta::platform {

std::unique_ptr<CredentialStore> make_credential_store(std::string_view backend,
                                                       const std::filesystem::path& data_folder)
{
    // Replaced before the comparisons, so an empty name takes the same path as the default's own.
    if (backend.empty())
        backend = DEFAULT_BACKEND;
    if (backend == FILE_BACKEND)
        return std::make_unique<FileCredentialStore>(data_folder);
    if (backend == SECRET_SERVICE_BACKEND)
        return std::make_unique<SecretServiceCredentialStore>();
    // A misspelt name such as "File" ends here instead of silently selecting another store.
    throw CredentialStoreError("unknown credential store back end \"" + std::string(backend)
                               + "\" (KEYRING_BACKEND must be \"file\" or \"secret-service\")");
}

} // namespace corvanta::platform
