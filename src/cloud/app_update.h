#pragma once
// The release feed of the maker's web site and the download of a release's
// installer.
//
// The release check reads the feed afresh on every call (the dashboard and
// about pages call it per render) and never fails: any problem gives the
// failure record. The update call downloads the installer into the data
// folder's "temp_installers" (unless a complete copy is there), removes older
// installers, and answers where the file is. Downloaded code is never run:
// this platform has no check of an installer's signature, so installing is
// left to the user. Update calls run one at a time. Logger "app".
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/value.h"
#include "web/pages/dashboard_page.h"

namespace corvanta::cloud {

using web::AppUpdateInfo;

// Refused arguments of the update call; what() is the reply's text.
class UpdateValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The download failed: transport, time-out, a status outside 200-299, a
// refused redirect or an unusable body.
class UpdateHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where releases come from and where installers go.
struct UpdateSite {
    std::string website_url;             // WEBSITE_URL, no trailing "/"
    std::string latest_release_url;      // LATEST_RELEASE_URL
    std::filesystem::path installers_dir; // BACKEND_PATH / "temp_installers"

    static UpdateSite current();
};

// "v1.2" → {1, 2}: white space trimmed, every leading lower-case "v" removed,
// split at ".", each piece a whole number (an empty piece is 0). Throws
// std::invalid_argument for a piece that is not one.
std::vector<std::int64_t> version_tuple(std::string_view text);

// Element by element; when one is the beginning of the other, the longer is newer.
bool version_newer(const std::vector<std::int64_t>& candidate, const std::vector<std::int64_t>& current);

// GET of the feed (5 s per network wait, no redirects).
AppUpdateInfo get_app_update_info(const UpdateSite& site = UpdateSite::current());

// The path of `filename` in the installers folder.
std::filesystem::path installer_path(std::string_view filename, const UpdateSite& site = UpdateSite::current());

// The last component of a file name given by a peer: "/" and "\" separate
// components and a drive prefix ("C:") is dropped. Empty for "." and "..".
std::string installer_file_name(std::string_view filename);

// Deletes every "*.exe" of the installers folder but `keep` (its last
// component), and every unfinished download ("*.part"). Nothing at all when
// that name is empty.
void cleanup_old_installers(std::string_view keep, const UpdateSite& site = UpdateSite::current());

// The installer at `url` (which must lie on the maker's web site) as a file in
// the installers folder: an existing non-empty file of that name is taken as
// complete; otherwise it is downloaded (120 s per network wait, redirects
// followed) to a temporary name and renamed once whole. Throws
// UpdateValueError, UpdateHttpError, and std::filesystem errors.
std::filesystem::path ensure_installer(
    std::string_view url, std::string_view filename, const UpdateSite& site = UpdateSite::current());

// The page's update call: {"success": true, "path", "message"} once the
// installer is in place, {"success": false, "error"} when it could not be
// fetched. File-system errors reach the caller.
util::Value run_app_update(std::string_view url, std::string_view filename, const UpdateSite& site = UpdateSite::current());

} // namespace corvanta::cloud
