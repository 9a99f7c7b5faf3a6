/*
 * Turns credential text into Fernet tokens and back, with a process-wide cache supplying the key.
 * Both conversions let null and empty text through first and only then ask get_encryption_key for
 * a key. Threads meet there: one asks the store with the lock released while the others sleep on a
 * condition variable. The KeyUse value travels down with the request and decides whether a missing
 * key is generated or reported.
 */
#include "data/encryption_helper.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#include "core/key_store.h"
#include "util/unicode.h"

namespace corvanta::data {

namespace {

struct KeyCache {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<std::string> key;
    bool loading = false;
    // A waiter compares this count with the one it saw on arrival; the loading flag alone could
    // already be true again for a newer load when it wakes.
    std::uint64_t loads = 0;      // finished loads
    std::exception_ptr failure;   // of the last finished load, when it failed
    bool failure_was_missing_key = false;
    int waiters = 0;
};

KeyCache& cache()
{
    // Never destroyed: a settings read may still run while the process ends.
    static auto* value = new KeyCache;
    return *value;
}

// Reads the key from the store, making and storing one for sealing when the
// store holds none. Called without the cache lock.
std::string load_or_make_key(const std::string& install_id, KeyUse use)
{
    auto stored = core::get_fernet_key(install_id);
    if (stored && !stored->empty())
        return *stored;
    if (use == KeyUse::Open)
        throw MissingSealingKey();
    std::string key = util::Fernet::generate_key();
    // Stored before it is returned: if the store throws here, the new key is never cached and
    // nothing gets sealed under a key that would be lost.
    core::set_fernet_key(install_id, key);
    return key;
}

} // namespace

MissingSealingKey::MissingSealingKey()
    : std::runtime_error("no sealing key in the credential store")
{
}

std::string get_encryption_key(const std::string& install_id, KeyUse use)
{
    auto& c = cache();
    std::unique_lock lock(c.mutex);
    // A loop, because a sealing caller woken by a missing-key failure may find that another caller
    // has already started the next load.
    while (!c.key && c.loading) {
        const auto load = c.loads;
        ++c.waiters;
        c.settled.wait(lock, [&] { return c.loads != load; });
        --c.waiters;
        // A load that found no key for opening does not answer a sealing: it may make one.
        if (!c.key && c.failure && !(use == KeyUse::Seal && c.failure_was_missing_key))
            std::rethrow_exception(c.failure);
    }
    if (c.key)
        return *c.key;

    c.loading = true;
    lock.unlock();
    std::optional<std::string> key;
    std::exception_ptr failure;
    bool missing = false;
    try {
        key = load_or_make_key(install_id, use);
    } catch (const MissingSealingKey&) {
        failure = std::current_exception();
        missing = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The outcome is published under the lock in one go, so a woken waiter sees key, failure and
    // count of the same load. A success also clears the earlier failure.
    lock.lock();
    c.loading = false;
    ++c.loads;
    c.key = key;
    c.failure = failure;
    c.failure_was_missing_key = missing;
    c.settled.notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return *key;
}

util::Fernet get_cipher(const std::string& install_id, KeyUse use)
{
    return util::Fernet(get_encryption_key(install_id, use));
}

std::optional<std::string> encrypt_value(const std::optional<std::string>& value, const std::string& install_id)
{
    if (!value || value->empty())
        return value;
    return get_cipher(install_id, KeyUse::Seal).encrypt(*value);
}

std::string open_token(const util::Fernet& cipher, const std::string& token)
{
    std::string plain = cipher.decrypt(token);
    // A token can pass decryption and still hold bytes that are not text, so this check comes
    // after it.
    if (!util::is_valid_utf8(plain))
        throw std::runtime_error("sealed text is not valid UTF-8");
    return plain;
}

std::optional<std::string> decrypt_value(const std::optional<std::string>& value, const std::string& install_id)
{
    if (!value || value->empty())
        return value;
    return open_token(get_cipher(install_id, KeyUse::Open), *value);
}

void reset_encryption_key_cache_for_testing()
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.key.reset();
    c.failure = nullptr;
}

int encryption_key_waiters_for_testing()
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    return c.waiters;
}

} // namespace corvanta::data
