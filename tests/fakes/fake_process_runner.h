#pragma once
// A child-process runner for tests: records every argument vector and answers
// with what the test's handler does (which may run the real program through
// the system runner, or act out a program's outcome itself).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace corvanta::testing {

class FakeProcessRunner final : public platform::ProcessRunner {
public:
    using Handler = std::function<platform::ProcessResult(const std::vector<std::string>& argv)>;

    explicit FakeProcessRunner(Handler handler = {})
        : m_handler(std::move(handler))
    {
    }

    // Runs the real program (the system runner).
    static Handler real()
    {
        return [](const std::vector<std::string>& argv) {
            return platform::system_process_runner()->run(argv, std::chrono::seconds(60));
        };
    }

    platform::ProcessResult run(const std::vector<std::string>& argv, std::chrono::milliseconds) const override
    {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(argv);
        }
        return m_handler ? m_handler(argv) : platform::ProcessResult{0, {}, {}, false};
    }

    std::vector<std::vector<std::string>> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    mutable std::vector<std::vector<std::string>> m_calls;
};

} // namespace corvanta::testing
