#pragma once
// Whole-file text reading and writing for the catalogue tooling and the
// template loader. Free functions, any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta::web::i18n {

// The file's bytes; throws std::runtime_error when it cannot be read or is not
// well-formed UTF-8 (the message names the file).
std::string read_utf8_file(const std::filesystem::path& path);

// The same with "\r\n" and lone "\r" read as "\n".
std::string read_utf8_lines(const std::filesystem::path& path);

// Replaces the file with `text`; throws std::runtime_error on failure.
void write_text_file(const std::filesystem::path& path, std::string_view text);

} // namespace corvanta::web::i18n
