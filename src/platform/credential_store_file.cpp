/*
 * Keeps secrets in one JSON file that is read afresh for each call, with no copy held in memory
 * between calls. A read checks the folder, opens the file, checks what was opened, and then
 * validates the whole JSON structure before a caller sees it. A change loads the entries, edits
 * them in memory and writes them all back, under one lock for the whole sequence. Any refusal on
 * the way is thrown before the write, so a file that cannot be read is not replaced.
 */
#include "platform/credential_store_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "util/atomic_file.h"
#include "util/json_text.h"
#include "util/unique_fd.h"

namespace corvanta::platform {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason)
{
    throw CredentialStoreError("credential store " + path.string() + ": " + reason);
}

[[noreturn]] void fail_errno(const std::filesystem::path& path, const std::string& what, int err)
{
    fail(path, what + ": " + std::generic_category().message(err));
}

// Refuses anything another user could have planted or could read.
void check_private(const std::filesystem::path& path, const struct stat& st)
{
    if (st.st_uid != ::geteuid())
        fail(path, "not owned by the current user");
    // Mode 0600 masked with 077 gives 0 and passes; 0640 gives 040 and is refused.
    if ((st.st_mode & 077) != 0)
        fail(path, "accessible to other users");
}

// True when the folder exists and is safe; false when it does not exist.
bool check_folder(const std::filesystem::path& folder)
{
    struct stat st {};
    // `lstat` does not follow a link, so a symbolic link to a folder fails the folder test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        fail_errno(folder, "cannot inspect", errno);
    }
    if (!S_ISDIR(st.st_mode))
        fail(folder, "not a folder");
    check_private(folder, st);
    return true;
}

Json read_entries(const std::filesystem::path& folder, const std::filesystem::path& file)
{
    if (!check_folder(folder))
        return Json::object();
    // `O_NOFOLLOW` makes the open fail with `ELOOP` when the file itself is a link. The checks
    // below use the open descriptor, so they apply to the very file that is read, even if the name
    // is replaced meanwhile.
    util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return Json::object();
        if (errno == ELOOP)
            fail(file, "is a symbolic link");
        fail_errno(file, "cannot open", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail_errno(file, "cannot inspect", errno);
    if (!S_ISREG(st.st_mode))
        fail(file, "not a regular file");
    check_private(file, st);

    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR)
                continue;
            fail_errno(file, "cannot read", errno);
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    Json entries;
    try {
        entries = util::parse_json(text);
    } catch (const util::JsonParseError&) {
        fail(file, "damaged (not a JSON object)");
    }
    if (!entries.is_object())
        fail(file, "damaged (not a JSON object)");
    // After this check each service maps to an object of strings, which lets the public methods
    // search and convert without testing types again.
    for (auto& [service, users] : entries.items()) {
        if (!users.is_object())
            fail(file, "damaged (entries of a service are not an object)");
        for (auto& [user, secret] : users.items())
            if (!secret.is_string())
                fail(file, "damaged (a secret is not text)");
    }
    return entries;
}

void ensure_folder(const std::filesystem::path& data_folder, const std::filesystem::path& folder)
{
    std::error_code ec;
    // A data folder that already exists is not an error here.
    std::filesystem::create_directories(data_folder, ec);
    if (ec)
        fail(data_folder, "cannot create: " + ec.message());
    // Only a folder created by this call gets its mode set. One that already exists keeps its mode
    // and must pass the check at the end, so loose permissions are reported and not quietly
    // changed.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; never more than owner-only.
        if (::chmod(folder.c_str(), 0700) != 0)
            fail_errno(folder, "cannot set mode", errno);
    } else if (errno != EEXIST) {
        fail_errno(folder, "cannot create", errno);
    }
    check_folder(folder);
}

// Replaces the file whole, owner-only: a crash leaves the old or the new one.
void write_entries(const std::filesystem::path& file, const Json& entries)
{
    std::string text;
    try {
        // Serializing throws on text that is not valid UTF-8. It happens before the file is
        // touched, so the stored entries survive such a failure.
        text = entries.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        fail(file, "an entry is not valid UTF-8 text");
    }
    try {
        // The mode must stay owner-only, or the next `read_entries` would refuse the file.
        util::write_file_atomically(file, text, {.mode = 0600, .flush = {}});
    } catch (const std::filesystem::filesystem_error& error) {
        fail(file, error.what());
    }
}

} // namespace

// `m_folder` is built from the member, since the parameter has been moved from by then. This
// relies on `m_data_folder` being declared first.
FileCredentialStore::FileCredentialStore(std::filesystem::path data_folder)
    : m_data_folder(std::move(data_folder))
    , m_folder(m_data_folder / FOLDER_NAME)
{
}

std::optional<std::string> FileCredentialStore::get_password(const std::string& service, const std::string& username)
{
    std::lock_guard lock(m_mutex);
    Json entries = read_entries(m_folder, file());
    auto users = entries.find(service);
    if (users == entries.end())
        return std::nullopt;
    auto secret = users->find(username);
    if (secret == users->end())
        return std::nullopt;
    return secret->get<std::string>();
}

void FileCredentialStore::set_password(const std::string& service, const std::string& username,
                                       const std::string& password)
{
    // Held from the read to the write; otherwise two concurrent changes could start from the same
    // entries and the later write would drop the earlier one.
    std::lock_guard lock(m_mutex);
    ensure_folder(m_data_folder, m_folder);
    Json entries = read_entries(m_folder, file());
    // Indexing creates the service object and the user key when they are missing, and overwrites
    // the secret when they exist.
    entries[service][username] = password;
    write_entries(file(), entries);
}

void FileCredentialStore::delete_password(const std::string& service, const std::string& username)
{
    std::lock_guard lock(m_mutex);
    Json entries = read_entries(m_folder, file());
    auto users = entries.find(service);
    if (users == entries.end() || !users->contains(username))
        throw CredentialNotFoundError("credential store: no entry for this service and user");
    users->erase(username);
    // A service without users is dropped too, so deleting its last user leaves no empty object in
    // the file.
    if (users->empty())
        entries.erase(service);
    write_entries(file(), entries);
}

} // namespace corvanta::platform
