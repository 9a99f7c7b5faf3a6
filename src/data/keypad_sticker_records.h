#pragma once
// The stored keypad sticker designs: KeypadSticker (baseapp_keypadsticker), one
// face of the sticker library, optionally showing a picture of the image
// library; and KeypadStickerProject (baseapp_keypadstickerproject), one saved
// sheet project held whole as a JSON object. Projects name faces by id text
// inside their JSON, so deleting a face changes no project by itself.
//
// Plain values; the static functions are their repositories and work on the
// calling thread's connection, so any thread may call them. Ids are 36-character
// hyphenated UUID text; functions taking an id accept any UUID text form and
// throw util::UuidError (an std::invalid_argument) for other text before any
// query runs. Database errors throw SQLite::Exception.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/converters.h"
#include "util/timestamp.h"
#include "util/value.h"

namespace corvanta::data {

struct KeypadSticker {
    static constexpr const char* TABLE = "baseapp_keypadsticker";

    // The choices of icon_fit: (stored value, label).
    struct IconFit {
        static constexpr std::string_view CONTAIN = "contain";
        static constexpr std::string_view COVER = "cover";
        static constexpr std::array<std::array<std::string_view, 2>, 2> CHOICES{{{CONTAIN, "Contain"}, {COVER, "Cover"}}};
    };

    // Declared bounds (checked by the designer before it saves, not by the store):
    // every length is at least NON_NEG_MIN; the icon offsets lie within
    // ICON_OFFSET_MIN..ICON_OFFSET_MAX, both included.
    static constexpr Decimal2 NON_NEG_MIN{0};
    static constexpr Decimal2 ICON_OFFSET_MIN{-100};
    static constexpr Decimal2 ICON_OFFSET_MAX{100};

    std::string id; // a new random UUID for every new object
    std::string name;
    std::string group;
    // The face's size has no default: saving a sticker without it is refused by the database.
    std::optional<Decimal2> width_mm;
    std::optional<Decimal2> height_mm;
    std::string bg_color = "#ffffff";
    bool rounded_corners = true;
    Decimal2 corner_radius_mm{100};
    bool cut_border = true;
    Decimal2 cut_border_width_mm{25};
    Decimal2 icon_inset_mm{0};
    std::string icon_fit{IconFit::CONTAIN};
    Decimal2 icon_offset_x{0};
    Decimal2 icon_offset_y{0};
    bool rotate_90 = false;
    std::optional<util::Timestamp> created_at; // stamped by the first save
    std::optional<util::Timestamp> updated_at; // stamped by every whole save
    std::optional<std::string> image_id;       // the ImageFile shown, if any

    KeypadSticker();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing), stamping updated_at.
    void save();
    // Writes only the named columns of the existing row; updated_at is stamped
    // only when named (RowNotFoundError when there is no row;
    // std::invalid_argument for a name that is no column).
    void save(const std::vector<std::string>& update_fields);
    void remove() const;

    static std::optional<KeypadSticker> find(std::string_view id);
    static bool exists(std::string_view id);
    // Every sticker by name (character codes).
    static std::vector<KeypadSticker> all();
    // The stickers showing picture `image_id`, by name.
    static std::vector<KeypadSticker> using_image(std::string_view image_id);
    // Empties the picture of every sticker showing `image_id` (the delete rule
    // of a picture: call it in the picture's delete transaction, before the
    // picture's row goes). Returns the number of stickers changed.
    static int clear_image(std::string_view image_id);
};

struct KeypadStickerProject {
    static constexpr const char* TABLE = "baseapp_keypadstickerproject";

    std::string id; // a new random UUID for every new object
    std::string name;
    util::Value project_json = util::Value::object();
    std::optional<util::Timestamp> created_at; // stamped by the first save
    std::optional<util::Timestamp> updated_at; // stamped by every whole save

    KeypadStickerProject();

    std::string str() const { return name; }

    // Writes every column (update, insert when missing), stamping updated_at.
    void save();
    // Writes only the named columns of the existing row; updated_at is stamped
    // only when named.
    void save(const std::vector<std::string>& update_fields);
    void remove() const;

    static std::optional<KeypadStickerProject> find(std::string_view id);
    // Every project, in the database's order.
    static std::vector<KeypadStickerProject> all();
    // Every project by updated_at, newest first.
    static std::vector<KeypadStickerProject> newest_first();
};

} // namespace corvanta::data
