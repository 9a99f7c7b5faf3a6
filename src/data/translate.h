#pragma once
// How record code asks for its texts in the active language: the caller (a web
// request, a console command) passes a Translate; an empty one keeps the English
// message ids as they are.
#include <functional>
#include <string>
#include <string_view>

namespace corvanta::data {

// Turns an English message id into the active language (identity when empty).
using Translate = std::function<std::string(std::string_view)>;

// `id` in the language of `translate`; `id` itself when `translate` is empty.
inline std::string translate_text(const Translate& translate, std::string_view id)
{
    return translate ? translate(id) : std::string(id);
}

} // namespace corvanta::data
