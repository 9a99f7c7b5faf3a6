// corvanta_makemessages: brings the translation catalogues of the web pages in
// step with the sources (web/i18n/makemessages.h). Run from the checkout:
//   corvanta_makemessages --all                 every language folder
//   corvanta_makemessages -l de -l fr           these languages (made when missing)
// Options: -d/--domain NAME (default "django"), --no-obsolete, --root DIR (the
// checkout, default the current folder). Exit status 0 on success, 1 on a
// failure, 2 on a usage error.
#include <cstring>
#include <iostream>
#include <string>

#include "web/i18n/makemessages.h"

namespace {

int usage(const std::string& message)
{
    std::cerr << "corvanta_makemessages: " << message << "\n"
              << "usage: corvanta_makemessages (--all | -l LANG ...) [-d DOMAIN] [--no-obsolete] [--root DIR]\n";
    return 2;
}

// "de,fr" gives two languages.
void add_locales(std::vector<std::string>& locales, const std::string& value)
{
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        if (end > start)
            locales.push_back(value.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    using corvanta::web::i18n::MakeMessagesOptions;
    MakeMessagesOptions options;
    options.layout.root = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-a" || arg == "--all") {
            options.all = true;
        } else if (arg == "--no-obsolete") {
            options.no_obsolete = true;
        } else if (arg == "-l" || arg == "--locale" || arg == "-d" || arg == "--domain" || arg == "--root") {
            const char* given = value();
            if (!given)
                return usage(arg + " needs a value");
            if (arg == "-l" || arg == "--locale")
                add_locales(options.locales, given);
            else if (arg == "--root")
                options.layout.root = given;
            else
                options.domain = given;
        } else {
            return usage("unknown argument " + arg);
        }
    }
    try {
        corvanta::web::i18n::run_makemessages(options, std::cout);
    } catch (const corvanta::web::i18n::UsageError& error) {
        std::cout.flush();
        return usage(error.what());
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "corvanta_makemessages: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
