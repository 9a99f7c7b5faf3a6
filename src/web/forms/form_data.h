#pragma once
// The values a form works with.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvanta::web::forms {

// Posted form fields in the order they came, a name possibly more than once
// (the web layer decodes the body into this).
class PostedData {
public:
    PostedData() = default;
    PostedData(std::vector<std::pair<std::string, std::string>> fields);

    void add(std::string name, std::string value);
    // The last value posted under `name`.
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// A field's value: nothing, a check box's state or text.
using FormValue = std::variant<std::monostate, bool, std::string>;

// The text of a value ("" for nothing, "True"/"False" for a state).
std::string value_text(const FormValue& value);
bool value_bool(const FormValue& value);

} // namespace corvanta::web::forms
