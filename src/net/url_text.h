#pragma once
// Absolute URLs given as text (a site's base address, a file address taken from
// a document, the Location of a redirect), turned into request addresses.
//
// Only http and https are accepted; the authority must be host[:port] as
// make_url() takes it (no user part). The path and query are kept as given,
// except that bytes outside printable ASCII are percent-encoded; a fragment is
// dropped. Errors are std::invalid_argument whose text never repeats the URL.
#include <string_view>

#include "net/url.h"

namespace corvanta::net {

// "scheme://authority[/path][?query][#fragment]" → Url. An empty path is "/".
Url parse_url(std::string_view text);

// The address a redirect's Location names, relative to the request's `base`:
// an absolute URL, a scheme-relative "//authority/path", an absolute path or
// a path relative to the base's folder (query of the base dropped).
Url resolve_location(const Url& base, std::string_view location);

// Whether two addresses share scheme, host and port.
bool same_origin(const Url& a, const Url& b);

} // namespace corvanta::net
