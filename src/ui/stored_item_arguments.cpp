/*
 * Turns page arguments into trimmed text and ids into lookup keys, and builds the shared refusals,
 * with a taken name reported through the same code-and-text reply.
 */
#include "ui/stored_item_arguments.h"

#include "util/unicode.h"
#include "util/uuid.h"

namespace corvanta::ui {

std::string trimmed_text(const util::Value& value)
{
    if (value.is_null())
        return {};
    return util::strip(value.is_string() ? value.get<std::string>() : util::to_str(value));
}

std::string id_key(const util::Value& value)
{
    auto text = trimmed_text(value);
    // An upper-case UUID comes out lower-case and so matches its stored key; "tv-1" does not parse
    // and stays as it is.
    if (const auto id = util::Uuid::try_parse(text))
        return id->str();
    return text;
}

util::Value error_reply(const std::string& message)
{
    return util::Value{{"success", false}, {"error", message}};
}

util::Value code_reply(const char* code, const std::string& message)
{
    return util::Value{{"success", false}, {"error_code", code}, {"error", message}};
}

util::Value name_exists_reply(const std::string& what, const std::string& name)
{
    return code_reply("name_exists", what + " named \"" + name + "\" already exists");
}

} // namespace corvanta::ui
