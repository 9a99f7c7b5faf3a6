/*
 * Builds a small HTML page for an HTTP status, taking its texts from a fixed table or, for a
 * status not listed there, from the number itself.
 */
#include "web/error_pages.h"

#include <string>

namespace corvanta::web {

namespace {

struct PageText {
    int status;
    const char* title;
    const char* heading;
    const char* message; // empty when the heading says all
};

// Keep each status unique: the search does not stop at a match, so a later duplicate would win.
constexpr PageText PAGES[] = {
    {400, "Bad Request (400)", "Bad Request (400)", ""},
    {403, "403 Forbidden", "403 Forbidden", ""},
    {404, "Not Found", "Not Found", "The requested resource was not found on this server."},
    {405, "Method Not Allowed (405)", "Method Not Allowed (405)", ""},
    {500, "Server Error (500)", "Server Error (500)", ""},
    {501, "Not Implemented (501)", "Not Implemented (501)", ""},
};

} // namespace

Response error_page(int status)
{
    // Defaults for an unlisted status: 418 gives "Error (418)" as title and heading, with no
    // message paragraph.
    std::string title = "Error (" + std::to_string(status) + ")";
    std::string heading = title;
    std::string message;
    for (const PageText& page : PAGES) {
        if (page.status == status) {
            title = page.title;
            heading = page.heading;
            message = page.message;
        }
    }
    // The texts go in unescaped, so they must stay limited to table entries and numbers.
    std::string body = "<!doctype html>\n<html lang=\"en\">\n<head>\n  <title>" + title
        + "</title>\n</head>\n<body>\n  <h1>" + heading + "</h1>";
    if (!message.empty())
        body += "<p>" + message + "</p>";
    body += "\n</body>\n</html>\n";
    return Response::html(status, std::move(body));
}

} // namespace corvanta::web
