#pragma once
// A plain-HTTP peer on 127.0.0.1 that answers every request with 200 and a
// body sent in pieces with a pause before each piece after the first, like a
// slow download. With `stall_after` it sends only that many pieces and then
// keeps the connection open without a byte more, until the client gives up or
// the peer goes. One connection at a time; the reply closes the connection.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace corvanta::testing {

class TricklingPeer {
public:
    struct Plan {
        std::size_t pieces = 1;
        std::size_t piece_size = 1024;
        std::chrono::milliseconds gap{0};
        std::optional<std::size_t> stall_after;
    };

    explicit TricklingPeer(Plan plan);
    ~TricklingPeer();
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;

    std::string address() const; // "127.0.0.1:<port>"
    // The body a reply carries when it is sent whole.
    std::string body() const;

private:
    void serve();
    void answer(int connection);
    // Waits `pause`; false when the peer is going.
    bool wait(std::chrono::milliseconds pause);

    Plan m_plan;
    int m_listener = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace corvanta::testing
