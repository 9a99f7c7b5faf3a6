#pragma once
// Sealed text columns (the Hue application key and the Awair token of the
// settings record): the value in memory is the plain text, the stored value a
// Fernet token under the install's key (data/encryption_helper.h). None and ""
// are stored as they are, unsealed, and never touch the install identifier,
// the key or the credential store.
//
// Two conversions, which the record code calls and nothing else:
// get_prep_value on every write of a value set in memory, and open_stored
// (from_db_value) on every stored value that is opened. Opening tells apart
//   - a stored value that opens: it reads as its plain text;
//   - a key that cannot be had (credential store unreachable or refusing, the
//     install identifier unreadable, a stored key that is no Fernet key): the
//     token is fine and may open later;
//   - a token that does not open under the key (another key, altered, not UTF-8
//     text) — and neither failure hands the token on as if it were the credential;
//   - any other stored text (a credential kept in clear): it reads as itself and
//     the next save seals it.
// Both failures print "Error decrypting value: " with the error's text.
//
// SealedText is how a record holds such a column. A value that was not opened
// (read without the key, or opened without success) keeps its stored form, and
// a save writes that form back byte for byte: a credential that could not be
// read is never replaced by "" or by anything else the user did not enter.
//
// Any thread; each non-empty conversion loads the install identifier row.
// A SealedText is a plain value, like std::string.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::data {

// What a sealed value in memory stands for.
enum class SealedState {
    Plain,          // the credential itself: set in memory, empty, opened, or stored in clear
    NotOpened,      // read without the key: only its stored form is known
    KeyUnavailable, // opening failed for want of the key; the token may open later
    DoesNotOpen,    // the key was had and the token does not open under it
};

class SealedText {
public:
    // The empty credential.
    SealedText() = default;
    // A credential entered in memory; the next save seals it. Assigning "" to a
    // value that was not opened keeps that value: "" is all its reader saw of
    // it, so "" is no change (a credential that opened can be cleared with "").
    SealedText(std::string plain);
    SealedText(const char* plain);
    SealedText& operator=(std::string plain);
    SealedText& operator=(const char* plain);

    // A stored value as read without the key: kept sealed, never opened.
    static SealedText read_sealed(std::optional<std::string> stored);
    // A stored value as read and opened (EncryptedCharField::open_stored).
    static SealedText read_opened(std::optional<std::string> stored);

    SealedState state() const { return m_state; }
    bool is_plain() const { return m_state == SealedState::Plain; }

    // The plain text; "" unless is_plain().
    const std::string& value() const { return m_plain; }
    // Whether no credential is held; answered without the key.
    bool empty() const;
    // This value with its stored form opened when it was read without the key;
    // otherwise a copy of itself.
    SealedText opened() const;
    // What a save writes: the sealed plain text (get_prep_value, which throws
    // when it cannot seal) or, for a value that was not opened, its stored form.
    std::optional<std::string> stored_form() const;

    // Equal when the plain text is `text` (never for a value that was not opened).
    friend bool operator==(const SealedText& sealed, std::string_view text)
    {
        return sealed.is_plain() && sealed.m_plain == text;
    }

private:
    SealedState m_state = SealedState::Plain;
    std::string m_plain;
    std::optional<std::string> m_stored; // the column as read when not opened
};

namespace EncryptedCharField {

// Value in memory -> stored value. On failure prints "Error encrypting value: "
// with the error's text and throws that error: nothing is ever stored in clear.
std::optional<std::string> get_prep_value(const std::optional<std::string>& value);

struct Opened {
    std::optional<std::string> value; // the value in memory ("" for a token that did not open)
    SealedState state;                // Plain, KeyUnavailable or DoesNotOpen
};

// Stored value -> value in memory, with what became of it. Never throws.
Opened open_stored(const std::optional<std::string>& value);

// open_stored(value).value.
std::optional<std::string> from_db_value(const std::optional<std::string>& value);

// Test seam: where the install id comes from (default: the install_id of
// InstallIdentifier::load()). An empty function restores the default.
void set_install_id_provider_for_testing(std::function<std::string()> provider);

} // namespace EncryptedCharField

} // namespace corvanta::data
