#pragma once
// The identity of this installation: one row (key 1) in baseapp_installidentifier
// holding a random version-4 UUID, made by the first load() and kept for the life
// of the database. Its text form names the install's sealing key.
//
// A plain value; load() reads the database afresh on every call (through the
// calling thread's connection), so any thread may call it.
#include <cstdint>
#include <optional>
#include <string>

#include "data/singleton_model.h"

namespace corvanta::data {

struct InstallIdentifier : SingletonModel {
    static constexpr const char* TABLE = "baseapp_installidentifier";

    // 36-char lower-case hyphenated UUID; a new random one for every new object.
    std::string install_id;

    InstallIdentifier();

    // Row 1, created with a fresh install_id when missing (get-or-create; a racing
    // insert of another connection is read back). Database errors throw.
    static InstallIdentifier load();

    // Row 1 when it exists; never creates it.
    static std::optional<InstallIdentifier> find();

    // Writes row 1 (id is set to 1 first): update, insert when missing. Database
    // errors throw (a malformed install_id throws util::UuidError).
    void save();

    // The hyphenated install_id.
    std::string str() const { return install_id; }
};

} // namespace corvanta::data
