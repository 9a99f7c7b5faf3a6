#include "util/process_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta::util {

namespace {

struct ExitHooks {
    std::mutex mutex;
    std::vector<std::function<void()>> hooks;
};

ExitHooks& exit_hooks()
{
    // Never destroyed, on purpose: hooks must outlive every thread.
    static auto* hooks = new ExitHooks;
    return *hooks;
}

std::atomic<bool> g_exiting{false};
std::atomic<std::thread::id> g_exiting_thread{};

void flush_standard_streams()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace

void register_exit_flush(std::function<void()> hook)
{
    if (!hook)
        return;
    auto& state = exit_hooks();
    std::lock_guard lock(state.mutex);
    state.hooks.push_back(std::move(hook));
}

void exit_process(int code)
{
    bool expected = false;
    if (!g_exiting.compare_exchange_strong(expected, true)) {
        if (g_exiting_thread.load() == std::this_thread::get_id()) {
            // Called again from a hook: skip the remaining hooks.
            flush_standard_streams();
            std::_Exit(code);
        }
        // Another thread is ending the process; it will take this one along.
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    g_exiting_thread.store(std::this_thread::get_id());

    std::vector<std::function<void()>> hooks;
    {
        auto& state = exit_hooks();
        std::lock_guard lock(state.mutex);
        hooks = state.hooks;
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // A failing flush must not keep the process alive.
        }
    }
    flush_standard_streams();
    std::_Exit(code);
}

} // namespace corvanta::util
