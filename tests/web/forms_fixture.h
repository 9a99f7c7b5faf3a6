#pragma once
// Shared pieces of the web tests: a migrated database, translators from the
// catalogues built beside the test binary, and posted data from a table.
#include <initializer_list>
#include <string>
#include <utility>

#include "data/app_settings.h"
#include "data/data_fixture.h"
#include "web/forms/form_data.h"
#include "web/i18n/translator.h"

namespace corvanta::testing {

inline web::i18n::Translator translator_for(std::string_view language)
{
    return web::i18n::shipped_catalogues().translator(language);
}

inline web::forms::PostedData posted(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    web::forms::PostedData data;
    for (const auto& [name, value] : fields)
        data.add(name, value);
    return data;
}

// The stored settings with the given change applied and saved.
template <class Change>
void change_settings(Change change)
{
    auto settings = data::AppSettings::load();
    change(settings);
    settings.save();
}

} // namespace corvanta::testing
