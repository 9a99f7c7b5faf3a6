#pragma once
// A small web server on 127.0.0.1 for window tests: it serves fixed pages (in
// a language of the test's choice) and keeps what pages report with
// GET /report?what=<name>&value=<JSON text>. Every request path it saw is
// kept too. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace corvanta::testing {

class PageServer {
public:
    PageServer()
    {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(2); };
        m_server.set_keep_alive_max_count(1);
        m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(request.path);
            if (request.path == "/report") {
                m_reports[request.get_param_value("what")] = request.get_param_value("value");
                m_changed.notify_all();
                response.set_content("", "text/plain");
            } else if (const auto page = m_pages.find(request.path); page != m_pages.end()) {
                response.set_content(page->second, "text/html; charset=utf-8");
                if (!m_language.empty())
                    response.set_header("Content-Language", m_language);
            } else {
                response.status = 404;
            }
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~PageServer()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void set_page(const std::string& path, std::string html)
    {
        std::lock_guard lock(m_mutex);
        m_pages[path] = std::move(html);
    }

    // The Content-Language the pages are served with; empty: none.
    void set_language(std::string language)
    {
        std::lock_guard lock(m_mutex);
        m_language = std::move(language);
    }

    // Waits (bounded) until every one of `names` has been reported.
    bool wait_for(const std::set<std::string>& names, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const auto& name : names)
                if (!m_reports.count(name))
                    return false;
            return true;
        });
    }

    std::map<std::string, std::string> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    std::vector<std::string> paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_pages;
    std::string m_language;
    std::map<std::string, std::string> m_reports;
    std::vector<std::string> m_paths;
};

} // namespace corvanta::testing
