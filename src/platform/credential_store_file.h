#pragma once
// Credential store in one file of the user's data folder:
//   <data folder>/credentials/          mode 0700, owned by the user
//   <data folder>/credentials/credentials.json   mode 0600, owned by the user
// The file is a JSON object {service: {username: secret}}. Every change writes
// the whole file under a temporary name in the same folder, syncs it to disk
// and renames it over the old one, so a crash leaves either the old or the new
// file, never a torn one. Reads refuse (CredentialStoreError) a folder or file
// owned by someone else, readable or writable by group or others, a symbolic
// link, or a file that does not parse; a missing folder or file holds no entries.
//
// Thread-safe: one lock serializes the calls of this object. Only one object
// should manage a given folder in a process.
#include <filesystem>
#include <mutex>

#include "platform/credential_store.h"

namespace corvanta::platform {

class FileCredentialStore : public CredentialStore {
public:
    static constexpr const char* FOLDER_NAME = "credentials";
    static constexpr const char* FILE_NAME = "credentials.json";

    // `data_folder`: the folder that holds (or will hold) the credentials folder.
    // It is created on the first write when missing.
    explicit FileCredentialStore(std::filesystem::path data_folder);

    std::optional<std::string> get_password(const std::string& service, const std::string& username) override;
    void set_password(const std::string& service, const std::string& username, const std::string& password) override;
    void delete_password(const std::string& service, const std::string& username) override;

    std::filesystem::path folder() const { return m_folder; }
    std::filesystem::path file() const { return m_folder / FILE_NAME; }

private:
    std::filesystem::path m_data_folder;
    std::filesystem::path m_folder;
    std::mutex m_mutex;
};

} // namespace corvanta::platform
