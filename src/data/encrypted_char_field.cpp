#include "data/encrypted_char_field.h"

#include <exception>
#include <mutex>

#include "data/encryption_helper.h"
#include "data/install_identifier.h"
#include "util/console.h"
#include "util/fernet.h"

namespace corvanta::data::EncryptedCharField {

namespace {

struct Provider {
    std::mutex mutex;
    std::function<std::string()> override_fn;
};

Provider& provider()
{
    // Never destroyed: a settings read may still run while the process ends.
    static auto* value = new Provider;
    return *value;
}

std::string current_install_id()
{
    std::function<std::string()> fn;
    {
        auto& p = provider();
        std::lock_guard lock(p.mutex);
        fn = p.override_fn;
    }
    if (fn)
        return fn();
    return InstallIdentifier::load().install_id;
}

} // namespace

std::optional<std::string> get_prep_value(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return value;
    try {
        return encrypt_value(value, current_install_id());
    } catch (const std::exception& e) {
        util::console_line(std::string("Error encrypting value: ") + e.what());
        throw;
    }
}

std::optional<std::string> from_db_value(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return value;
    try {
        return decrypt_value(value, current_install_id());
    } catch (const std::exception& e) {
        util::console_line(std::string("Error decrypting value: ") + e.what());
    } catch (...) {
        util::console_line("Error decrypting value: ");
    }
    // A token that does not open must not pass for the credential itself.
    if (util::Fernet::is_token(*value))
        return std::string();
    return value;
}

void set_install_id_provider_for_testing(std::function<std::string()> provider_fn)
{
    auto& p = provider();
    std::lock_guard lock(p.mutex);
    p.override_fn = std::move(provider_fn);
}

} // namespace corvanta::data::EncryptedCharField
