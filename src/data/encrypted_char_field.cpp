/*
 * Keeps credentials encrypted in the database under a key derived through the installation's
 * identifier. A SealedText holds either plain text or the stored token together with a state
 * telling why it is not plain. Reading can leave the token unopened until opened() is called, or
 * open it at once through open_stored; stored_form encrypts plain text and hands back an unopened
 * token as it was.
 */
#include "data/encrypted_char_field.h"

#include <exception>
#include <mutex>

#include "data/encryption_helper.h"
#include "data/install_identifier.h"
#include "util/console.h"
#include "util/fernet.h"

namespace corvanta::data {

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
        // Copied under the lock and called after its release, so the function may itself reach the
        // provider without deadlocking.
        fn = p.override_fn;
    }
    if (fn)
        return fn();
    return InstallIdentifier::load().install_id;
}

} // namespace

SealedText::SealedText(std::string plain)
    : m_plain(std::move(plain))
{
}

SealedText::SealedText(const char* plain)
    : m_plain(plain)
{
}

SealedText& SealedText::operator=(std::string plain)
{
    // An empty assignment leaves a sealed value alone, so a blank cannot wipe a credential that
    // was never shown as plain text. A value already plain is cleared normally.
    if (plain.empty() && !is_plain())
        return *this;
    m_state = SealedState::Plain;
    m_plain = std::move(plain);
    m_stored.reset();
    return *this;
}

SealedText& SealedText::operator=(const char* plain) { return *this = std::string(plain); }

SealedText SealedText::read_sealed(std::optional<std::string> stored)
{
    SealedText text;
    if (stored && !stored->empty()) {
        text.m_state = SealedState::NotOpened;
        text.m_stored = std::move(stored);
    }
    return text;
}

SealedText SealedText::read_opened(std::optional<std::string> stored)
{
    auto opened = EncryptedCharField::open_stored(stored);
    SealedText text;
    text.m_state = opened.state;
    // When opening fails the original token is kept, so saving the record again writes back what
    // was stored. The move must come after open_stored, which reads the same string.
    if (opened.state == SealedState::Plain)
        text.m_plain = opened.value.value_or("");
    else
        text.m_stored = std::move(stored);
    return text;
}

bool SealedText::empty() const { return is_plain() ? m_plain.empty() : !m_stored || m_stored->empty(); }

SealedText SealedText::opened() const
{
    // Only a token not yet tried is opened; one that already failed is returned as a copy with its
    // state, without another attempt.
    return m_state == SealedState::NotOpened ? read_opened(m_stored) : *this;
}

std::optional<std::string> SealedText::stored_form() const
{
    return is_plain() ? EncryptedCharField::get_prep_value(m_plain) : m_stored;
}

namespace EncryptedCharField {

std::optional<std::string> get_prep_value(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return value;
    try {
        return encrypt_value(value, current_install_id());
    } catch (const std::exception& e) {
        util::console_line(std::string("Error encrypting value: ") + e.what());
        // Rethrown so that the caller's save fails instead of continuing without an encrypted
        // value.
        throw;
    }
}

Opened open_stored(const std::optional<std::string>& value)
{
    if (!value || value->empty())
        return {value, SealedState::Plain};
    // Until the sealer is built, a failure is the key's; afterwards the token's.
    SealedState failure = SealedState::KeyUnavailable;
    try {
        const auto cipher = get_cipher(current_install_id(), KeyUse::Open);
        // From here the key is at hand, so an exception from open_token is blamed on the token.
        failure = SealedState::DoesNotOpen;
        return {open_token(cipher, *value), SealedState::Plain};
    } catch (const std::exception& e) {
        util::console_line(std::string("Error decrypting value: ") + e.what());
    } catch (...) {
        util::console_line("Error decrypting value: ");
    }
    // A token that does not open must not pass for the credential itself.
    if (util::Fernet::is_token(*value))
        return {std::string(), failure};
    // Text without the form of a token is taken as a value stored unencrypted and returned as it
    // is, although opening it failed.
    return {value, SealedState::Plain};
}

// Drops the state, so a token that does not open looks like an empty string here; callers that
// need the difference use open_stored.
std::optional<std::string> from_db_value(const std::optional<std::string>& value) { return open_stored(value).value; }

void set_install_id_provider_for_testing(std::function<std::string()> provider_fn)
{
    auto& p = provider();
    std::lock_guard lock(p.mutex);
    // An empty function removes the override, and later calls load the identifier again.
    p.override_fn = std::move(provider_fn);
}

} // namespace EncryptedCharField

} // namespace corvanta::data
