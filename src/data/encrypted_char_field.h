#pragma once
// The two conversions of a sealed text column (the Hue application key and the
// Awair token of the settings record). The record code calls get_prep_value on
// every write of such a column and from_db_value on every value read from it;
// nothing else calls them. The value in memory is the plain text; the stored
// value is a Fernet token under the install's key (data/encryption_helper.h).
// None and "" are stored as they are, unsealed, and never touch the install
// identifier, the key or the credential store.
//
// Reading never hands a token on as if it were the credential:
//   - a stored value that opens reads as its plain text;
//   - a stored value shaped like a Fernet token that does not open (another
//     key, altered, key unavailable) reads as unset: "";
//   - any other stored text (a credential kept in clear) reads as itself, and
//     the next save seals it.
// Both failures print "Error decrypting value: " with the error's text.
//
// Any thread; each non-empty conversion loads the install identifier row.
#include <functional>
#include <optional>
#include <string>

namespace corvanta::data::EncryptedCharField {

// Value in memory -> stored value. On failure prints "Error encrypting value: "
// with the error's text and throws that error: nothing is ever stored in clear.
std::optional<std::string> get_prep_value(const std::optional<std::string>& value);

// Stored value -> value in memory. Never throws.
std::optional<std::string> from_db_value(const std::optional<std::string>& value);

// Test seam: where the install id comes from (default: the install_id of
// InstallIdentifier::load()). An empty function restores the default.
void set_install_id_provider_for_testing(std::function<std::string()> provider);

} // namespace corvanta::data::EncryptedCharField
