#pragma once
// Runs an outside program to its end: started from an argument vector (never
// through a shell), standard input empty, standard output and error captured,
// and killed when it outlives its time-out.
//
// Threads: run() may be called from any thread, also from several at once;
// each call waits for its own child only.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace corvanta::platform {

struct ProcessResult {
    // The exit status (0 to 255); -1 when a signal ended the program (the
    // time-out's kill included).
    int exit_status = -1;
    std::string out;
    std::string err;
    bool timed_out = false;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts argv[0] (looked up on PATH when it holds no slash) with `argv`
    // and waits until it ends or `timeout` has passed; a program still
    // running then is killed, with whatever it started in its process group.
    // Throws std::system_error when the program cannot be started (its code
    // tells why: no such file, permission denied, …) and std::invalid_argument
    // for an empty `argv`.
    virtual ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const = 0;
};

// The operating system's runner (posix_spawn).
std::shared_ptr<const ProcessRunner> system_process_runner();

} // namespace corvanta::platform
