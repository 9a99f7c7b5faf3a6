/*
 * Turns loosely typed values into bounded numbers, colours and fit names, and turns stored
 * stickers into the mappings sent to the designer. The clamp functions convert first, through
 * to_real or to_whole, and bound second, so a failed conversion yields the fallback instead of a
 * limit. Bulk reads go through library_stickers, which loads the stickers and then their pictures
 * in one further query; the catalogue and the by-id lookup are both built from its result. Nothing
 * is kept between calls.
 */
#include "media/keypad_stickers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>

#include "data/database.h"
#include "util/numeric.h"
#include "util/unicode.h"

namespace corvanta::media {

namespace {

constexpr std::int64_t INT_MAX64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT_MIN64 = std::numeric_limits<std::int64_t>::min();

std::optional<double> to_real(const util::Value& raw)
{
    try {
        if (raw.is_boolean() || raw.is_number())
            return util::to_float(raw);
        if (raw.is_string())
            return util::parse_float(raw.get_ref<const std::string&>());
    } catch (const util::ValueError&) {
    }
    return std::nullopt;
}

// Whether `text` is an optionally signed run of ASCII digits (single
// underscores between digits allowed), i.e. a whole number whatever its size.
bool is_integer_literal(std::string_view text)
{
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    // True only just after a digit, which rejects a leading, doubled or trailing underscore:
    // "1_000" passes, while "_1", "1__0" and "1_" do not.
    bool after_digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            after_digit = true;
        else if (c == '_' && after_digit)
            after_digit = false;
        else
            return false;
    }
    return after_digit;
}

// An empty result means no whole number could be read; a number that is merely too large still
// counts and becomes the nearest 64-bit limit.
std::optional<std::int64_t> to_whole(const util::Value& raw)
{
    if (raw.is_boolean())
        return raw.get<bool>() ? 1 : 0;
    // Unsigned values are handled ahead of the signed branch, because one above 2^63 - 1 has no
    // signed counterpart and has to be capped first.
    if (raw.is_number_unsigned()) {
        auto value = raw.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT_MAX64) ? INT_MAX64 : static_cast<std::int64_t>(value);
    }
    if (raw.is_number_integer())
        return raw.get<std::int64_t>();
    if (raw.is_number_float()) {
        // Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. The range checks below must precede
        // the cast, which is undefined for a double outside the 64-bit range.
        double value = std::trunc(raw.get<double>());
        if (!std::isfinite(value))
            return std::nullopt;
        // 2^63 is the first double beyond the range.
        if (value >= 9223372036854775808.0)
            return INT_MAX64;
        if (value <= -9223372036854775808.0)
            return INT_MIN64;
        return static_cast<std::int64_t>(value);
    }
    if (raw.is_string()) {
        const auto& text = raw.get_ref<const std::string&>();
        try {
            return util::parse_int(text);
        } catch (const util::ValueError&) {
            // A well-formed whole number that only failed for its size saturates.
            std::string stripped = util::strip(text);
            if (is_integer_literal(stripped))
                return stripped.front() == '-' ? INT_MIN64 : INT_MAX64;
        }
    }
    return std::nullopt;
}

std::string iso_or_empty(const std::optional<util::Timestamp>& stamp)
{
    return stamp ? stamp->isoformat() : std::string();
}

// Pictures of the given stickers by id text, one query.
std::unordered_map<std::string, data::ImageFile> pictures_of(const std::vector<data::KeypadSticker>& stickers)
{
    // The set drops repeats, so stickers sharing a picture ask for it once; with no ids at all the
    // query is skipped.
    std::set<std::string> ids;
    for (const auto& sticker : stickers)
        if (sticker.image_id)
            ids.insert(*sticker.image_id);
    std::unordered_map<std::string, data::ImageFile> by_id;
    if (ids.empty())
        return by_id;
    for (auto& picture : data::ImageFile::find_many({ids.begin(), ids.end()}))
        by_id.emplace(picture.id, std::move(picture));
    return by_id;
}

std::vector<LibrarySticker> library_stickers()
{
    auto stickers = data::KeypadSticker::all();
    auto pictures = pictures_of(stickers);
    std::vector<LibrarySticker> items;
    items.reserve(stickers.size());
    for (auto& sticker : stickers) {
        std::optional<data::ImageFile> image;
        // The picture is copied, not moved, since several stickers may share it, and the id is
        // read before the sticker itself is moved below. An id with no picture leaves `image`
        // empty.
        if (sticker.image_id)
            if (auto found = pictures.find(*sticker.image_id); found != pictures.end())
                image = found->second;
        items.push_back({std::move(sticker), std::move(image)});
    }
    return items;
}

} // namespace

double clamp_float(const util::Value& raw, double fallback, double lo, double hi)
{
    auto value = to_real(raw);
    // An infinity is not NaN, so it goes on to be bounded: "inf" with limits 0 and 10 gives 10.
    if (!value || std::isnan(*value))
        return fallback;
    return std::min(std::max(*value, lo), hi);
}

