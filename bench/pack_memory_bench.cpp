// The program's resident memory while rules packs come in and go out,
// watched from outside: the real `corvanta` started headless in a data folder
// of its own, its VmRSS sampled every 5 ms while a client
//   - downloads the pack of a rule that plays four 50 MiB sounds (the
//     sounds come in by a pack first, outside the measurement),
//   - uploads a valid pack of about 500 MiB (three sounds of 124 MiB),
//   - uploads 500 MiB of zeros,
//   - uploads about 500 MiB of junk sealed with the pack key,
// and the peak rise above the idle program printed for each, with the
// answer's status line. Goal: at most 64 MiB above idle for any of them.
// Printed, not asserted. The packs are made beforehand by this program's own
// export, in files of a temporary folder (several GiB of disk).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/app_info.h"
#include "data/database.h"
#include "data/media_records.h"
#include "data/media_storage.h"
#include "data/rule_record.h"
#include "data/schema.h"
#include "resident_memory.h"
#include "util/fernet.h"
#include "util/unique_fd.h"
#include "views/pack_temp.h"
#include "views/rules_pack.h"

namespace {

using namespace corvanta;
using namespace corvanta::bench;

constexpr std::uint64_t MIB = 1u << 20;

// Bytes Deflate cannot shrink, as real sounds.
std::string random_bytes(std::uint64_t size, std::mt19937_64& random)
{
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// Writes to `path` the pack of one rule that plays `count` sounds of `size`
// bytes each, made by the export from a database of its own below `folder`.
void write_sound_pack(const std::filesystem::path& folder, const std::filesystem::path& path, int count,
    std::uint64_t size, std::mt19937_64& random)
{
    data::close_connection();
    std::filesystem::create_directories(folder);
    data::set_database_path(folder / "db.sqlite3");
    data::set_media_root(folder / "media");
    data::schema::migrate();
    util::Value ids = util::Value::array();
    for (int i = 0; i < count; ++i) {
        data::AudioFile sound;
        sound.name = "Sound " + std::to_string(i);
        sound.store_file(random_bytes(size, random), "sound.wav");
        sound.save();
        ids.push_back(sound.id);
    }
    data::Rule rule;
    rule.name = "Plays " + std::to_string(count) + " sounds";
    rule.events = util::Value::array({{{"type", "time"}}});
    rule.actions = util::Value::array({{{"type", "audio"}, {"file_ids", ids}, {"playback_mode", "all"}}});
    rule.save();
    const util::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    views::write_pack(views::fd_sink(out.get()));
    data::close_connection();
    std::filesystem::remove_all(folder);
}

// Writes to `path` a pack sealed with the pack key whose content is `size`
// bytes of junk.
void write_sealed_junk(const std::filesystem::path& path, std::uint64_t size, std::mt19937_64& random)
{
    const util::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const auto write = views::fd_sink(out.get());
    write(views::PACK_MAGIC);
    std::uint64_t left = size;
    util::Fernet(core::RULES_PACK_KEY())
        .encrypt_stream(
            [&](char* bytes, std::size_t count) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left) / 8 * 8);
                for (std::size_t i = 0; i < n; i += 8) {
                    const auto word = random();
                    std::memcpy(bytes + i, &word, 8);
                }
                left -= n;
                return n;
            },
            write);
}

struct Program : WatchedHub {
    std::filesystem::path files; // the packs, made once
    std::filesystem::path export_source, valid, sealed_junk;

    Program()
        : WatchedHub("pack-bench")
    {
        files = home / "packs";
        std::filesystem::create_directories(files);
        export_source = files / "four_sounds.twpack";
        valid = files / "valid.twpack";
        sealed_junk = files / "sealed_junk.twpack";
        std::mt19937_64 random(7);
        write_sound_pack(files / "source", export_source, 4, 50 * MIB, random);
        write_sound_pack(files / "source", valid, 3, 124 * MIB, random);
        write_sealed_junk(sealed_junk, 372 * MIB, random);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // Uploads `size` bytes that `feed` sends as the pack; the status line.
    std::string upload(std::uint64_t size, const std::function<bool(int fd)>& feed)
    {
        const std::string boundary = "----bench";
        const std::string opening = "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"pack\"; filename=\"rules.twpack\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n";
        const std::string closing = "\r\n--" + boundary + "--\r\n";
        const std::string head = "POST /rules/import_pack HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host()
            + "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nCookie: csrftoken=" + token
            + "\r\nX-CSRFToken: " + token + "\r\nContent-Length: "
            + std::to_string(opening.size() + size + closing.size()) + "\r\n\r\n";
        const int fd = connect_to(port);
        if (send_all(fd, head) && send_all(fd, opening) && feed(fd))
            send_all(fd, closing);
        const std::string answer = read_answer(fd);
        ::close(fd);
        return answer.substr(0, answer.find("\r\n"));
    }

    std::string upload_file(const std::filesystem::path& path)
    {
        return upload(std::filesystem::file_size(path), [&path](int fd) {
            const util::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            std::vector<char> slice(MIB);
            for (;;) {
                const auto n = ::read(in.get(), slice.data(), slice.size());
                if (n <= 0)
                    return n == 0;
                if (!send_all(fd, std::string_view(slice.data(), static_cast<std::size_t>(n))))
                    return false;
            }
        });
    }

    // Downloads the pack of all rules; its status line and size.
    std::string download()
    {
        const int fd = connect_to(port);
        send_all(fd, "GET /rules/export_pack HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
        std::string head;
        std::uint64_t bytes = 0;
        receive_all(fd, [&](std::string_view slice) {
            if (head.size() < 256)
                head.append(slice.substr(0, 256));
            bytes += slice.size();
        });
        ::close(fd);
        return head.substr(0, head.find("\r\n")) + ", " + std::to_string(bytes / MIB) + " MiB";
    }
};


void BM_ExportFourSounds200MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    p.upload_file(p.export_source);
    report_memory(state, p.hub->pid(), [&] { return p.download(); });
}

void BM_ImportValid500MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] { return p.upload_file(p.valid); });
}

void BM_ImportZeros500MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] {
        return p.upload(500 * MIB, [](int fd) {
            const std::string zeros(MIB, '\0');
            for (int i = 0; i < 500; ++i)
                if (!send_all(fd, zeros))
                    return false;
            return true;
        });
    });
}

void BM_ImportSealedJunk500MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] { return p.upload_file(p.sealed_junk); });
}

BENCHMARK(BM_ExportFourSounds200MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportValid500MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportZeros500MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportSealedJunk500MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // This program's own pack files go below a data folder of its own.
    std::string pattern = "/tmp/corvanta-pack-bench-home-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(pattern.data());
    ::setenv("HOME", home.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_program<Program>();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
