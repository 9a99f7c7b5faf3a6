/*
 * Builds the JavaScript that gives a page one function per entry of the method table, each posting
 * its name and arguments as JSON.
 */
#include "ui/page_script.h"

#include "ui/page_methods.h"
#include "util/json_text.h"

namespace corvanta::ui {

std::string page_api_script()
{
    util::Value names = util::Value::array();
    for (const auto& method : page_methods())
        names.push_back(std::string(method.name));
    // Without the bridge function hub.post the script returns early and defines no api.
    return "(() => {\n"
           "  const hub = window.hub;\n"
           "  if (!hub || typeof hub.post !== 'function') return;\n"
           "  const api = {};\n"
           "  for (const method of "
        + util::dump_json(names, {.compact = true})
        + ") {\n"
          "    api[method] = (...args) =>\n"
          "      hub.post(JSON.stringify({ method, args })).then((reply) => JSON.parse(reply));\n"
          "  }\n"
          "  hub.api = Object.freeze(api);\n"
          "})();\n";
}

} // namespace corvanta::ui
