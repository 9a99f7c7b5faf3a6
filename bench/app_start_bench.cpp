// The program started headless, watched from outside:
//   - start → the local UI answering GET /dashboard, for a first start in an
//     empty data folder and for a start again in a prepared one;
//   - start → the first request to a paired Hue bridge (a fake one);
//   - the program's own trace of its start-up steps (CORVANTA_START_TRACE),
//     printed with times since the process was started;
//   - idle CPU time and wake-ups per thread over 60 s once a start has
//     settled, and the proportional set size (PSS) with its anonymous share.
// Goals on a quiet machine: 100 ms to the first page, 150 ms to the first
// bridge request, 0.05 CPU-seconds per idle minute. Printed, not asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/application.h"
#include "core/start_trace.h"
#include "data/app_settings.h"
#include "fakes/fake_hue_bridge.h"
#include "hue/stream_test_support.h" // tests/hue
#include "media/startup_database.h"
#include "support/hub_process.h"
#include "web/web_host.h"

namespace {

using namespace corvanta;
using namespace std::chrono_literals;

// CLOCK_MONOTONIC in nanoseconds, the clock of the program's trace.
long long monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

double ms_since(long long begin_ns, long long at_ns) { return static_cast<double>(at_ns - begin_ns) / 1e6; }

// `field` ("Pss:", "Pss_Anon:" …) of a /proc file of `name: value kB` lines, in kB; 0 when absent.
double proc_kb(const std::string& path, const std::string& field)
{
    std::ifstream in(path);
    std::string key;
    while (in >> key) {
        if (key == field) {
            double kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

std::filesystem::path new_folder()
{
    char pattern[] = "/tmp/corvanta-start-bench-XXXXXX";
    return ::mkdtemp(pattern);
}

void remove_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

struct TraceStep {
    double ms = 0; // since the process was started
    std::string step;
};

// One start, from the spawn to the UI answering (and to the bridge's first request).
struct StartRun {
    std::optional<double> page_ms;
    std::optional<double> bridge_ms;
    std::vector<TraceStep> trace;
};

std::vector<TraceStep> read_trace(const std::string& err, long long begin_ns)
{
    std::vector<TraceStep> steps;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(core::START_TRACE_PREFIX))
            continue;
        std::istringstream fields(line.substr(core::START_TRACE_PREFIX.size()));
        long long at = 0;
        std::string step;
        if (fields >> at && std::getline(fields >> std::ws, step))
            steps.push_back({ms_since(begin_ns, at), step});
    }
    return steps;
}

// Starts the program in `home`; with `bridge`, also waits for its first new
// request. `settle` runs while the program still runs (after the start).
template <class Settle>
StartRun start_once(const std::filesystem::path& home, const fakes::FakeHueBridge* bridge, Settle settle)
{
    StartRun run;
    const std::size_t requests_before = bridge ? bridge->requests().size() : 0;
    std::atomic<long long> bridge_at{0};
    const long long begin = monotonic_ns();
    testing::Hub hub(home);
    std::thread bridge_watch;
    if (bridge) {
        bridge_watch = std::thread([&] {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < end) {
                if (bridge->requests().size() > requests_before) {
                    bridge_at = monotonic_ns();
                    return;
                }
                std::this_thread::sleep_for(200us);
            }
        });
    }
    const auto port = testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}, 10s);
    if (port)
        run.page_ms = ms_since(begin, monotonic_ns());
    if (bridge_watch.joinable())
        bridge_watch.join();
    if (bridge_at.load() != 0)
        run.bridge_ms = ms_since(begin, bridge_at.load());
    if (port)
        settle(hub);
    ::kill(hub.pid(), SIGTERM);
    hub.wait_for_exit(5s);
    run.trace = read_trace(hub.err(), begin);
    return run;
}

void print_trace(const char* title, const StartRun& run)
{
    std::printf("%s\n", title);
    for (const auto& step : run.trace)
        std::printf("  %8.1f ms  %s\n", step.ms, step.step.c_str());
    if (run.page_ms)
        std::printf("  %8.1f ms  (seen here) GET /dashboard answered\n", *run.page_ms);
    if (run.bridge_ms)
        std::printf("  %8.1f ms  (seen here) first request at the bridge\n", *run.bridge_ms);
    std::fflush(stdout);
}

bool lan_port_free(benchmark::State& state)
{
    if (app::lan_port_problem(web::LAN_HOST, web::LAN_PORT).empty())
        return true;
    state.SkipWithError("the LAN port is in use on this machine");
    return false;
}

// The data folder of this process (HOME set in main): a bridge paired, as a
// user leaves it. Made once, by the first benchmark that needs it.
struct PairedHome {
    fakes::FakeHueBridge bridge;
    bool ready = false;

    PairedHome()
    {
        bridge.set_resources(testing::LAMP_RESOURCES);
        if (!media::setup_database())
            return;
        auto settings = data::AppSettings::load();
        settings.hue_enabled = true;
        settings.hue_ip = bridge.address();
        settings.hue_api_key = bridge.options().app_key;
        settings.save();
        ready = true;
    }

    static PairedHome& instance()
    {
        static PairedHome home;
        return home;
    }
};

// `first`: every start is the first in an empty data folder (database created,
// shipped assets copied); otherwise the folder is prepared by one start before
// the measured ones, as when a user starts the hub again.
void run_starts(benchmark::State& state, bool first)
{
    if (!lan_port_free(state))
        return;
    std::filesystem::path folder;
    if (!first) {
        folder = new_folder();
        start_once(folder, nullptr, [](const testing::Hub&) {});
    }
    StartRun last;
    for (auto _ : state) {
        if (first)
            folder = new_folder();
        last = start_once(folder, nullptr, [](const testing::Hub&) {});
        if (first)
            remove_folder(folder);
        if (!last.page_ms) {
            state.SkipWithError("the UI server did not answer");
            break;
        }
        state.SetIterationTime(*last.page_ms / 1000.0);
    }
    if (!first)
        remove_folder(folder);
    print_trace(first ? "Start-up steps of the last first start:" : "Start-up steps of the last start again:", last);
}

