#pragma once
// What the benchmarks that watch the real program from outside share: the
// program started headless in a data folder of its own, its resident memory
// sampled from /proc, and plain HTTP on a loopback socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/hub_process.h"
#include "web/web_host.h"

namespace corvanta::bench {

using namespace std::chrono_literals;

inline double rss_mib(pid_t pid)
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

inline int connect_to(int port)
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

inline bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Hands what arrives on `fd` to `take` until the peer closes or is silent
// for two minutes.
template <class Take>
void receive_all(int fd, Take&& take)
{
    char buffer[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0)
            break;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

inline std::string read_answer(int fd)
{
    std::string text;
    receive_all(fd, [&text](std::string_view bytes) { text.append(bytes); });
    return text;
}

// The program in a data folder of its own below /tmp, answering on its UI
// port, and the forgery token its pages hand out; stopped and removed when
// this goes.
struct WatchedHub {
    std::filesystem::path home;
    std::unique_ptr<testing::Hub> hub;
    int port = 0;
    std::string token;

    // `name` names the data folder ("/tmp/corvanta-<name>-XXXXXX").
    explicit WatchedHub(const std::string& name)
    {
        std::string pattern = "/tmp/corvanta-" + name + "-XXXXXX";
        home = ::mkdtemp(pattern.data());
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
    ~WatchedHub()
    {
        hub.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    WatchedHub(const WatchedHub&) = delete;
    WatchedHub& operator=(const WatchedHub&) = delete;
};

// The one program of a benchmark run, started at first use; the run's main()
// stops it with stop_program<P>() once the benchmarks are done.
template <class P>
std::unique_ptr<P>& program_slot()
{
    static std::unique_ptr<P> slot;
    return slot;
}
template <class P>
P& program()
{
    auto& slot = program_slot<P>();
    if (!slot)
        slot = std::make_unique<P>();
    return *slot;
}
template <class P>
void stop_program()
{
    program_slot<P>().reset();
}

// Runs `load` once per iteration, after the program has had time to give
// memory back, and sets the idle, peak and rise counters (MiB) and the label
// (what `load` answers).
inline void report_memory(benchmark::State& state, pid_t pid, const std::function<std::string()>& load)
{
    for (auto _ : state) {
        std::this_thread::sleep_for(1500ms); // the listener gives memory back when idle
        const double idle = rss_mib(pid);
        std::string status;
        double peak = 0;
        {
            RssWatch watch(pid);
            status = load();
            peak = watch.peak();
        }
        state.counters["idle_MiB"] = idle;
        state.counters["peak_MiB"] = peak;
        state.counters["rise_MiB"] = peak - idle;
        state.SetLabel(status);
    }
}

} // namespace corvanta::bench
