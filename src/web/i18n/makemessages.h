#pragma once
// The catalogue tool: brings the PO catalogues of the web pages in step with
// the message ids of the sources. Run by hand by whoever maintains the
// translations (tools/makemessages_main.cpp); the running hub never calls it.
//
// One run:
//   1. rewrites the page-script message-id file js_strings.inc from the
//      {% transjs %} tags of the templates and reports "Synced N transjs
//      string(s) to <file>";
//   2. keeps the text of every existing catalogue of the domain;
//   3. merges the ids of the sources into the catalogues of the chosen languages
//      (new ids untranslated, ids no source uses any more kept as obsolete
//      entries), stamping each with the run's POT-Creation-Date;
//   4. puts back the kept text of every catalogue whose only change is that
//      date line, and reports "Restored N unchanged .po file(s) (POT-Creation-Date only)".
// Errors are not caught: what was done before one stays done.
#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "web/i18n/message_extract.h"

namespace corvanta::web::i18n {

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MakeMessagesOptions {
    SourceLayout layout;
    std::vector<std::string> locales; // languages to update (their catalogues are made when missing)
    bool all = false;                 // every language folder of the locale folder
    std::string domain;               // empty: "django"
    bool no_obsolete = false;         // drop ids that no source uses
    // The creation date written into the catalogues; default: now, in UTC.
    std::function<std::string()> creation_date;
};

void run_makemessages(const MakeMessagesOptions& options, std::ostream& out);

// The catalogue files of a domain: <locale dir>/<language>/LC_MESSAGES/<domain>.po,
// by language folder name.
std::vector<std::filesystem::path> existing_po_files(const std::filesystem::path& locale_dir, std::string_view domain);

// The text without its POT-Creation-Date lines: each line that begins with
// "POT-Creation-Date: (quote included) through the last \n" on it, with the
// line end after it.
std::string fingerprint(std::string_view text);

} // namespace corvanta::web::i18n
