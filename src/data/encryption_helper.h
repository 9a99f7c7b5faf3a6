#pragma once
// The per-install sealing key and the sealing of credential texts with it.
//
// The key (44 characters of URL-safe base64) lives in the credential store
// under the install id (core/key_store.h). It is loaded once per process and
// then kept in a process cache, which holds one key whatever install id later
// calls pass. One load runs at a time, so concurrent first uses all obtain the
// same key and at most one key is made per process; callers that arrive during
// a load wait for its outcome and share it (a failure included), so a store
// that takes its full deadline to fail costs them one deadline, not one each.
// No lock is held while the store is asked.
//
// A new key is made only for sealing, and only when the store answers that it
// holds no key (no entry, or an empty one). Opening never makes a key, and a
// store that cannot be read is an error, never "no key": a key that exists but
// could not be read is never replaced, so no sealed credential is orphaned.
//
// The key never appears in a message. Thread-safe.
#include <optional>
#include <stdexcept>
#include <string>

#include "util/fernet.h"

namespace corvanta::data {

// Opening was asked for and the credential store holds no key for the install.
class MissingSealingKey : public std::runtime_error {
public:
    MissingSealingKey();
};

// Whether a missing key may be made.
enum class KeyUse {
    Seal, // make and store a key when the store holds none
    Open, // never make one: MissingSealingKey
};

// The key text of the install (cached after the first successful load).
// Errors of the credential store, of key generation and MissingSealingKey
// reach the caller; nothing is cached then.
std::string get_encryption_key(const std::string& install_id, KeyUse use = KeyUse::Seal);

// A sealer built from get_encryption_key(install_id, use). Also throws
// util::FernetInvalidKey when the stored key text is not a Fernet key.
util::Fernet get_cipher(const std::string& install_id, KeyUse use = KeyUse::Seal);

// None and "" unchanged; otherwise the Fernet token of the text's bytes.
std::optional<std::string> encrypt_value(const std::optional<std::string>& value, const std::string& install_id);

// The text that `token` seals under `cipher` (no age limit). Throws
// util::FernetInvalidToken for a token that does not open and
// std::runtime_error when the opened bytes are not UTF-8 text.
std::string open_token(const util::Fernet& cipher, const std::string& token);

// None and "" unchanged; otherwise open_token with get_cipher(install_id,
// KeyUse::Open), whose errors reach the caller.
std::optional<std::string> decrypt_value(const std::optional<std::string>& value, const std::string& install_id);

// Test seam: forgets the cached key, as a new process would start.
void reset_encryption_key_cache_for_testing();
// Test seam: how many callers wait for a load in progress.
int encryption_key_waiters_for_testing();

} // namespace corvanta::data
