// The program started headless with an empty data folder and no devices:
// time from process start to the local UI server answering (goal: 100 ms or
// less without the window), and resident memory once it idles (goal: 15 MB or
// less). Each iteration is a fresh first start. Printed, not asserted.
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

// VmRSS of `pid` in kB, 0 when unreadable.
double resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void BM_StartToUiAnswering(benchmark::State& state)
{
    if (!app::lan_port_problem(web::LAN_HOST, web::LAN_PORT).empty()) {
        state.SkipWithError("the LAN port is in use on this machine");
        return;
    }
    double rss_kb = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/corvanta-start-bench-XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(pattern);
        const auto begin = std::chrono::steady_clock::now();
        corvanta::testing::Hub hub(folder);
        const auto port = corvanta::testing::answering_ui_port(hub, {std::begin(web::UI_PORTS), std::end(web::UI_PORTS)}, 10s);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        if (!port) {
            state.SkipWithError("the UI server did not answer");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        std::this_thread::sleep_for(1s); // let the start-up work settle
        rss_kb = resident_kb(hub.pid());
        ::kill(hub.pid(), SIGTERM);
        hub.wait_for_exit(5s);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    state.counters["idle_rss_MB"] = rss_kb / 1024.0;
}
BENCHMARK(BM_StartToUiAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
