// The program's resident memory while large uploads come in, watched from
// outside: the real `corvanta` started headless in a data folder of its own,
// its VmRSS sampled every 5 ms while a client streams
//   - one 512 MiB upload of a sound (a 48 kHz wave, stored as it is),
//   - one 300 MiB file the content check refuses,
//   - three 130 MiB uploads without a forgery token, one after the other,
//   - one 256 MiB chunked body,
// and the peak rise above the idle program printed for each. Goal: at most
// 64 MiB above idle for any of them. Printed, not asserted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "resident_memory.h"

namespace {

using namespace corvanta;
using namespace corvanta::bench;
using namespace std::chrono_literals;

// Streams `size` bytes of zeros, a slice at a time (in chunks when asked).
bool send_filler(int fd, std::uint64_t size, bool chunked)
{
    const std::string slice(1u << 20, '\0');
    for (std::uint64_t sent = 0; sent < size;) {
        const auto n = std::min<std::uint64_t>(slice.size(), size - sent);
        std::string_view piece(slice.data(), static_cast<std::size_t>(n));
        if (chunked) {
            char line[32];
            std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(n));
            if (!send_all(fd, line) || !send_all(fd, piece) || !send_all(fd, "\r\n"))
                return false;
        } else if (!send_all(fd, piece)) {
            return false;
        }
        sent += n;
    }
    return !chunked || send_all(fd, "0\r\n\r\n");
}

std::string wave_header(std::uint32_t data_bytes)
{
    const auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
    };
    const auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    return "RIFF" + u32(36 + data_bytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(48000) + u32(96000)
        + u16(2) + u16(16) + "data" + u32(data_bytes);
}

struct Program : WatchedHub {
    Program()
        : WatchedHub("upload-bench")
    {
    }

    // One upload of `size` bytes of `prefix` then filler; the status line.
    std::string upload(std::uint64_t size, const std::string& prefix, const std::string& filename, bool with_token,
        bool chunked = false)
    {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string boundary = "----bench";
        const std::string opening = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
            + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + prefix;
        const std::string closing = "\r\n--" + boundary + "--\r\n";
        const std::uint64_t body = opening.size() + (size - prefix.size()) + closing.size();
        std::string head = "POST /audio_files HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
            + "\r\nAccept: application/json\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n";
        if (with_token)
            head += "Cookie: csrftoken=" + token + "\r\nX-CSRFToken: " + token + "\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(body) + "\r\n\r\n";
        const int fd = connect_to(port);
        bool sent = send_all(fd, head);
        if (chunked) {
            char line[32];
            std::snprintf(line, sizeof line, "%zx\r\n", opening.size());
            sent = sent && send_all(fd, line) && send_all(fd, opening) && send_all(fd, "\r\n")
                && send_filler(fd, size - prefix.size(), true);
        } else {
            sent = sent && send_all(fd, opening) && send_filler(fd, size - prefix.size(), false) && send_all(fd, closing);
        }
        const std::string answer = read_answer(fd);
        ::close(fd);
        return answer.substr(0, answer.find("\r\n"));
    }
};


void BM_StoredSound512MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    // The whole body within the route's 512 MiB: the file a little less.
    constexpr std::uint32_t size = (512u << 20) - 4096;
    report_memory(state, p.hub->pid(), [&] { return p.upload(size, wave_header(size - 44), "big.wav", true); });
}

void BM_RefusedFile300MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] { return p.upload(300u << 20, "not a sound", "big.wav", true); });
}

void BM_ThreeUploadsWithoutToken130MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] {
        std::string status;
        for (int i = 0; i < 3; ++i)
            status = p.upload(130u << 20, "x", "a.wav", false);
        return status;
    });
}

void BM_ChunkedBody256MiB(benchmark::State& state)
{
    auto& p = program<Program>();
    report_memory(state, p.hub->pid(), [&] { return p.upload(256u << 20, "x", "a.wav", true, true); });
}

BENCHMARK(BM_StoredSound512MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedFile300MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeUploadsWithoutToken130MiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedBody256MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_program<Program>();
    return 0;
}
