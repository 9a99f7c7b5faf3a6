#pragma once
// How often a thread of this process has gone to sleep and been woken again
// (its voluntary context switches), found by its OS name: for tests that pin
// that an idle thread sleeps instead of polling.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::testing {

// None when no thread of this process has that OS name (cut to 15 bytes).
inline std::optional<long> thread_wakeups(std::string_view os_name)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != os_name)
            continue;
        std::ifstream status(task.path() / "status");
        std::string key;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:") {
                long count = 0;
                status >> count;
                return count;
            }
            status.ignore(4096, '\n');
        }
    }
    return std::nullopt;
}

} // namespace corvanta::testing
