// The program started headless with no devices: time from process start to the
// local UI server answering (goal: 100 ms or less without the window), and
// resident memory once it idles (goal: 15 MB or less), for a first start in an
// empty data folder and for a start again in a prepared one. Printed, not
// asserted.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "app/application.h"
#include "support/hub_process.h"
#include "web/web_host.h"

namespace {

using namespace corvanta;
using namespace std::chrono_literals;

// `field` ("VmRSS:", "RssAnon:") of `pid`'s status in kB, 0 when unreadable.
double status_kb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// One start in `folder`: process start to the UI server answering, then the
// idle RSS a second later; stops the program. False when the UI never answered.
struct Resident {
    double total_kb = 0;
    double anonymous_kb = 0; // without the pages of mapped files (the program and its libraries)
};

bool measure_start(const std::filesystem::path& folder, double& seconds, Resident& rss)
{
    const auto begin = std::chrono::steady_clock::now();
    corvanta::testing::Hub hub(folder);
    const auto port = corvanta::testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}, 10s);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (port) {
        std::this_thread::sleep_for(1s); // let the start-up work settle
        rss = {status_kb(hub.pid(), "VmRSS:"), status_kb(hub.pid(), "RssAnon:")};
    }
    ::kill(hub.pid(), SIGTERM);
    hub.wait_for_exit(5s);
    return port.has_value();
}

std::filesystem::path new_folder()
{
    char pattern[] = "/tmp/corvanta-start-bench-XXXXXX";
    return ::mkdtemp(pattern);
}

// `first`: every start is the first in an empty data folder (database created,
// shipped assets copied); otherwise the folder is prepared by one start before
// the measured ones, as when a user starts the hub again.
void run_starts(benchmark::State& state, bool first)
{
    if (!app::lan_port_problem(web::LAN_HOST, web::LAN_PORT).empty()) {
        state.SkipWithError("the LAN port is in use on this machine");
        return;
    }
    Resident rss;
    double seconds = 0;
    std::filesystem::path folder;
    if (!first) {
        folder = new_folder();
        measure_start(folder, seconds, rss);
    }
    for (auto _ : state) {
        if (first)
            folder = new_folder();
        if (!measure_start(folder, seconds, rss)) {
            state.SkipWithError("the UI server did not answer");
            break;
        }
        state.SetIterationTime(seconds);
        if (first) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
    }
    if (!first) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    state.counters["idle_rss_MB"] = rss.total_kb / 1024.0;
    state.counters["idle_anon_MB"] = rss.anonymous_kb / 1024.0;
}

void BM_FirstStartToUiAnswering(benchmark::State& state) { run_starts(state, true); }
void BM_StartToUiAnswering(benchmark::State& state) { run_starts(state, false); }
BENCHMARK(BM_FirstStartToUiAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartToUiAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
