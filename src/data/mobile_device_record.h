#pragma once
// The stored paired phone: one row of baseapp_mobiledevice. A phone proves
// itself on the LAN API with the bearer token it received when it paired. The
// row keeps only the SHA-256 digest of that token (64 lower-case hex digits in
// lan_token), so the database never holds a usable token: issue_token() hands
// the token out once, find_by_token() digests the presented token and looks
// the digest up. Deleting the row revokes the phone. No row refers to a phone
// by key: the writers remove its room memberships themselves.
//
// A plain value; the static functions are its repository and work on the
// calling thread's connection, so any thread may call them. Ids are 36-character
// hyphenated UUID text; functions taking an id accept any UUID text form and
// throw util::UuidError (an std::invalid_argument) for other text before any
// query runs. Database errors (a name taken exactly) throw SQLite::Exception.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/timestamp.h"

namespace corvanta::data {

struct MobileDevice {
    static constexpr const char* TABLE = "baseapp_mobiledevice";

    std::string id; // a new random UUID for every new object
    std::string name;
    std::string lan_token; // SHA-256 hex digest of the phone's bearer token
    std::optional<util::Timestamp> registered; // stamped by the first save
    std::optional<util::Timestamp> seen_last;

    MobileDevice();

    std::string str() const { return name; }

    // Draws a new bearer token (32 bytes of the secure random source in the
    // URL-safe Base64 alphabet without padding: 43 characters), sets lan_token
    // to its digest and returns the token. The token is kept nowhere else: hand
    // it to the phone and drop it. Saving the record stores the digest.
    // Throws std::runtime_error when the random source fails.
    std::string issue_token();

    // Writes every column (update, insert when missing).
    void save();
    // Writes only the named columns of the existing row (RowNotFoundError when
    // there is none; std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    // Deletes the row alone.
    void remove() const;

    // SHA-256 of the token's bytes as 64 lower-case hex digits.
    static std::string token_digest(std::string_view token);

    // The phone whose stored digest is that of `token` (compared exactly,
    // letter case included); none for an empty or unknown token.
    static std::optional<MobileDevice> find_by_token(std::string_view token);
    static std::optional<MobileDevice> find(std::string_view id);
    static bool exists(std::string_view id);
    // Every phone by name (character codes).
    static std::vector<MobileDevice> all();
    // Whether a phone other than `exclude_id` has this name, ignoring the case
    // of the ASCII letters (other characters compare exactly).
    static bool name_taken(std::string_view name, std::optional<std::string_view> exclude_id = std::nullopt);
};

} // namespace corvanta::data
