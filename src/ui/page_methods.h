#pragma once
// The page contract: every method that page script may call on the page API,
// with its parameters and their defaults, in declaration order within each
// group. Nothing outside this table is reachable from a page.
//
// Page script passes arguments by position; trailing parameters with a
// default may be left out. The table is built once and is read-only after.
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "util/value.h"

namespace corvanta::ui {

class PageApi;
using util::Value;

// One value per parameter, defaults filled in.
using Arguments = std::vector<Value>;

struct PageParam {
    // A parameter the page must pass.
    PageParam(std::string_view param_name)
        : name(param_name)
    {
    }
    // A parameter the page may leave out.
    PageParam(std::string_view param_name, Value default_to)
        : name(param_name)
        , required(false)
        , default_value(std::move(default_to))
    {
    }

    std::string_view name;
    bool required = true;
    Value default_value; // when not required
};

struct PageMethod {
    std::string_view group;
    std::string_view name;
    std::vector<PageParam> params;
    Value (*run)(PageApi& api, const Arguments& arguments);
};

// A page call that names no method of the table or does not fit its
// parameters; the message is what the page's failed call carries.
class PageCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole contract, grouped as the pages use it.
const std::vector<PageMethod>& page_methods();

// The method called `name`, or null.
const PageMethod* find_page_method(std::string_view name);

// The arguments for `method` from what the page passed: the given ones by
// position, then the defaults of the parameters left out. Throws
// PageCallError for too many arguments or a missing one without a default.
Arguments bind_arguments(const PageMethod& method, const std::vector<Value>& given);

} // namespace corvanta::ui
