// The keypad sticker designer in the browser host: its views and the export,
// on the host's real database. Every fixture empties the sticker library and
// the sheets; the op "stickers_picture" puts one picture in the picture
// library (until the next fixture) and the op "stickers" answers what is
// stored ({"stickers": [...], "projects": [...]}).
#include <string>

#include "browser/host_extension.h"
#include "data/keypad_sticker_records.h"
#include "data/media_records.h"
#include "media/keypad_stickers.h"
#include "util/json_text.h"
#include "views/sticker_export_views.h"
#include "views/sticker_views.h"

namespace corvanta::browser_host {
namespace {

using util::Value;

const std::string PICTURE_ID = "7c0ffee0-0000-4000-8000-000000000001";

// A 2 x 2 blue PNG.
const std::string PICTURE_PNG{
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x0f\x49\x44\x41\x54\x78\x9c\x63\x60\x60\xf8\x0f\x46\x60\x0a\x00\x17\xf6"
    "\x03\xfd\x7e\xeb\x37\xf3\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    72};

// Empties the library and the sheets and takes out the picture of add_picture().
void reset_library()
{
    for (const auto& project : data::KeypadStickerProject::all())
        project.remove();
    for (const auto& sticker : data::KeypadSticker::all())
        sticker.remove();
    if (data::ImageFile::exists(PICTURE_ID))
        data::ImageFile::remove(PICTURE_ID);
}

// One picture for the icon list; other pages' tests see the library without it.
void add_picture()
{
    if (data::ImageFile::exists(PICTURE_ID))
        return;
    data::ImageFile picture;
    picture.id = PICTURE_ID;
    picture.name = "Blue square";
    picture.store_file(PICTURE_PNG, "blue_square.png");
    picture.save();
}

std::string stored()
{
    Value projects = Value::array();
    for (const auto& project : data::KeypadStickerProject::newest_first())
        projects.push_back(views::serialize_keypad_project(project));
    Value stickers = Value::array();
    for (auto& row : media::library_sticker_catalog())
        stickers.push_back(std::move(row));
    return util::dump_json(Value::object({{"stickers", std::move(stickers)}, {"projects", std::move(projects)}}));
}

const bool registered = register_host_extension({
    .name = "stickers",
    .setup =
        [](HostEnv& env) {
            env.views.merge(views::sticker_views());
            env.views.merge(views::sticker_export_views());
        },
    .started = {},
    .fixture = [](const Value&) { reset_library(); },
    .op = [](const std::string& op, const Value&) -> std::optional<std::string> {
        if (op == "stickers")
            return stored();
        if (op == "stickers_picture") {
            add_picture();
            return std::string("{}");
        }
        return std::nullopt;
    },
});

} // namespace
} // namespace corvanta::browser_host
