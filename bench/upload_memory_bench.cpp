// The program's resident memory while large uploads come in, watched from
// outside: the real `corvanta` started headless in a data folder of its own,
// its VmRSS sampled every 5 ms while a client streams
//   - one 512 MiB upload of a sound (a 48 kHz wave, stored as it is),
//   - one 300 MiB file the content check refuses,
//   - three 130 MiB uploads without a forgery token, one after the other,
//   - one 256 MiB chunked body,
// and the peak rise above the idle program printed for each. Goal: at most
// 64 MiB above idle for any of them. Printed, not asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/hub_process.h"
#include "web/web_host.h"

namespace {

using namespace corvanta;
using namespace std::chrono_literals;

double rss_mib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

// Samples a process's resident memory until stopped; keeps the peak.
class RssWatch {
public:
    explicit RssWatch(pid_t pid)
        : m_pid(pid)
        , m_thread([this] {
            while (!m_stop) {
                const double now = rss_mib(m_pid);
                double seen = m_peak.load();
                while (now > seen && !m_peak.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(5ms);
            }
        })
    {
    }
    ~RssWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    double peak() const { return m_peak.load(); }

private:
    pid_t m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_peak{0};
    std::thread m_thread;
};

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_answer(int fd)
{
    std::string text;
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0)
            break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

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

struct Program {
    std::filesystem::path home;
    std::unique_ptr<testing::Hub> hub;
    int port = 0;
    std::string token;

    Program()
    {
        char pattern[] = "/tmp/corvanta-upload-bench-XXXXXX";
        home = ::mkdtemp(pattern);
        hub = std::make_unique<testing::Hub>(home);
        const std::vector<int> ports(std::begin(web::UI_PORTS), std::end(web::UI_PORTS));
        port = testing::answering_ui_port(*hub, ports, 20s).value_or(0);
        // A forgery token: the sound library page hands one out with its cookie.
        const int fd = connect_to(port);
        send_all(fd, "GET /audio_files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        const std::string page = read_answer(fd);
        ::close(fd);
        const auto at = page.find("csrftoken=");
        if (at != std::string::npos)
            token = page.substr(at + 10, 64);
    }
    ~Program()
    {
        hub.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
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

void report(benchmark::State& state, Program& program, const std::function<std::string()>& load)
{
    for (auto _ : state) {
        std::this_thread::sleep_for(1500ms); // the listener gives memory back when idle
        const double idle = rss_mib(program.hub->pid());
        std::string status;
        double peak = 0;
        {
            RssWatch watch(program.hub->pid());
            status = load();
            peak = watch.peak();
        }
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = peak;
        state.counters["rise_MiB"] = peak - idle;
        state.SetLabel(status);
    }
}

// One program for the whole run, stopped when the run ends.
std::unique_ptr<Program> g_program;

Program& program()
{
    if (!g_program)
        g_program = std::make_unique<Program>();
    return *g_program;
}

void BM_StoredSound512MiB(benchmark::State& state)
{
    auto& p = program();
    // The whole body within the route's 512 MiB: the file a little less.
    constexpr std::uint32_t size = (512u << 20) - 4096;
    report(state, p, [&] { return p.upload(size, wave_header(size - 44), "big.wav", true); });
}

void BM_RefusedFile300MiB(benchmark::State& state)
{
    auto& p = program();
    report(state, p, [&] { return p.upload(300u << 20, "not a sound", "big.wav", true); });
}

void BM_ThreeUploadsWithoutToken130MiB(benchmark::State& state)
{
    auto& p = program();
    report(state, p, [&] {
        std::string status;
        for (int i = 0; i < 3; ++i)
            status = p.upload(130u << 20, "x", "a.wav", false);
        return status;
    });
}

void BM_ChunkedBody256MiB(benchmark::State& state)
{
    auto& p = program();
    report(state, p, [&] { return p.upload(256u << 20, "x", "a.wav", true, true); });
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
    g_program.reset();
    return 0;
}
