#pragma once
// Internal to the rules library: the readers that validate conditions and
// actions as parts of a larger record, adding their errors under `path`
// instead of throwing. Each answers whether `out` was set.
#include <optional>
#include <string>

#include "rules/actions.h"
#include "rules/conditions.h"
#include "rules/record_reader.h"

namespace corvanta::rules::detail {

bool read_condition(const util::Value& value, std::optional<Condition>& out, const std::string& path, Errors& errors);
bool read_condition_groups(const util::Value& value, ConditionGroups& out, const std::string& path, Errors& errors);
bool read_action(const util::Value& value, std::optional<Action>& out, const std::string& path, Errors& errors);

// Reads a list element by element with `read`; `out` is set only when every
// element was read.
template <class T, class Read>
bool read_list(const util::Value& value, std::vector<T>& out, const std::string& path, Errors& errors, const Read& read)
{
    if (!expect_list(value, path, errors))
        return false;
    std::vector<T> items;
    items.reserve(value.size());
    bool ok = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        std::optional<T> item;
        if (read(value[i], item, join_path(path, i), errors))
            items.push_back(std::move(*item));
        else
            ok = false;
    }
    if (ok)
        out = std::move(items);
    return ok;
}

// Reads one record of a tagged union: `read_fields(reader, fields)` reads the
// mapping into the record's Fields; the record is built when none failed.
template <class Record, class Variant, class ReadFields>
bool read_record(const util::Value& mapping, std::optional<Variant>& out, const std::string& path, Errors& errors,
    const ReadFields& read_fields)
{
    const std::size_t before = errors.size();
    typename Record::Fields fields;
    FieldReader reader(mapping, path, errors);
    read_fields(reader, fields);
    if (errors.size() != before)
        return false;
    out.emplace(std::in_place_type<Record>, std::move(fields));
    return true;
}

// Throws ValidationError(title, errors) when `errors` is not empty.
void throw_if_failed(const char* title, Errors& errors);

} // namespace corvanta::rules::detail
