#pragma once
// A spdlog sink that keeps every formatted message, for tests that check log lines.
// Attach it to a logger with attach(); lines() gives "LEVEL message" strings.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace corvanta::testing {

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    struct Line {
        spdlog::level::level_enum level;
        std::string logger;
        std::string message;
    };

    std::vector<Line> lines()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }

    bool contains(const std::string& fragment)
    {
        std::lock_guard lock(mutex_);
        for (auto& l : m_lines)
            if (l.message.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        m_lines.clear();
    }

    // Adds this sink to the named logger (created when missing) at trace level.
    static std::shared_ptr<LogCapture> attach(const std::string& logger_name)
    {
        auto sink = std::make_shared<LogCapture>();
        auto logger = spdlog::get(logger_name);
        if (!logger) {
            logger = std::make_shared<spdlog::logger>(logger_name);
            spdlog::register_logger(logger);
        }
        logger->sinks().push_back(sink);
        logger->set_level(spdlog::level::trace);
        return sink;
    }

    // Removes this sink from the named logger again (captures attached per test
    // must be detached, or every later line of the run is kept).
    void detach(const std::string& logger_name)
    {
        if (auto logger = spdlog::get(logger_name)) {
            auto& sinks = logger->sinks();
            std::erase_if(sinks, [this](const spdlog::sink_ptr& s) { return s.get() == this; });
        }
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        m_lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                           std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::vector<Line> m_lines;
};

} // namespace corvanta::testing
