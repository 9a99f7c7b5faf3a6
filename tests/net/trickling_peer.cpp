/*
 * Runs a small HTTP server on one background thread: it accepts a connection, reads up to the
 * blank line that ends the request headers, then sends the planned body piece by piece. The socket
 * polls last at most 20 ms, and between them the thread looks at m_stopping under m_mutex, which
 * is how the destructor gets it to leave. Pauses between pieces sleep on m_wake, so stopping cuts
 * them short.
 */
#include "trickling_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvanta::testing {

TricklingPeer::TricklingPeer(Plan plan)
    : m_plan(plan)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one and getsockname reads it back into addr.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0
        || ::listen(m_listener, 8) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("trickling peer: could not listen");
    m_port = ntohs(addr.sin_port);
    // Started last, because serve() uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

TricklingPeer::~TricklingPeer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    ::close(m_listener);
}

std::string TricklingPeer::address() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string TricklingPeer::body() const
{
    std::string body;
    // Three pieces of size 2 give "aabbcc"; the 27th piece is 'a' again.
    for (std::size_t i = 0; i < m_plan.pieces; ++i)
        body += std::string(m_plan.piece_size, static_cast<char>('a' + i % 26));
    return body;
}

bool TricklingPeer::wait(std::chrono::milliseconds pause)
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping, so a stop signalled earlier is not missed and a
    // zero pause is a plain check of the flag.
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

void TricklingPeer::serve()
{
    for (;;) {
        pollfd fd{m_listener, POLLIN, 0};
        if (::poll(&fd, 1, 20) == 1) {
            int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0) {
                answer(connection);
                ::close(connection);
            }
        }
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
    }
}

void TricklingPeer::answer(int connection)
{
    std::string request;
    char buffer[4096];
    // Headers may arrive in several reads, so they are collected until the blank line shows up.
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, 20) != 1) {
            if (!wait(std::chrono::milliseconds(0)))
                return;
            continue;
        }
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // Content-Length names the whole body even when the plan stalls, so the client knows that more
    // is due.
    const std::string whole = body();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(whole.size()) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process.
    if (::send(connection, head.data(), head.size(), MSG_NOSIGNAL) < 0)
        return;
    // A stall_after of 0 sends the head alone; a value of `pieces` or more behaves like no stall.
    const std::size_t sent_pieces = m_plan.stall_after.value_or(m_plan.pieces);
    for (std::size_t i = 0; i < sent_pieces && i < m_plan.pieces; ++i) {
        if (i > 0 && !wait(m_plan.gap))
            return;
        const char* piece = whole.data() + i * m_plan.piece_size;
        // send may take fewer bytes than offered, so the rest of the piece is offered again from
        // `off`.
        for (std::size_t off = 0; off < m_plan.piece_size;) {
            ssize_t put = ::send(connection, piece + off, m_plan.piece_size - off, MSG_NOSIGNAL);
            if (put <= 0)
                return; // the client gave up
            off += static_cast<std::size_t>(put);
        }
    }
    if (sent_pieces >= m_plan.pieces)
        return;
    // Stalled: hold the connection until the client closes it or the peer goes.
    for (;;) {
        pollfd fd{connection, POLLIN, 0};
        // Bytes that still arrive are dropped; only end of stream or an error ends the hold.
        if (::poll(&fd, 1, 20) == 1 && ::recv(connection, buffer, sizeof buffer, 0) <= 0)
            return;
        if (!wait(std::chrono::milliseconds(0)))
            return;
    }
}

} // namespace corvanta::testing
