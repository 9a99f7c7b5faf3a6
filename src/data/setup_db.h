#pragma once
// The start-up database command: brings the database and the shipped sounds
// and pictures into the state the rest of the program expects, once per
// process, on the main thread, before logging is configured and before any
// other thread starts.
//
//   first start (nothing at the database path): create the file, migrate, store
//       the hand-off language, seed the shipped media, store the shipped revision;
//   later start: migrate when something is pending, then refresh the shipped
//       media when the program ships a newer asset revision than the stored one.
//
// When the command has finished, its connection is closed and the database
// file holds every change on its own (the write-ahead log is folded in), so a
// copy of the file taken while the program runs is a complete database.
//
// Its lines go to a line writer (the console by default), never to a logger.
// The media work is not done here: the media library hands it in as hooks
// (media/startup_database.h wires the real ones).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvanta::data {

// Writes one finished line.
using LineWriter = std::function<void(std::string_view)>;

// The language used whenever the hand-off file gives no valid code.
inline constexpr const char* DEFAULT_LANGUAGE = "en";

// BACKEND_PATH()/"language_init.txt": the first UI language, placed there by
// the installer as "LANGUAGE=<code>".
std::filesystem::path language_init_path();

// The language the hand-off file asks for; DEFAULT_LANGUAGE when the file is
// missing, unreadable or holds anything but exactly "LANGUAGE=<code>" (after
// trimming white space) with a code of LANGUAGE_CHOICES. Content that is not
// valid UTF-8 throws std::runtime_error. Reads only; deletes nothing.
std::string read_initial_language(const std::filesystem::path& path);

// What the command asks of the media library.
struct SetupDbHooks {
    // The first-start seeding of the shipped sounds, then pictures, each
    // reporting through the writer. Either may be empty (nothing seeded).
    std::function<void(const LineWriter&)> seed_audio_files;
    std::function<void(const LineWriter&)> seed_image_files;
    // The refresh of both shipped folders that also stores the shipped
    // revision, in one transaction.
    std::function<void(const LineWriter&)> refresh_assets;
    // The revision of the shipped asset set.
    std::int64_t shipped_assets_revision = 0;
};

struct SetupDbOptions {
    // Where the lines go; empty: util::console_line, with the migrate lines
    // and the final success line in the command styles (ANSI) when stdout is
    // a terminal.
    LineWriter out;
    // The hand-off file; empty: language_init_path().
    std::filesystem::path language_init;
};

// Runs the command on the calling thread's connection (data::database_path()).
// Catches nothing: an error ends the command at the failing step.
void setup_db(const SetupDbHooks& hooks, const SetupDbOptions& options = {});

} // namespace corvanta::data
