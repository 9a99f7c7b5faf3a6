#pragma once
// Finding the message ids of the sources, for the catalogue tool and the
// catalogue checks:
//   - C++ code: N_("...") (util/message_id.h), adjacent literals joined; the
//     page-script message-id file js_strings.inc is read the same way;
//   - page templates: {% trans "..." %} and {% transjs "..." %};
//   - page scripts (*.js): gettext("...") and gettext('...').
// Free functions, any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "web/i18n/po_file.h"

namespace corvanta::web::i18n {

struct FoundMessage {
    std::string id;
    std::size_t line = 0;
};

std::vector<FoundMessage> extract_code_messages(std::string_view cpp_source);
// Only {% trans %}: the transjs ids reach the catalogues through js_strings.inc.
std::vector<FoundMessage> extract_trans_messages(std::string_view template_text);
// {% trans %} and {% transjs %}, in template order.
std::vector<FoundMessage> extract_template_messages(std::string_view template_text);
std::vector<FoundMessage> extract_script_messages(std::string_view js_source);

// Where the sources lie, relative to `root` (the checkout).
struct SourceLayout {
    std::filesystem::path root;
    std::vector<std::filesystem::path> code_dirs{"src"};
    std::vector<std::filesystem::path> template_dirs{"src/web/templates"};
    std::vector<std::filesystem::path> script_dirs{"src/web/static"};
    std::filesystem::path locale_dir{"src/web/locale"};
    std::filesystem::path js_strings{"src/web/i18n/js_strings.inc"};

    std::vector<std::filesystem::path> absolute(const std::vector<std::filesystem::path>& dirs) const;
};

// The catalogue sources of a domain, in file order (paths sorted), first use
// first; references are "path:line" relative to the root. Domain "djangojs"
// reads the page scripts; every other domain reads the code (js_strings.inc
// included) and the {% trans %} tags of the templates.
std::vector<SourceMessage> collect_source_messages(const SourceLayout& layout, std::string_view domain);

// Every id the running program can ask a catalogue for: code, every template
// tag (trans and transjs) and page scripts, whatever the domain.
std::vector<SourceMessage> collect_all_used_messages(const SourceLayout& layout);

} // namespace corvanta::web::i18n
