#include "data/encryption_helper.h"

#include <cstdint>
#include <mutex>

#include "core/key_store.h"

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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra)
            return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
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
    if (!is_valid_utf8(plain))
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
