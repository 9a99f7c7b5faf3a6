/*
 * Maps a URL path to a file below a root folder and answers with it, using helpers for content
 * types and HTTP dates. In serve_file, safe_join settles the path, stat sorts out what is not a
 * regular file, and a date check may end the request with 304 before the file is opened. The
 * file's bytes are not read here: the response carries the open handle and the size that stat
 * gave. The Last-Modified text written by http_date is what parse_http_date reads when a client
 * sends it back.
 */
#include "web/file_serving.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <span>
#include <vector>

#include "web/error_pages.h"

namespace fs = std::filesystem;

namespace corvanta::web {

namespace {

struct TypeEntry {
    std::string_view extension;
    std::string_view type;
};

// Extensions must be written in lower case, because look_up folds only the file name's side.
constexpr TypeEntry TYPES[] = {
    {".aac", "audio/aac"},
    {".bmp", "image/bmp"},
    {".css", "text/css"},
    {".flac", "audio/flac"},
    {".gif", "image/gif"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript"},
    {".json", "application/json"},
    {".m4a", "audio/mp4"},
    {".map", "application/json"},
    {".mjs", "text/javascript"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
    {".wav", "audio/x-wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml"},
    {".zip", "application/zip"},
};

// Matched with exact case: ".Z" means compress, while ".z" and ".GZ" match nothing.
constexpr TypeEntry ENCODINGS[] = {
    {".br", "br"},
    {".bz2", "bzip2"},
    {".gz", "gzip"},
    {".xz", "xz"},
    {".Z", "compress"},
};

// DAYS is indexed by tm_wday, where 0 is Sunday, and MONTHS by tm_mon, where 0 is January. Fixed
// English names keep the dates independent of the locale.
constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string lower(std::string_view text)
{
    std::string out(text);
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The extension of the last component, dot included ("" when none).
std::string_view extension_of(std::string_view name)
{
    const auto slash = name.rfind('/');
    const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".css" gives "", while "a.css" gives
    // ".css".
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return base.substr(dot);
}

// The returned view points into the table's string literals, so it outlives the call.
std::optional<std::string_view> look_up(std::span<const TypeEntry> table, std::string_view extension, bool fold)
{
    for (const TypeEntry& entry : table)
        if (entry.extension == extension || (fold && entry.extension == lower(extension)))
            return entry.type;
    return std::nullopt;
}

// Compares whole components, so "/srv/media2" is not within "/srv/media", which a text prefix test
// would accept. The root itself counts as within.
bool is_within(const fs::path& path, const fs::path& root)
{
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

int month_index(std::string_view name)
{
    for (int i = 0; i < 12; ++i)
        if (name == MONTHS[i])
            return i;
    return -1;
}

// Reads "HH:MM:SS" into `tm`.
bool read_clock(std::string_view text, std::tm& tm)
{
    // sscanf needs a terminated string, hence the copy. The upper limits of the three numbers are
    // tested by parse_http_date.
    return text.size() == 8 && std::sscanf(std::string(text).c_str(), "%2d:%2d:%2d", &tm.tm_hour, &tm.tm_min, &tm.tm_sec) == 3;
}

// Runs of blanks separate words, so the padded "Nov  6" gives "Nov" and "6". The views point into
// `text`, which must outlive them.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        const auto end = std::min(text.find(' ', pos), text.size());
        if (end > pos)
            out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// Takes one to four digits and no sign, so the result cannot overflow. On failure `value` may
// already have been changed.
bool read_int(std::string_view text, int& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::optional<fs::path> safe_join(const fs::path& root, std::string_view relative)
{
    // The C calls that open the file stop at a NUL and would see a shorter name than the one
    // checked here.
    if (relative.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    // The bound is inclusive so that the empty part after a final "/" is visited too. "a/../b"
    // pushes "a", pops it and leaves "b"; "../b" finds nothing to pop and is refused.
    while (pos <= relative.size()) {
        const auto end = std::min(relative.find('/', pos), relative.size());
        const auto part = relative.substr(pos, end - pos);
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    fs::path full = root;
    // A part holds no "/", so it cannot be absolute and replace the root in the append. A leading
    // "/" in `relative` gave only an empty part, which was skipped.
    for (const auto part : parts)
        full /= fs::path(std::string(part));
    std::error_code error;
    // The ".." handling above sees only text; resolving both paths catches symbolic links that
    // lead out. The weak form accepts a path whose last components do not exist.
    const auto real_root = fs::weakly_canonical(root, error);
    const auto real_full = fs::weakly_canonical(full, error);
    if (error || !is_within(real_full, real_root))
        return std::nullopt;
    // The unresolved path is returned, so the type is later guessed from the requested name, not
    // from a link's target.
    return full;
}

Response serve_file(const fs::path& root, std::string_view relative, const Request& request)
{
    const auto path = safe_join(root, relative);
    if (!path)
        return error_page(400);
    struct stat info {};
    // stat follows links. Requiring a regular file also keeps fopen away from folders and from
    // pipes, where opening could block.
    if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return error_page(404);
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtime);
    if (const auto since = request.headers.get("If-Modified-Since")) {
        const auto cached = parse_http_date(*since);
        // Both times are whole seconds, so a client that returns our Last-Modified unchanged gets
        // 304. An unreadable date is ignored and the file is sent.
        if (cached && modified <= *cached)
            return Response::empty(304);
    }
    // A shared_ptr runs its deleter even for a null pointer, so the deleter must test for a failed
    // fopen.
    std::shared_ptr<std::FILE> file(std::fopen(path->c_str(), "rb"), [](std::FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!file)
        return error_page(404);
    Response response;
    const auto guessed = guess_type(path->filename().string());
    response.headers.set("Content-Type", guessed.type.value_or("application/octet-stream"));
    response.headers.set("Last-Modified", http_date(modified));
    if (guessed.encoding)
        response.headers.set("Content-Encoding", *guessed.encoding);
    response.file = FileBody{std::move(file), static_cast<std::uint64_t>(info.st_size)};
    return response;
}

GuessedType guess_type(std::string_view filename)
{
    GuessedType guessed;
    auto extension = extension_of(filename);
    // The encoding comes off first: "a.js.gz" gives gzip, is cut to "a.js" and then finds
    // text/javascript. "a.gz" is cut to "a", which leaves the type unset.
    if (const auto encoding = look_up(ENCODINGS, extension, false)) {
        guessed.encoding = std::string(*encoding);
        filename.remove_suffix(extension.size());
        extension = extension_of(filename);
    }
    if (const auto type = look_up(TYPES, extension, true))
        guessed.type = std::string(*type);
    return guessed;
}

std::string http_date(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    // With a four-digit year the text takes 29 characters and a terminator.
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday], tm.tm_mday,
        MONTHS[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text.data();
}

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text)
{
    // The word count tells the three forms apart: six for IMF-fixdate, four for RFC 850, five for
    // asctime. The weekday name is not checked against the date.
    const auto w = words(text);
    std::tm tm{};
    int day = 0;
    int year = 0;
    bool ok = false;
    if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && w[5] == "GMT") {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        tm.tm_mon = month_index(w[2]);
        ok = read_int(w[1], day) && read_int(w[3], year) && w[3].size() == 4 && read_clock(w[4], tm);
    } else if (w.size() == 4 && w[0].back() == ',' && w[3] == "GMT" && w[1].size() == 9) {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years within 50 years of now
        tm.tm_mon = month_index(w[1].substr(3, 3));
        // The length of 9 tested above makes these positions valid: "06-Nov-94" has its day at 0,
        // month at 3 and year at 7.
        ok = w[1][2] == '-' && w[1][6] == '-' && read_int(w[1].substr(0, 2), day)
            && read_int(w[1].substr(7, 2), year) && read_clock(w[2], tm);
        if (ok) {
            const std::time_t now = std::time(nullptr);
            std::tm current{};
            ::gmtime_r(&now, &current);
            // In 2024, 94 first becomes 2094, which is 70 years ahead and so turns into 1994; 30
            // becomes 2030 and stays.
            const int century = (current.tm_year + 1900) / 100 * 100;
            year += century;
            if (year - (current.tm_year + 1900) > 50)
                year -= 100;
        }
    } else if (w.size() == 5) {
        // asctime: "Sun Nov  6 08:49:37 1994"
        tm.tm_mon = month_index(w[1]);
        ok = read_int(w[2], day) && read_clock(w[3], tm) && read_int(w[4], year) && w[4].size() == 4;
    }
    // A second of 60 is let through for leap seconds. A tm_mon of -1 means an unknown month name.
    if (!ok || tm.tm_mon < 0 || day < 1 || day > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_mday = day;
    tm.tm_year = year - 1900;
    // timegm reads the fields as UTC; mktime would apply the local time zone.
    return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

} // namespace corvanta::web
