/*
 * Turns edits from the library pages into stored records and back into the rows those pages
 * receive. A bulk edit cleans the category and tags once, loads the matching records, then
 * changes, saves and serializes them one at a time in a single template shared by sounds and
 * pictures. The two kinds differ only in the serializer passed in, which adds a duration for
 * sounds.
 */
#include "media/asset_metadata.h"

#include <set>

#include "util/unicode.h"

namespace corvanta::media {

namespace {

// A tags value that is not a list goes out as an empty list, and a record without a system asset
// name gets "" for catalog_filename, so both keys are present in each row.
nlohmann::ordered_json common_fields(const data::MediaFile& record)
{
    nlohmann::ordered_json row;
    row["id"] = record.id;
    row["name"] = record.name;
    row["url"] = record.url();
    row["category"] = record.category;
    row["tags"] = record.tags.is_array() ? record.tags : nlohmann::ordered_json::array();
    row["catalog_filename"] = record.system_asset_name.value_or("");
    return row;
}

template <class R, class Serialize>
std::vector<nlohmann::ordered_json> update_records(const std::vector<std::string>& ids, const util::Value& category,
    const util::Value& tags, const std::optional<std::string>& name, Serialize serialize)
{
    // Cleaning happens once, before the lookup, so all records receive identical values.
    const auto clean_category = normalize_category(category);
    const auto clean_tags = normalize_tags(tags);
    auto records = R::find_many(ids);
    std::optional<std::string> new_name;
    // The length of the id list decides, not the number of records found: two ids of which one
    // matches still rename nothing. A name that trims to nothing leaves the old one in place.
    if (name && ids.size() == 1) {
        auto trimmed = util::first_chars(util::strip(*name), NAME_MAX_LENGTH);
        if (!trimmed.empty())
            new_name = std::move(trimmed);
    }
    std::vector<nlohmann::ordered_json> rows;
    for (auto& record : records) {
        record.category = clean_category;
        record.tags = clean_tags;
        if (new_name)
            record.name = *new_name;
        // A save that throws ends the loop, and records saved in earlier rounds keep their new
        // values.
        record.save();
        rows.push_back(serialize(record));
    }
    return rows;
}

} // namespace

std::string normalize_category(const util::Value& value)
{
    if (!value.is_string())
        return {};
    return util::first_chars(util::strip(value.get_ref<const std::string&>()), CATEGORY_MAX_LENGTH);
}

util::Value normalize_tags(const util::Value& tags)
{
    auto result = util::Value::array();
    if (!tags.is_array())
        return result;
    std::set<std::string> taken;
    for (const auto& item : tags) {
        if (!item.is_string())
            continue;
        auto tag = util::first_chars(util::strip(item.get_ref<const std::string&>()), TAG_MAX_LENGTH);
        // Repeats are judged after trimming and cutting: "notification-sound-1" and
        // "notification-sound-2" both become "notification-so", so only the first is kept.
        if (tag.empty() || !taken.insert(tag).second)
            continue;
        result.push_back(std::move(tag));
    }
    return result;
}

nlohmann::ordered_json serialize_file_metadata(const data::AudioFile& record, const data::Translate& translate)
{
    auto row = common_fields(record);
    row["duration"] = record.duration_display(translate);
    return row;
}

nlohmann::ordered_json serialize_file_metadata(const data::ImageFile& record) { return common_fields(record); }

std::vector<nlohmann::ordered_json> update_files_metadata(MediaKind kind, const std::vector<std::string>& ids,
    const util::Value& category, const util::Value& tags, const std::optional<std::string>& name,
    const data::Translate& translate)
{
    // The serializer may hold translate by reference because update_records finishes calling it
    // before returning.
    if (kind == MediaKind::Audio)
        return update_records<data::AudioFile>(ids, category, tags, name,
            [&](const data::AudioFile& record) { return serialize_file_metadata(record, translate); });
    return update_records<data::ImageFile>(
        ids, category, tags, name, [](const data::ImageFile& record) { return serialize_file_metadata(record); });
}

} // namespace corvanta::media
