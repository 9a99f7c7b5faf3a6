#include "web/i18n/makemessages.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "web/i18n/po_file.h"
#include "web/i18n/text_file.h"
#include "web/i18n/transjs.h"

namespace corvanta::web::i18n {

namespace fs = std::filesystem;

namespace {

std::string utc_creation_date()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &parts);
    return text;
}

std::vector<std::string> chosen_languages(const MakeMessagesOptions& options)
{
    if (!options.all)
        return options.locales;
    std::vector<std::string> languages;
    const fs::path dir = options.layout.root / options.layout.locale_dir;
    std::error_code error;
    if (fs::is_directory(dir, error))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_directory())
                languages.push_back(entry.path().filename().string());
    std::sort(languages.begin(), languages.end());
    return languages;
}

// The catalogue update proper: every chosen language's catalogue is rewritten.
void update_catalogues(const MakeMessagesOptions& options, const std::string& domain, std::ostream& out)
{
    if (options.locales.empty() && !options.all)
        throw UsageError("Name the languages to update with --locale, or pass --all.");
    const auto messages = collect_source_messages(options.layout, domain);
    const std::string date = options.creation_date ? options.creation_date() : utc_creation_date();
    const fs::path locale_dir = options.layout.root / options.layout.locale_dir;
    for (const auto& language : chosen_languages(options)) {
        out << "processing locale " << language << "\n";
        const fs::path folder = locale_dir / language / "LC_MESSAGES";
        const fs::path path = folder / (domain + ".po");
        PoFile old;
        std::error_code error;
        if (fs::exists(path, error))
            old = parse_po(read_utf8_lines(path));
        else
            fs::create_directories(folder);
        write_text_file(path, write_po(merge_po(old, messages, language, date, !options.no_obsolete)));
    }
}

} // namespace

std::vector<fs::path> existing_po_files(const fs::path& locale_dir, std::string_view domain)
{
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(locale_dir, error))
        return files;
    for (const auto& language : fs::directory_iterator(locale_dir)) {
        const fs::path candidate = language.path() / "LC_MESSAGES" / (std::string(domain) + ".po");
        if (fs::exists(candidate, error))
            files.push_back(candidate);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string fingerprint(std::string_view text)
{
    constexpr std::string_view PREFIX = "\"POT-Creation-Date:";
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(start, end - start);
        const auto last = line.rfind("\\n\"");
        if (line.rfind(PREFIX, 0) == 0 && last != std::string_view::npos && last >= PREFIX.size()) {
            // The match ends after the last \n" of the line, then takes an
            // optional \r and an optional line feed.
            std::size_t cut = start + last + 3;
            if (cut < text.size() && text[cut] == '\r')
                ++cut;
            if (cut < text.size() && text[cut] == '\n')
                ++cut;
            if (cut <= end) {
                // the match stopped inside the line: the rest of the line stays
                out.append(text.substr(cut, std::min(end + 1, text.size()) - cut));
                start = end + 1;
            } else {
                start = cut;
            }
            continue;
        }
        out.append(text.substr(start, std::min(end + 1, text.size()) - start));
        start = end + 1;
    }
    return out;
}

void run_makemessages(const MakeMessagesOptions& options, std::ostream& out)
{
    const SourceLayout& layout = options.layout;
    const fs::path js_strings = layout.root / layout.js_strings;
    const std::size_t synced = write_js_strings_file(layout.absolute(layout.template_dirs), js_strings);
    out << "Synced " << synced << " transjs string(s) to " << layout.js_strings.generic_string() << "\n";

    const std::string domain = options.domain.empty() ? std::string(DEFAULT_DOMAIN) : options.domain;

    std::vector<std::pair<fs::path, std::string>> snapshot;
    for (const auto& path : existing_po_files(layout.root / layout.locale_dir, domain))
        snapshot.emplace_back(path, read_utf8_lines(path));

    update_catalogues(options, domain, out);

    std::size_t restored = 0;
    for (const auto& [path, old_text] : snapshot) {
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            continue;
        const std::string new_text = read_utf8_lines(path);
        if (new_text != old_text && fingerprint(new_text) == fingerprint(old_text)) {
            write_text_file(path, old_text);
            ++restored;
        }
    }
    if (restored > 0)
        out << "Restored " << restored << " unchanged .po file(s) (POT-Creation-Date only)\n";
}

} // namespace corvanta::web::i18n
