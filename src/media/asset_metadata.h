#pragma once
// Category and tags of library files: the cleaning rules applied before they
// are stored, the file metadata record the pages receive, and the bulk edit of
// several files. Stateless functions on the calling thread's connection.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/media_records.h"
#include "media/media_kinds.h"
#include "util/value.h"

namespace corvanta::media {

inline constexpr std::size_t CATEGORY_MAX_LENGTH = 100;
inline constexpr std::size_t TAG_MAX_LENGTH = 15;
// The width of the records' name field.
inline constexpr std::size_t NAME_MAX_LENGTH = 100;

// A text trimmed of white space and cut to CATEGORY_MAX_LENGTH characters;
// "" for anything that is not a text.
std::string normalize_category(const util::Value& value);

// The texts of a list, each trimmed and cut to TAG_MAX_LENGTH characters,
// without empty ones and repeats (exact comparison), in first-seen order; an
// empty list for anything that is not a list.
util::Value normalize_tags(const util::Value& tags);

// {"id", "name", "url", "category", "tags", "catalog_filename"[, "duration"]}:
// sounds carry "duration" (their duration_display through `translate`).
nlohmann::ordered_json serialize_file_metadata(const data::AudioFile& record, const data::Translate& translate = {});
nlohmann::ordered_json serialize_file_metadata(const data::ImageFile& record);

// Sets the cleaned category and tags on every record of `kind` among `ids`
// (and, when `ids` has exactly one entry and `name` trims to something, that
// name cut to NAME_MAX_LENGTH), saving each in turn without a transaction, and
// returns their metadata records in the database's order. No match: an empty
// list and nothing written. An id that is no UUID throws before any write.
std::vector<nlohmann::ordered_json> update_files_metadata(MediaKind kind, const std::vector<std::string>& ids,
    const util::Value& category, const util::Value& tags, const std::optional<std::string>& name = std::nullopt,
    const data::Translate& translate = {});

} // namespace corvanta::media
