/*
 * Rebuilds sheet projects into a known shape and joins their placements with library stickers. A
 * placement stores only its own id, a sticker id and a count; size, colours and border are looked
 * up when resolve_placement_row builds a row, so library edits show up in existing sheets. Sticker
 * ids are compared in their text form throughout, by way of placement_sticker_id. The operations
 * over stored projects scan the raw JSON, and removal passes each changed project through
 * normalisation before saving it.
 */
#include "media/keypad_sheets.h"

#include <algorithm>

#include "data/keypad_sticker_records.h"
#include "util/unicode.h"
#include "util/uuid.h"

namespace corvanta::media {

namespace {

// A stored project JSON as the operations over all projects read it: the
// "stickers" list, or none when the value is not a mapping holding a list.
const util::Value* stored_placements(const util::Value& stored)
{
    if (!util::truthy(stored) || !stored.is_object())
        return nullptr;
    auto found = stored.find("stickers");
    if (found == stored.end() || !found->is_array())
        return nullptr;
    // Points into `stored`, so it is valid only until that value is changed or destroyed.
    return &*found;
}

bool names_sticker(const util::Value& entry, std::string_view sid)
{
    // Comparing text lets a numeric sticker_id of 12 in stored JSON match "12".
    return entry.is_object() && placement_sticker_id(entry) == sid;
}

} // namespace

util::Value default_project_payload() { return util::Value::object({{"stickers", util::Value::array()}}); }

// The first 12 hex digits of a version 4 UUID come before its version digit, so all 48 bits are
// random.
std::string new_placement_id() { return "s_" + util::Uuid::v4().hex().substr(0, 12); }

std::string loose_text(const util::Value& object, std::string_view key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    if (found == object.end() || !util::truthy(*found))
        return {};
    try {
        return util::to_str(*found);
    } catch (const std::exception&) {
        // Only a value nested too deeply to write lands here; it counts as no text.
        return {};
    }
}

std::string placement_sticker_id(const util::Value& placement) { return loose_text(placement, "sticker_id"); }

util::Value normalize_project_payload(const util::Value& payload)
{
    // Returning here spares the library read when there is nothing to normalise.
    if (!payload.is_object())
        return default_project_payload();
    return normalize_project_payload(payload, library_sticker_lookup());
}

util::Value normalize_project_payload(const util::Value& payload, const LibraryLookup& library)
{
    util::Value project = default_project_payload();
    if (!payload.is_object())
        return project;
    auto list = payload.find("stickers");
    if (list == payload.end() || !list->is_array())
        return project;
    auto& placements = project["stickers"];
    for (const auto& entry : *list) {
        if (!entry.is_object())
            continue;
        // Placements of stickers no longer in the library are dropped here, so normalising an old
        // project can shorten its list.
        std::string sticker_id = placement_sticker_id(entry);
        if (sticker_id.empty() || !library.contains(sticker_id))
            continue;
        auto given = entry.find("id");
        // Only a non-empty string survives as the id; a number such as 7 is replaced by a new
        // random id, which then differs on each normalisation of the same input. Duplicate ids are
        // kept as they are.
        std::string id = given != entry.end() && given->is_string() && !given->get_ref<const std::string&>().empty()
            ? util::first_chars(given->get_ref<const std::string&>(), PLACEMENT_ID_MAX_LENGTH)
            : new_placement_id();
        // A missing count is passed on as null, with the same limits as in resolve_placement_row,
        // so the stored count and the laid-out count agree.
        auto copies = entry.find("copies");
        placements.push_back(util::Value::object({
            {"id", std::move(id)},
            {"sticker_id", std::move(sticker_id)},
            {"copies", clamp_int(copies != entry.end() ? *copies : util::Value(), 1, 0)},
        }));
    }
    return project;
}

std::pair<double, double> effective_sticker_size(double width_mm, double height_mm, bool rotate_90)
{
    return rotate_90 ? std::pair{height_mm, width_mm} : std::pair{width_mm, height_mm};
}

std::optional<util::Value> resolve_placement_row(const util::Value& placement, const LibraryLookup& library)
{
    auto found = library.find(placement_sticker_id(placement));
    if (found == library.end())
        return std::nullopt;
    const auto& s = found->second.sticker;
    // A stored sticker always has a size; the key face stands in should one be missing.
    auto [width, height] = effective_sticker_size(s.width_mm ? decimal_mm(*s.width_mm) : UNIT_FACE_W_MM,
        s.height_mm ? decimal_mm(*s.height_mm) : UNIT_FACE_H_MM, s.rotate_90);
    auto copies = placement.find("copies");

    util::Value row = util::Value::object();
    // The placement must already hold an "id"; normalize_project_payload gives every placement
    // one.
    row["id"] = placement.at("id");
    // The size is already turned and the row has no rotation flag, so the layout must not swap the
    // sides again.
    row["width_mm"] = width;
    row["height_mm"] = height;
    // Library values are limited again on the way out: a stored radius of 60 is laid out as 50.
    row["corner_radius_mm"] = round_mm(clamp_float(decimal_mm(s.corner_radius_mm), DEFAULT_CORNER_RADIUS_MM, 0.0, 50.0));
    row["image_id"] = s.image_id.value_or("");
    row["bg_color"] = normalize_color(util::Value(s.bg_color));
    row["rounded_corners"] = s.rounded_corners;
    row["cut_border"] = s.cut_border;
    row["cut_border_width_mm"] =
        round_mm(clamp_float(decimal_mm(s.cut_border_width_mm), DEFAULT_CUT_BORDER_WIDTH_MM, 0.0, 5.0));
    row["icon_inset_mm"] = round_mm(clamp_float(decimal_mm(s.icon_inset_mm), 0.0, 0.0, 10.0));
    row["icon_fit"] = normalize_icon_fit(util::Value(s.icon_fit));
    row["icon_offset_x"] = round_mm(clamp_float(decimal_mm(s.icon_offset_x), 0.0, -1.0, 1.0));
    row["icon_offset_y"] = round_mm(clamp_float(decimal_mm(s.icon_offset_y), 0.0, -1.0, 1.0));
    row["copies"] = clamp_int(copies != placement.end() ? *copies : util::Value(), 1, 0);
    return row;
}

std::vector<SheetRef> sheets_using_sticker(std::string_view sticker_id)
{
    auto projects = data::KeypadStickerProject::all();
    // Byte order of UTF-8 names equals code point order, and the stable sort leaves projects of
    // the same name in the order they were loaded.
    std::stable_sort(projects.begin(), projects.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<SheetRef> sheets;
    for (const auto& project : projects) {
        const util::Value* placements = stored_placements(project.project_json);
        // any_of stops at the first match, which is why a sheet with several placements of the
        // sticker is listed once.
        if (placements
            && std::any_of(placements->begin(), placements->end(),
                [&](const util::Value& entry) { return names_sticker(entry, sticker_id); }))
            sheets.push_back({project.id, project.name});
    }
    return sheets;
}

int remove_sticker_from_all_sheets(std::string_view sticker_id)
{
    int changed = 0;
    std::optional<LibraryLookup> library; // read once, when the first project changes
    for (auto& project : data::KeypadStickerProject::all()) {
        const util::Value* placements = stored_placements(project.project_json);
        if (!placements)
            continue;
        util::Value kept = util::Value::array();
        for (const auto& entry : *placements)
            if (!names_sticker(entry, sticker_id))
                kept.push_back(entry);
        // Equal sizes mean nothing was removed; such a project is neither normalised nor saved,
        // and its updated_at stays as it was.
        if (kept.size() == placements->size())
            continue;
        util::Value copy = project.project_json;
        copy["stickers"] = std::move(kept);
        if (!library)
            library = library_sticker_lookup();
        // Normalising keeps only "stickers" and also drops placements of other stickers missing
        // from the library: of five placements, two of this sticker and one unknown, two remain.
        // The assignment invalidates `placements`, so it must not be read after this.
        project.project_json = normalize_project_payload(copy, *library);
        // If a save throws, projects saved earlier stay changed; a repeated run passes over them
        // because they no longer name the sticker.
        project.save({"project_json", "updated_at"});
        ++changed;
    }
    return changed;
}

} // namespace corvanta::media
