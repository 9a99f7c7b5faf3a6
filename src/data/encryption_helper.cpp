#include "data/encryption_helper.h"

#include <cstdint>
#include <mutex>

#include "core/key_store.h"
#include "util/unicode.h"

namespace corvanta::data {

namespace {

struct KeyCache {
    std::mutex mutex;
    std::optional<std::string> key;
};

KeyCache& cache()
{
    // Never destroyed: a settings read may still run while the process ends.
    static auto* value = new KeyCache;
    return *value;
}

} // namespace

MissingSealingKey::MissingSealingKey()
    : std::runtime_error("no sealing key in the credential store")
{
}

std::string get_encryption_key(const std::string& install_id, KeyUse use)
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.key)
        return *c.key;

    auto stored = core::get_fernet_key(install_id);
    if (stored && !stored->empty()) {
        c.key = *stored;
        return *c.key;
    }
    if (use == KeyUse::Open)
        throw MissingSealingKey();

    std::string key = util::Fernet::generate_key();
    core::set_fernet_key(install_id, key);
    c.key = key;
    return key;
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

std::optional<std::string> decrypt_value(const std::optional<std::string>& value, const std::string& install_id)
{
    if (!value || value->empty())
        return value;
    std::string plain = get_cipher(install_id, KeyUse::Open).decrypt(*value);
    if (!util::is_valid_utf8(plain))
        throw std::runtime_error("sealed text is not valid UTF-8");
    return plain;
}

void reset_encryption_key_cache_for_testing()
{
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.key.reset();
}

} // namespace corvanta::data