void BM_FirstStartToUiAnswering(benchmark::State& state) { run_starts(state, true); }
void BM_StartToUiAnswering(benchmark::State& state) { run_starts(state, false); }

// Start → the paired bridge's first request (the UI is waited for as well).
void BM_StartToFirstBridgeRequest(benchmark::State& state)
{
    if (!lan_port_free(state))
        return;
    PairedHome& home = PairedHome::instance();
    if (!home.ready) {
        state.SkipWithError("the data folder could not be prepared");
        return;
    }
    const std::filesystem::path folder = std::getenv("HOME");
    StartRun last;
    for (auto _ : state) {
        last = start_once(folder, &home.bridge, [](const testing::Hub&) {});
        if (!last.bridge_ms) {
            state.SkipWithError("the bridge got no request");
            break;
        }
        state.SetIterationTime(*last.bridge_ms / 1000.0);
        if (last.page_ms)
            state.counters["to_page_ms"] = *last.page_ms;
    }
    print_trace("Start-up steps of the last start with a paired bridge:", last);
}

// Time a thread has run on a CPU, in seconds, from its schedstat (exact,
// where the tick-counted utime and stime of stat round to 10 ms).
double cpu_seconds(const std::filesystem::path& task)
{
    std::ifstream in(task / "schedstat");
    double nanoseconds = 0;
    in >> nanoseconds;
    return nanoseconds / 1e9;
}

struct ThreadSample {
    std::string name;
    double switches = 0; // voluntary context switches: the thread's wake-ups
    double cpu = 0;
};

std::map<std::string, ThreadSample> sample_threads(pid_t pid)
{
    std::map<std::string, ThreadSample> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        ThreadSample sample;
        std::ifstream comm(entry.path() / "comm");
        std::getline(comm, sample.name);
        sample.switches = proc_kb(entry.path() / "status", "voluntary_ctxt_switches:");
        sample.cpu = cpu_seconds(entry.path());
        threads[entry.path().filename().string()] = sample;
    }
    return threads;
}

// Idle, headless, a start again in a prepared folder with no devices: CPU
// seconds and wake-ups per thread over `seconds`, then PSS.
void BM_IdleMinute(benchmark::State& state)
{
    if (!lan_port_free(state))
        return;
    const auto seconds = std::chrono::seconds(state.range(0));
    const std::filesystem::path folder = new_folder();
    start_once(folder, nullptr, [](const testing::Hub&) {});
    for (auto _ : state) {
        start_once(folder, nullptr, [&](const testing::Hub& hub) {
            std::this_thread::sleep_for(3s); // let the start-up work end
            const std::string proc = "/proc/" + std::to_string(hub.pid());
            const auto before = sample_threads(hub.pid());
            std::this_thread::sleep_for(seconds);
            const auto after = sample_threads(hub.pid());
            const double rss = proc_kb(proc + "/smaps_rollup", "Rss:");
            const double pss = proc_kb(proc + "/smaps_rollup", "Pss:");
            const double pss_anon = proc_kb(proc + "/smaps_rollup", "Pss_Anon:");
            state.SetIterationTime(static_cast<double>(seconds.count()));
            state.counters["rss_MiB"] = rss / 1024.0;
            state.counters["pss_MiB"] = pss / 1024.0;
            state.counters["pss_anon_MiB"] = pss_anon / 1024.0;
            double wakeups = 0;
            double cpu = 0;
            for (const auto& [tid, sample] : after) {
                const auto was = before.find(tid);
                cpu += sample.cpu - (was == before.end() ? 0 : was->second.cpu);
            }
            state.counters["idle_cpu_s_per_min"] = cpu * 60.0 / static_cast<double>(seconds.count());
            std::printf("Idle for %lld s: %.3f CPU-s (%.3f per minute); RSS %.1f MiB, PSS %.1f MiB, of it "
                        "anonymous %.1f MiB\n",
                static_cast<long long>(seconds.count()), cpu, cpu * 60.0 / static_cast<double>(seconds.count()),
                rss / 1024.0, pss / 1024.0, pss_anon / 1024.0);
            std::printf("  %-16s %10s %10s\n", "thread", "wakes/s", "CPU ms");
            for (const auto& [tid, sample] : after) {
                const auto was = before.find(tid);
                const double switches = sample.switches - (was == before.end() ? 0 : was->second.switches);
                const double thread_cpu = sample.cpu - (was == before.end() ? 0 : was->second.cpu);
                wakeups += switches;
                std::printf("  %-16s %10.2f %10.1f\n", sample.name.c_str(),
                    switches / static_cast<double>(seconds.count()), thread_cpu * 1000.0);
            }
            std::printf("  all threads: %.2f wake-ups per second\n", wakeups / static_cast<double>(seconds.count()));
            std::fflush(stdout);
            state.counters["wakeups_per_s"] = wakeups / static_cast<double>(seconds.count());
        });
    }
    remove_folder(folder);
}

BENCHMARK(BM_FirstStartToUiAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToUiAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToFirstBridgeRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IdleMinute)->Arg(60)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // This process's own data folder (the paired bridge's), and the trace of
    // every program started from here.
    const std::filesystem::path home = new_folder();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv(corvanta::core::START_TRACE_ENV, "1", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_folder(home);
    return 0;
}
