#pragma once
// Serving files from a folder: the static files under "/static/" and the
// uploaded media under "/media/". Folders are never listed, nothing outside
// the folder is ever read, a client's cached copy is confirmed with 304.
//
// Free functions, no state; callable from any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace corvanta::web {

// The file below `root` that `relative` (a decoded URL path, "/" separated)
// names: empty and "." parts are skipped, ".." steps back. None when the name
// leaves the folder, holds a NUL byte, or resolves outside it through a
// symbolic link. The file itself need not exist.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view relative);

// Answers `request` with the file `relative` below `root`:
//  - a name that leaves the folder: 400 (plain error page);
//  - a missing file or a folder: 404 (plain error page);
//  - an If-Modified-Since no older than the file's time: 304, no body;
//  - else 200 with the bytes, Content-Type guessed from the name
//    ("application/octet-stream" when unknown), Last-Modified and, for a
//    compressed name ("x.js.gz"), Content-Encoding.
Response serve_file(const std::filesystem::path& root, std::string_view relative, const Request& request);

// The content type and encoding that a file name suggests ("a.css" → text/css;
// "a.js.gz" → text/javascript with "gzip"); none when the name is unknown.
struct GuessedType {
    std::optional<std::string> type;
    std::optional<std::string> encoding;
};
GuessedType guess_type(std::string_view filename);

// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT". The reader also takes the
// RFC 850 and asctime forms; none for anything else.
std::string http_date(std::chrono::system_clock::time_point when);
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

} // namespace corvanta::web
