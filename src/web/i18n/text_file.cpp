/*
 * Reads and writes whole text files in binary mode, so line ends pass through unchanged unless
 * read_utf8_lines converts them. Detected failures are thrown as exceptions that name the path.
 */
#include "web/i18n/text_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/unicode.h"

namespace corvanta::web::i18n {

std::string read_utf8_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file sets the failbit of bytes, not of in, so it passes this test and yields an
    // empty string.
    if (in.bad())
        throw std::runtime_error("cannot read " + path.string());
    std::string text = std::move(bytes).str();
    try {
        util::check_utf8(text);
    } catch (const std::exception& error) {
        throw std::runtime_error(path.string() + ": " + error.what());
    }
    return text;
}

std::string read_utf8_lines(const std::filesystem::path& path)
{
    const std::string text = read_utf8_file(path);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the second half of "\r\n", so the pair gives one line feed instead of two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void write_text_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a failed last write, as on a full disk, shows only in the
    // test after it.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace corvanta::web::i18n
