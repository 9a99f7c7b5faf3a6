// The UI server under a single client: requests per second and p99 latency of
// a small JSON view and of a static file, each over its own connection (the
// server answers one request per connection). Results are printed, not asserted.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "web/api_response.h"
#include "web/web_host.h"

namespace {

using namespace corvanta;
namespace fs = std::filesystem;

// Fixture for both benchmarks: a temporary folder holding a 2048-byte stylesheet, and a running
// host that serves it along with one JSON view.
struct Server {
    fs::path folder;
    std::unique_ptr<web::WebHost> host;

    Server()
    {
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/corvanta-web-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        fs::create_directories(folder / "static");
        std::ofstream(folder / "static" / "app.css") << std::string(2048, 'a');

        web::WebHostConfig config;
        // Port 0 lets the system pick a free port, so a run does not collide with a hub already
        // listening; the client asks the started host for the real number.
        config.ui_ports = {0};
        config.settings.staticfiles_dirs = {folder / "static"};
        config.settings.media_root = folder / "media";
        config.views["lan_health"] = [](web::Request&) {
            return web::api_response({.data = util::Value{{"app", "Tarnwick Corvanta"}, {"version", "0.0.30"}, {"lan", true}},
                .error = std::nullopt, .status = 200});
        };
        config.interface_addresses = [] { return std::vector<std::string>{}; };
        config.lan_access_enabled = [] { return true; };
        config.lan_address = [] { return std::string("127.0.0.1"); };
        config.console = [](std::string_view) {};
        config.access_log = [](std::string_view) {};
        host = std::make_unique<web::WebHost>(std::move(config));
        host->start();
    }

    // The host goes first because it serves files out of the folder. The error_code overload keeps
    // a failed removal from throwing out of a destructor.
    ~Server()
    {
        host.reset();
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

// Built by the first caller and then shared, as the benchmark library may enter each benchmark
// function several times while it settles on an iteration count.
Server& server()
{
    static Server* instance = new Server(); // kept for the whole run
    return *instance;
}

void run(benchmark::State& state, const std::string& path)
{
    // Calling server() here puts the host's start-up ahead of the timed loop.
    httplib::Client client("127.0.0.1", server().host->port());
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto response = client.Get(path);
        const auto end = std::chrono::steady_clock::now();
        // An empty response means that the request itself failed. The loop has to be left after
        // SkipWithError, and a failed request adds no latency sample.
        if (!response || response->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(response->body.data());
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // One item per iteration makes the reported items per second the request rate.
    state.SetItemsProcessed(state.iterations());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["p50_us"] = latencies[latencies.size() / 2];
        // With 200 samples this reads index 198; with 50 it reads index 49, the slowest one. The
        // median above takes the upper middle: index 2 of 4.
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
}

void BM_JsonView(benchmark::State& state)
{
    run(state, "/lan/api/health");
}

void BM_StaticFile(benchmark::State& state)
{
    run(state, "/static/app.css");
}

} // namespace

// Wall-clock time is needed because the client thread mostly waits for the server, and its own CPU
// time would make the rate look far too high.
BENCHMARK(BM_JsonView)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_StaticFile)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