std::int64_t clamp_int(const util::Value& raw, std::int64_t fallback, std::int64_t lo, std::optional<std::int64_t> hi)
{
    auto value = to_whole(raw);
    if (!value)
        return fallback;
    std::int64_t result = std::max(*value, lo);
    if (hi)
        result = std::min(result, *hi);
    return result;
}

std::string normalize_color(const util::Value& raw, std::string_view fallback)
{
    if (!raw.is_string())
        return std::string(fallback);
    // Trimming comes before the "#" test, so " FF8800 " becomes "#ff8800". The short form "#fff"
    // has four characters and gives the fallback.
    std::string text = util::to_lower(util::strip(raw.get_ref<const std::string&>()));
    if (text.empty() || text.front() != '#')
        text.insert(text.begin(), '#');
    // Six hex digits are ASCII, so counting bytes counts characters here.
    if (text.size() != 7)
        return std::string(fallback);
    for (std::size_t i = 1; i < text.size(); ++i)
        if (std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos)
            return std::string(fallback);
    return text;
}

std::string normalize_icon_fit(const util::Value& raw, std::string_view fallback)
{
    std::string text;
    try {
        // A falsy value leaves the text empty, which matches neither name and so ends at the
        // fallback, as does a value whose conversion throws.
        if (util::truthy(raw))
            text = util::to_str(raw);
    } catch (const std::exception&) {
        return std::string(fallback);
    }
    text = util::to_lower(util::strip(text));
    if (text == "contain" || text == "cover")
        return text;
    return std::string(fallback);
}

double round_mm(double value) { return util::round_half_even(value, 2); }

util::Value serialize_library_sticker(const LibrarySticker& item)
{
    const auto& s = item.sticker;
    util::Value row = util::Value::object();
    row["id"] = s.id;
    row["name"] = s.name;
    row["group"] = s.group;
    row["width_mm"] = s.width_mm ? util::Value(decimal_mm(*s.width_mm)) : util::Value();
    row["height_mm"] = s.height_mm ? util::Value(decimal_mm(*s.height_mm)) : util::Value();
    row["corner_radius_mm"] = decimal_mm(s.corner_radius_mm);
    // All three picture fields come from the loaded record, not from the sticker's image_id, so a
    // dangling link gives empty strings throughout.
    row["image_id"] = item.image ? item.image->id : std::string();
    row["image_name"] = item.image ? item.image->name : std::string();
    row["image_url"] = item.image ? item.image->url() : std::string();
    row["bg_color"] = s.bg_color.empty() ? std::string(DEFAULT_BG_COLOR) : s.bg_color;
    row["rounded_corners"] = s.rounded_corners;
    row["cut_border"] = s.cut_border;
    row["cut_border_width_mm"] = decimal_mm(s.cut_border_width_mm);
    row["icon_inset_mm"] = decimal_mm(s.icon_inset_mm);
    row["icon_fit"] = normalize_icon_fit(util::Value(s.icon_fit));
    // A stored offset of 150 hundredths reads as 1.5 and is sent as 1.0.
    row["icon_offset_x"] = round_mm(clamp_float(decimal_mm(s.icon_offset_x), 0.0, -1.0, 1.0));
    row["icon_offset_y"] = round_mm(clamp_float(decimal_mm(s.icon_offset_y), 0.0, -1.0, 1.0));
    row["rotate_90"] = s.rotate_90;
    row["created_at"] = iso_or_empty(s.created_at);
    row["updated_at"] = iso_or_empty(s.updated_at);
    return row;
}

util::Value serialize_library_sticker(const data::KeypadSticker& sticker)
{
    LibrarySticker item{sticker, std::nullopt};
    if (sticker.image_id)
        item.image = data::ImageFile::find(*sticker.image_id);
    return serialize_library_sticker(item);
}

std::vector<util::Value> library_sticker_catalog()
{
    std::vector<util::Value> catalog;
    for (const auto& item : library_stickers())
        catalog.push_back(serialize_library_sticker(item));
    return catalog;
}

std::vector<std::string> sticker_group_names()
{
    // The column name is quoted because GROUP is an SQL keyword. Comparing NULL with '' is not
    // true in SQL, so the filter drops null groups as well as empty ones.
    SQLite::Statement query(data::connection(),
        std::string(R"(SELECT DISTINCT "group" FROM ")") + data::KeypadSticker::TABLE + R"(" WHERE "group" <> '')");
    std::vector<std::string> names;
    while (query.executeStep())
        if (!query.getColumn(0).isNull())
            names.push_back(query.getColumn(0).getString());
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    return names;
}

LibraryLookup library_sticker_lookup()
{
    LibraryLookup lookup;
    for (auto& item : library_stickers()) {
        // The id is copied out first because the item holding it is moved into the map in the same
        // call. If an id repeats, emplace keeps the first entry.
        std::string id = item.sticker.id;
        lookup.emplace(std::move(id), std::move(item));
    }
    return lookup;
}

} // namespace corvanta::media
