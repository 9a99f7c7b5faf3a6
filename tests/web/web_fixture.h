#pragma once
// A web host on 127.0.0.1 for the web tests: both listeners on ports the
// system picks, temporary static and media folders, and every outside source
// (interface addresses, the LAN access switch, the console) in the test's
// hands. Requests go over real sockets, with the HTTP library's client or a
// raw socket for bytes a client library would never send.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/temp_home.h"
#include "web/web_host.h"

namespace corvanta::testing {

// Lines written from the serving threads, read by the test.
class Lines {
public:
    void add(std::string_view line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(std::string_view fragment) const
    {
        for (const auto& line : all())
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The interface addresses a test claims this machine has.
class FakeInterfaces {
public:
    void set(std::vector<std::string> addresses)
    {
        std::lock_guard lock(m_mutex);
        m_addresses = std::move(addresses);
    }
    std::vector<std::string> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_addresses;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_addresses{"127.0.0.1", "192.168.7.20"};
};

void write_file(const std::filesystem::path& path, std::string_view content);

struct WebRig {
    std::filesystem::path root = make_temp_dir("corvanta-web-");
    std::filesystem::path assets_images = root / "bundle" / "assets" / "images";
    std::filesystem::path app_static = root / "bundle" / "web" / "static";
    std::filesystem::path media = root / "data" / "media";
    std::shared_ptr<Lines> console = std::make_shared<Lines>();
    std::shared_ptr<Lines> access = std::make_shared<Lines>();
    std::shared_ptr<FakeInterfaces> interfaces = std::make_shared<FakeInterfaces>();
    std::shared_ptr<std::atomic<bool>> lan_enabled = std::make_shared<std::atomic<bool>>(true);

    WebRig();
    ~WebRig();

    // A configuration on 127.0.0.1 with this rig's folders and sources.
    web::WebHostConfig config() const;
};

// Raw HTTP over a socket: sends `bytes` to 127.0.0.1:`port` and returns all
// that comes back until the server closes (or the time-out passes).
std::string raw_exchange(int port, std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The status code of a raw response ("HTTP/1.1 404 Not Found" → 404); -1 when none.
int raw_status(const std::string& response);
// The body of a raw response.
std::string raw_body(const std::string& response);
// A GET with the given Host header ("" for none) as raw bytes.
std::string raw_get(std::string_view target, std::string_view host);

// A connected socket to 127.0.0.1:`port` that the test keeps silent; closed by the destructor.
class SilentClient {
public:
    explicit SilentClient(int port);
    ~SilentClient();
    SilentClient(const SilentClient&) = delete;
    SilentClient& operator=(const SilentClient&) = delete;
    void send(std::string_view bytes);

private:
    int m_fd = -1;
};

// A listening socket on 127.0.0.1 at a port the system picks.
class HeldPort {
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace corvanta::testing
