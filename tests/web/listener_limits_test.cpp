// The listener against hostile clients over real sockets: every cap and
// deadline answers or drops the attacker while a well-behaved request made
// during the attack is answered within a second; then what a request carries
// (empty bodies, bodies in memory or in a file, HEAD, files streamed), heads
// taken as sent, and the body limit of each route of the web host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "web/connection_admission.h"
#include "web/http_listener.h"
#include "web/web_fixture.h"

using namespace corvanta;
namespace support = corvanta::testing;
using namespace std::chrono_literals;

namespace {

// A client socket that sends what a test says and reads what comes back.
class RawClient {
public:
    // `receive_buffer` > 0: the socket's receive buffer, set before it connects.
    explicit RawClient(int port, int receive_buffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The buffer size has to be set before connecting, because TCP settles how far its window
        // can grow during the handshake. A small buffer lets a test fill the server's sending side
        // quickly.
        if (m_fd >= 0 && receive_buffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawClient() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the number had been given to another socket.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends all of `bytes` unless the server stops reading; false then.
    bool send(std::string_view bytes, std::chrono::milliseconds patience = 2000ms)
    {
        // `patience` limits each wait for room, not the whole call, so a slow but steady server
        // does not make it fail. Empty input returns true without touching the socket, which the
        // "silent" case relies on.
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
                return false;
            // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE
            // that would end the test program. With MSG_DONTWAIT the call takes what fits at once,
            // and the loop sends the rest.
            const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Whether the server has answered or closed (something to read).
    bool answered(std::chrono::milliseconds wait = 0ms)
    {
        // End of stream counts as readable, so a close without an answer gives true as well.
        // Nothing is consumed; read_all() still gets every byte.
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    // All the server sends until it closes or `wait` passes.
    std::string read_all(std::chrono::milliseconds wait = 3000ms)
    {
        std::string text;
        // One deadline covers the whole read, so data that keeps coming in small pieces cannot
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            // The check on `left` comes first because poll() takes a negative time-out as no
            // limit. Leaving here keeps m_closed as it was: running out of time is not a close.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // Zero is an orderly end and a negative value an error such as a reset. Both mean that
            // the connection is gone.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // Whether read_all() ended because the server closed.
    bool closed() const { return m_closed; }

private:
    int m_fd = -1;
    // Set by read_all() alone, so closed() says nothing useful until a read has run into the end.
    bool m_closed = false;
};

// What the views of the test listener saw.
struct Seen {
    // Guards the fields below: the listener's callbacks write them while the test's thread reads
    // them.
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<int> statuses;
    std::string last_body;
    web::Request last;
    bool body_in_file = false;
    std::uint64_t body_size = 0;
    std::size_t files_during_request = 0;
    std::string first_bytes;

    bool saw(const std::string& path)
    {
        // The mutex is not recursive, so saw() must not be called by code that already holds it.
        // Tests that need both call saw() first and lock afterwards.
        std::lock_guard lock(mutex);
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
};

std::size_t count_files(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::size_t count = 0;
    // Uses the error_code forms, so files may vanish during the walk without an exception. A
    // folder that cannot be opened counts as 0.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// Fixture around one listener with tight limits. The callbacks record what they get in m_seen, and
// the tests compare that with what the client sent. The callbacks share ownership of m_seen, so it
// outlives any call still running when the fixture goes away.
class Limits : public ::testing::Test {
protected:
    std::shared_ptr<Seen> m_seen = std::make_shared<Seen>();
    std::unique_ptr<web::HttpListener> m_listener;
    std::filesystem::path m_spool = support::make_temp_dir("corvanta-spool-");

    // A listener on 127.0.0.1 whose deadlines are short: 300 ms for a head,
    // then 16 KiB/s over the last 300 ms. Its "/upload" takes 4 MiB, every
    // other path 1 MiB; 6 MiB of bodies may wait in files at once. "/large"
    // answers LARGE_ANSWER bytes, more than the sockets' buffers hold.
    static constexpr std::size_t LARGE_ANSWER = 8u << 20;
    void SetUp() override { open(8); }
    void TearDown() override
    {
        // The listener stops before its spool folder is removed, so that it is not still writing
        // files there.
        m_listener->stop(2s);
        std::filesystem::remove_all(m_spool);
    }

    std::size_t spool_files() const { return count_files(m_spool); }

    void open(std::size_t max_connections, std::chrono::milliseconds io_timeout = 300ms)
    {
        // A test may call open() again to get other limits. The earlier listener is stopped first;
        // m_seen and the spool folder carry over, but port() has to be asked again.
        if (m_listener)
            m_listener->stop(2s);
        web::HttpListener::Options options;
        options.host = "127.0.0.1";
        options.io_timeout = io_timeout;
        options.min_rate = 16 * 1024;
        options.max_connections = max_connections;
        options.thread_name = "TestListener";
        options.spool_folder = m_spool;
        options.max_bodies_in_flight = 6u << 20;
        options.handler = [seen = m_seen, spool = m_spool](web::Request& request) {
            // Answered before the lock is taken and without being recorded, so "/large" does not
            // appear in m_seen.
            if (request.path == "/large")
                return web::Response::html(200, std::string(LARGE_ANSWER, 'L'));
            std::lock_guard lock(seen->mutex);
            seen->paths.push_back(request.path);
            seen->last_body = request.body;
            seen->last = request;
            // What the listener holds for the body must go with the request.
            seen->last.body_file.reset();
            seen->last.body_hold.reset();
            seen->body_in_file = request.body_file != nullptr;
            // A body is either in a file or in memory, so its size is taken from whichever holds
            // it. The size goes back in the answer, and a test can check it from the client's
            // side.
            seen->body_size = request.body_file ? request.body_file->size() : request.body.size();
            // Counted while the request still holds its body, which is the moment the file of a
            // large one must exist.
            seen->files_during_request = count_files(spool);
            seen->first_bytes = request.body_file ? web::BodySpan(request.body_file, 0, 4).read() : "";
            return web::Response::html(200, "seen " + std::to_string(seen->body_size));
        };
        // Sees the status of answers that did not come from the handler too, which is how the
        // refusals by the listener itself can be checked.
        options.observer = [seen = m_seen](const web::Request&, int status, std::uint64_t) {
            std::lock_guard lock(seen->mutex);
            seen->statuses.push_back(status);
        };
        options.body_limit = [](const web::Request& request) -> std::uint64_t {
            // The limit depends on the path, so it can be decided from the head before a body byte
            // has been read.
            return request.path == "/upload" ? 4u << 20 : web::HttpListener::SMALL_BODY_BYTES;
        };
        m_listener = std::make_unique<web::HttpListener>(std::move(options));
        m_listener->start();
    }

    int port() const { return m_listener->port(); }

    // A well-behaved request, answered within a second.
    void expect_probe_answered(const std::string& during)
    {
        // The body "seen 0" proves that the handler ran. The handler locks m_seen's mutex, so a
        // test must not hold that lock while it probes.
        const auto response = support::raw_exchange(port(), support::raw_get("/probe", "127.0.0.1"), 1000ms);
        EXPECT_EQ(support::raw_status(response), 200) << "probe during " << during;
        EXPECT_EQ(support::raw_body(response), "seen 0") << "probe during " << during;
    }
};

// Each line in `fields` ends with its own CRLF; the last CRLF here ends the head. Without fields
// the result is still a complete head, and a body can be appended directly.
std::string post_head(const std::string& path, const std::string& fields)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

} // namespace

TEST_F(Limits, a_trickled_body_is_dropped_once_it_falls_below_the_rate)
{
    RawClient trickle(port());
    ASSERT_TRUE(trickle.send(post_head("/echo", "Content-Length: 100000\r\n")));
    bool dropped = false;
    for (int i = 0; i < 40 && !dropped; ++i) {
        // One byte goes out about every 50 ms, some 20 bytes a second against a required 16 KiB.
        // The loop ends as soon as sending fails or there is something to read, which includes the
        // server's close.
        dropped = !trickle.send("x", 200ms) || trickle.answered(50ms);
        if (i == 2)
            expect_probe_answered("a trickled body");
    }
    EXPECT_TRUE(dropped);
    trickle.read_all(1000ms);
    EXPECT_TRUE(trickle.closed());
    // The handler must not run for a body that did not arrive in full.
    EXPECT_FALSE(m_seen->saw("/echo"));
}

TEST_F(Limits, an_endless_chunked_body_gets_413_once_it_passes_the_limit)
{
    RawClient endless(port());
    ASSERT_TRUE(endless.send(post_head("/echo", "Transfer-Encoding: chunked\r\n")));
    // The chunk size is written in hex: 4000 is 16384 bytes, the same as the 0x4000 characters
    // that follow.
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'c') + "\r\n";
    std::size_t sent = 0;
    while (sent < (64u << 20) && !endless.answered()) {
        if (!endless.send(chunk))
            break;
        sent += 0x4000;
        // True once, after 16 chunks. At 256 KiB the body is still below the limit of its path, so
        // the probe runs while the listener is busy reading.
        if (sent == (256u << 10))
            expect_probe_answered("an endless chunked body");
    }
    const auto response = endless.read_all();
    EXPECT_EQ(support::raw_status(response), 413);
    // Refused after the 1 MiB limit; what the socket buffers of both sides
    // took before the answer was seen adds a few MiB.
    EXPECT_LT(sent, 32u << 20);
    EXPECT_FALSE(m_seen->saw("/echo"));
}

TEST_F(Limits, refusals_of_a_head_come_before_any_body_byte)
{
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    std::string many_fields;
    for (int i = 0; i < 200; ++i)
        many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
    // None of the declared bodies is sent, so each answer has to come from the head or its first
    // part. 5242880 bytes are 5 MiB, above the 4 MiB of "/upload". 2147483648 is one more than a
    // signed 32-bit number can hold, so a length kept in such a type would not be refused as too
    // large.
    const Case cases[] = {
        {"a gzip body", post_head("/echo", "Content-Encoding: gzip\r\nContent-Length: 260000\r\n"), 415},
        {"200 header fields", post_head("/echo", many_fields + "Content-Length: 0\r\n"), 431},
        {"an 80 KiB header line", post_head("/echo", "X-Long: " + std::string(80 * 1024, 'a') + "\r\n"), 431},
        {"an 80 KiB request line", "GET /" + std::string(80 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {"2 GiB of Content-Length", post_head("/echo", "Content-Length: 2147483648\r\n"), 413},
        {"5 MiB to the upload path", post_head("/upload", "Content-Length: 5242880\r\n"), 413},
        {"a broken request line", "GET\r\n\r\n", 400},
        {"an unknown method", "BREW /pot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        RawClient attacker(port());
        // Sent without waiting for it to be read: the answer may come first.
        std::thread sender([&attacker, &c] { attacker.send(c.request); });
        expect_probe_answered(c.what);
        const auto response = attacker.read_all(1000ms);
        sender.join();
        EXPECT_EQ(support::raw_status(response), c.status) << c.what;
        // After a refusal the rest of the request may still be on its way, so the connection
        // cannot be used for another one and the answer has to say so.
        EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos) << c.what;
        EXPECT_TRUE(attacker.closed()) << c.what;
    }
    // Both calls come before the lock below, since saw() takes the same mutex.
    EXPECT_FALSE(m_seen->saw("/echo"));
    EXPECT_FALSE(m_seen->saw("/upload"));
    // The refusals of a known head are observed like every answer.
    std::lock_guard lock(m_seen->mutex);
    for (const int status : {413, 415})
        EXPECT_NE(std::find(m_seen->statuses.begin(), m_seen->statuses.end(), status), m_seen->statuses.end()) << status;
}

TEST_F(Limits, a_silent_connection_is_closed_after_the_head_deadline)
{
    struct Case {
        const char* what;
        std::string sent;
    };
    const Case cases[] = {
        {"silent", ""},
        {"request line only", "GET /probe HTTP/1.1\r\n"},
        {"one byte of a field", "GET /probe HTTP/1.1\r\nH"},
    };
    for (const auto& c : cases) {
        RawClient idle(port());
        ASSERT_TRUE(idle.send(c.sent));
        expect_probe_answered(c.what);
        // Nothing at all is sent to such a client, not even an error status. The wait of 2 s is
        // well beyond the 300 ms that a head may take.
        EXPECT_EQ(idle.read_all(2000ms), "") << c.what;
        EXPECT_TRUE(idle.closed()) << c.what;
    }
}

TEST_F(Limits, idle_connections_beyond_the_cap_make_room_for_new_ones)
{
    // Silent ones, then ones that sent a part of a head and stopped: those
    // are no more under way than the silent ones.
    std::vector<std::unique_ptr<RawClient>> idle;
    // With room for 8 connections, 100 of them force the listener to drop earlier ones again and
    // again. The result of send() is ignored because a client may already have been closed by
    // then.
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<RawClient>(port()));
        if (i >= 50)
            idle.back()->send("GET /probe HTTP/1.1\r\nH");
    }
    std::this_thread::sleep_for(50ms);
    expect_probe_answered("100 idle connections");
    // The oldest were closed first, before their head deadline.
    EXPECT_EQ(idle.front()->read_all(100ms), "");
    EXPECT_TRUE(idle.front()->closed());
}

TEST_F(Limits, a_body_that_keeps_the_rate_is_read_whole)
{
    // 64 KiB in 16 slices over about 0.5 s: past the 300 ms head-start, above 16 KiB/s.
    RawClient steady(port());
    ASSERT_TRUE(steady.send(post_head("/upload", "Content-Length: 65536\r\n")));
    // 16 slices of 4096 bytes make the declared 65536. With pauses of 30 ms, a window of 300 ms
    // sees about 40 KiB where a little under 5 KiB is required, which leaves room for a slow
    // machine.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(steady.send(std::string(4096, 'b')));
        std::this_thread::sleep_for(30ms);
    }
    const auto response = steady.read_all();
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_EQ(support::raw_body(response), "seen 65536");
}

TEST_F(Limits, bodies_without_a_length_are_empty_and_chunked_ones_are_joined)
{
    struct Case {
        const char* what;
        std::string request;
        std::string body;
    };
    const Case cases[] = {
        {"no length", post_head("/echo", ""), ""},
        {"chunked", post_head("/echo", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "abcde"},
        {"with 100-continue", post_head("/echo", "Expect: 100-continue\r\nContent-Length: 2\r\n") + "hi", "hi"},
    };
    for (const auto& c : cases) {
        const auto response = support::raw_exchange(port(), c.request, 2000ms);
        // Searches the text for "200 OK" instead of reading the first status, because an interim
        // 100 Continue may stand before the real answer.
        EXPECT_NE(response.find("200 OK"), std::string::npos) << c.what << ": " << response;
        std::lock_guard lock(m_seen->mutex);
        EXPECT_EQ(m_seen->last_body, c.body) << c.what;
    }
}

TEST_F(Limits, small_bodies_stay_in_memory_and_large_ones_wait_in_a_file_until_the_request_ends)
{
    struct Case {
        const char* what;
        std::string request;
        std::size_t size;
        bool in_file;
    };
    const std::string large(3u << 20, 'L');
    std::string chunked_large;
    // Cuts the 3 MiB into 48 chunks of 65536 bytes, written as 10000 in hex. The empty chunk after
    // the loop ends the body.
    for (std::size_t at = 0; at < large.size(); at += 0x10000)
        chunked_large += "10000\r\n" + large.substr(at, 0x10000) + "\r\n";
    chunked_large += "0\r\n\r\n";
    // The limit belongs to the memory side: 1048576 bytes stay in memory. The chunked case has no
    // declared length, so the listener can find out that it is large only while reading.
    const Case cases[] = {
        {"a small body", post_head("/echo", "Content-Length: 5\r\n") + "small", 5, false},
        {"exactly the memory limit", post_head("/upload", "Content-Length: 1048576\r\n") + std::string(1u << 20, 'm'),
            1u << 20, false},
        {"a large body", post_head("/upload", "Content-Length: 3145728\r\n") + large, large.size(), true},
        {"a large chunked body", post_head("/upload", "Transfer-Encoding: chunked\r\n") + chunked_large, large.size(), true},
    };
    for (const auto& c : cases) {
        const auto response = support::raw_exchange(port(), c.request, 5000ms);
        EXPECT_EQ(support::raw_status(response), 200) << c.what;
        std::lock_guard lock(m_seen->mutex);
        EXPECT_EQ(m_seen->body_in_file, c.in_file) << c.what;
        EXPECT_EQ(m_seen->body_size, c.size) << c.what;
        // Exactly one file for a large body and none for a small one, so small forms do not touch
        // the disk.
        EXPECT_EQ(m_seen->files_during_request, c.in_file ? 1u : 0u) << c.what;
        if (c.in_file) {
            EXPECT_EQ(m_seen->first_bytes, "LLLL") << c.what;
        }
        // The request has ended: its file is gone.
        EXPECT_TRUE(std::filesystem::is_empty(m_spool)) << c.what;
    }
}

TEST_F(Limits, a_body_cut_off_or_refused_leaves_no_file)
{
    {
        RawClient cut(port());
        // 4000000 bytes are below the 4194304 of the path, so the head is accepted. The 2 MiB that
        // follow are more than is kept in memory and must be waiting in a file.
        ASSERT_TRUE(cut.send(post_head("/upload", "Content-Length: 4000000\r\n") + std::string(2u << 20, 'c')));
        std::this_thread::sleep_for(100ms);
        // The pause before this stays below the 300 ms window, so the upload is still alive. The
        // end of the block closes the socket in the middle of the body.
        EXPECT_EQ(spool_files(), 1u);
    }
    RawClient too_long(port());
    // The chunk announces 0x500000 bytes, 5 MiB, above the limit of the path. The result of send()
    // is not checked, because the refusal may come before everything has been written.
    too_long.send(post_head("/upload", "Transfer-Encoding: chunked\r\n") + "500000\r\n" + std::string(0x500000, 'x'));
    EXPECT_EQ(support::raw_status(too_long.read_all()), 413);
    // The files are removed on the listener's side some time after the client has gone, so the
    // test waits for up to a second instead of looking once.
    for (int i = 0; i < 50 && spool_files() > 0; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(spool_files(), 0u);
}

TEST(ListenerSpool, files_an_earlier_run_left_are_removed_at_start)
{
    const auto folder = support::make_temp_dir("corvanta-spool-");
    support::write_file(folder / "body-left1", "old");
    support::write_file(folder / "keep.txt", "not ours");
    web::HttpListener::Options options;
    options.host = "127.0.0.1";
    options.spool_folder = folder;
    options.handler = [](web::Request&) { return web::Response::html(200, "ok"); };
    web::HttpListener listener(std::move(options));
    // The constructor already binds the port, but cleaning up belongs to start(). Files go by
    // their name: "body-left1" is removed and "keep.txt" stays.
    EXPECT_TRUE(std::filesystem::exists(folder / "body-left1")); // bound, not serving yet
    listener.start();
    EXPECT_FALSE(std::filesystem::exists(folder / "body-left1"));
    EXPECT_TRUE(std::filesystem::exists(folder / "keep.txt"));
    listener.stop(2s);
    std::filesystem::remove_all(folder);
}

TEST_F(Limits, bodies_in_flight_beyond_the_budget_get_503)
{
    // The fixture's budget is 6 MiB: a 4 MiB upload under way leaves no room for another.
    RawClient first(port());
    // The declared length is what counts against the budget. By bytes received, 1 MiB and a new 4
    // MiB would fit into 6 MiB; by declared length, 4 and 4 do not, and the second upload is
    // refused.
    ASSERT_TRUE(first.send(post_head("/upload", "Content-Length: 4194304\r\n") + std::string(1u << 20, 'a')));
    // Long enough for the head to be taken, yet below the 300 ms after which the paused upload
    // would be dropped.
    std::this_thread::sleep_for(100ms);
    auto response = support::raw_exchange(port(), post_head("/upload", "Content-Length: 4194304\r\n"), 2000ms);
    EXPECT_EQ(support::raw_status(response), 503);
    EXPECT_NE(response.find("\r\nRetry-After: "), std::string::npos);
    // A small body still fits.
    response = support::raw_exchange(port(), post_head("/echo", "Content-Length: 2\r\n") + "ok", 2000ms);
    EXPECT_EQ(support::raw_status(response), 200);
    // Once the first has gone, its bytes are free again.
    first.send(std::string(3u << 20, 'a'));
    EXPECT_EQ(support::raw_status(first.read_all()), 200);
    response = support::raw_exchange(port(), post_head("/upload", "Content-Length: 4194304\r\n") + std::string(4u << 20, 'b'), 5000ms);
    EXPECT_EQ(support::raw_status(response), 200);
}

TEST_F(Limits, silent_large_bodies_keep_out_no_small_form_and_an_upload_only_briefly)
{
    // Two uploads declare half the budget each, send 256 KiB and go silent:
    // averaged from their start, those bytes would buy them 16 s.
    std::vector<std::unique_ptr<RawClient>> silent;
    // Twice 3 MiB fills the budget of 6 MiB exactly, so a further large body has to wait until one
    // of these is gone.
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(silent.back()->send(post_head("/upload", "Content-Length: 3145728\r\n") + std::string(256u << 10, 's')));
    }
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    // A small body is kept in memory: it never waits for the budget.
    auto response = support::raw_exchange(port(), post_head("/echo", "Content-Length: 11\r\n") + "theme=dark!", 1000ms);
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_EQ(support::raw_body(response), "seen 11");
    // A 2 MiB upload is told to come back until the silent ones are dropped,
    // a window (300 ms) after their last byte.
    const std::string continued = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string answer;
    // Tries again with a new connection until an upload gets through. The limit of 5 s keeps the
    // loop from running on if the silent uploads are not dropped.
    while (answer.empty() && std::chrono::steady_clock::now() - start < 5s) {
        RawClient upload(port());
        ASSERT_TRUE(upload.send(post_head("/upload", "Expect: 100-continue\r\nContent-Length: 2097152\r\n")));
        // A refusal comes with a close and ends the read early. After 100 Continue the server
        // waits for the body, so the read ends by its time-out and returns just the interim
        // answer.
        const auto first = upload.read_all(100ms);
        if (first != continued) {
            EXPECT_EQ(support::raw_status(first), 503);
            continue;
        }
        // The body is sent after the go-ahead, so a refused attempt costs no more than a head.
        ASSERT_TRUE(upload.send(std::string(2u << 20, 'u')));
        answer = upload.read_all();
    }
    // Well under the 16 s that an average since the start would allow, so it tells a sliding
    // window from such an average.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(support::raw_status(answer), 200);
    EXPECT_EQ(support::raw_body(answer), "seen 2097152");
    // The silent ones were closed without an answer, and their files went with them.
    for (const auto& client : silent) {
        EXPECT_EQ(client->read_all(100ms), "");
        EXPECT_TRUE(client->closed());
    }
    EXPECT_EQ(spool_files(), 0u);
}

TEST_F(Limits, a_reader_that_stops_reading_is_closed_once_its_socket_takes_nothing)
{
    // The small receive buffer makes the answer of 8 MiB get stuck early, as the client does not
    // read.
    RawClient reader(port(), 4096);
    ASSERT_TRUE(reader.send(support::raw_get("/large", "127.0.0.1")));
    // The buffers of both sockets fill, then nothing moves for 300 ms.
    std::this_thread::sleep_for(1000ms);
    const auto response = reader.read_all();
    EXPECT_TRUE(reader.closed());
    // The head went out before the stall, so the status is 200 even though the answer was cut.
    // Only the short body shows that it is incomplete.
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_LT(support::raw_body(response).size(), LARGE_ANSWER);
}

TEST_F(Limits, stalled_readers_give_way_to_new_requests_and_an_upload_goes_on)
{
    // The default I/O time-out: a stalled answer's own deadline is far away.
    open(8, 10s);
    // An upload keeps sending while the rest of the listener fills with
    // clients that ask for a large answer and never read it.
    RawClient upload(port());
    ASSERT_TRUE(upload.send(post_head("/upload", "Content-Length: 1572864\r\n")));
    // 48 slices of 32 KiB make the declared 1572864 bytes and take about 1.9 s, so the upload is
    // still under way while the readers stall and the probes run.
    std::thread sender([&upload] {
        for (int i = 0; i < 48; ++i) {
            upload.send(std::string(32u << 10, 'u'));
            std::this_thread::sleep_for(40ms);
        }
    });
    std::vector<std::unique_ptr<RawClient>> readers;
    // Seven readers and the upload take all eight places.
    for (int i = 0; i < 7; ++i) {
        readers.push_back(std::make_unique<RawClient>(port(), 4096));
        readers.back()->send(support::raw_get("/large", "127.0.0.1"));
    }
    // Their sockets have taken all they can: the writers are stalled.
    std::this_thread::sleep_for(web::STALLED_WRITER + 300ms);
    // The first probe finds no free place, so it is answered only if a connection is closed for
    // it. That must be one of the stalled readers: the full upload below shows that the sending
    // client was spared.
    for (const char* during : {"7 stalled readers", "6 stalled readers", "5 stalled readers"})
        expect_probe_answered(during);
    // Joined before the answer is read and before `upload` goes out of scope, since the thread
    // uses that client by reference.
    sender.join();
    const auto response = upload.read_all();
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_EQ(support::raw_body(response), "seen 1572864");
}

TEST_F(Limits, heads_are_taken_as_sent_and_ambiguous_ones_refused)
{
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    const auto head = [](const std::string& fields) { return "POST /echo HTTP/1.1\r\n" + fields + "\r\n"; };
    // Dropping the control byte would turn "1\x01" "0" into a length of 10, so the head is refused
    // instead of repaired. Two lengths, or a length with chunking, leave open where the body ends.
    // An unknown coding gives 501, a known but compressed one 415, and a broken use of chunking
    // 400.
    const Case cases[] = {
        {"a control byte inside Content-Length", head("Host: h\r\nContent-Length: 1\x01" "0\r\n"), 400},
        {"a control byte inside Transfer-Encoding", head("Host: h\r\nTransfer-Encoding: chun\x0bked\r\n"), 400},
        {"a control byte in Host", head("Host: h\x1b[2J\r\n"), 400},
        {"a control byte in a field name", head("Host: h\r\nX-A\x01b: 1\r\n"), 400},
        {"a byte between CR and LF", "GET /echo HTTP/1.1\r\x01\nHost: h\r\n\r\n", 400},
        {"a bare LF ending a line", "GET /echo HTTP/1.1\nHost: h\r\n\r\n", 400},
        {"a blank before the colon", head("Host : h\r\n"), 400},
        {"a folded line", head("Host: h\r\nX-A: 1\r\n  more\r\n"), 400},
        {"two Hosts", head("Host: h\r\nHost: i\r\n"), 400},
        {"two different lengths", head("Host: h\r\nContent-Length: 2\r\nContent-Length: 3\r\n"), 400},
        {"a length that is not a number", head("Host: h\r\nContent-Length: +2\r\n"), 400},
        {"length and chunking", head("Host: h\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"gzip as the last coding", head("Host: h\r\nTransfer-Encoding: gzip\r\n"), 400},
        {"chunked twice", head("Host: h\r\nTransfer-Encoding: chunked, chunked\r\n"), 400},
        {"chunked on HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"an unknown coding", head("Host: h\r\nTransfer-Encoding: zstd, chunked\r\n"), 501},
        {"a compressed chunked body", head("Host: h\r\nTransfer-Encoding: gzip, chunked\r\n"), 415},
        {"a version nobody speaks", "GET /echo HTTP/2.0\r\n\r\n", 400},
        {"a NUL in User-Agent", head("Host: h\r\nUser-Agent: x" + std::string(1, '\0') + "y\r\n"), 400},
        {"a NUL in Cookie", head("Host: h\r\nCookie: a=1" + std::string(1, '\0') + "b\r\n"), 400},
        {"another control byte in a value", head("Host: h\r\nUser-Agent: a\x01" "b\r\n"), 400},
        {"DEL in a value", head("Host: h\r\nX-A: a\x7f" "b\r\n"), 400},
    };
    for (const auto& c : cases) {
        // The added "0\r\n\r\n" is a complete empty chunked body. If a chunked head were accepted
        // by mistake, the handler would run and the check after the loop would notice.
        const auto response = support::raw_exchange(port(), c.head + "0\r\n\r\n", 2000ms);
        EXPECT_EQ(support::raw_status(response), c.status) << c.what;
    }
    EXPECT_FALSE(m_seen->saw("/echo"));

    // Tabs and bytes beyond ASCII are kept as sent, for whoever shows them to escape.
    auto response = support::raw_exchange(
        port(), "GET /echo HTTP/1.1\r\nHost: h\r\nUser-Agent: a\tb \xc3\xa9\x80\xff\r\n\r\n", 2000ms);
    EXPECT_EQ(support::raw_status(response), 200);
    {
        // The lock lives in its own block because the handler needs the mutex for the next
        // request; holding it longer would block that answer.
        std::lock_guard lock(m_seen->mutex);
        EXPECT_EQ(m_seen->last.headers.get("User-Agent"), "a\tb \xc3\xa9\x80\xff");
    }
    // An absolute-form target is served as its path.
    response = support::raw_exchange(port(), "GET http://127.0.0.1:8520/probe?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", 2000ms);
    EXPECT_EQ(support::raw_status(response), 200);
    std::lock_guard lock(m_seen->mutex);
    EXPECT_EQ(m_seen->last.path, "/probe");
    EXPECT_EQ(m_seen->last.query.get("x"), "1");
}

TEST_F(Limits, trailer_fields_never_become_headers)
{
    // The trailer stands after the empty chunk. By then the head has been judged, so a field taken
    // over from here would get past the checks made on it, such as the one for compressed bodies.
    const std::string request = post_head("/echo", "Transfer-Encoding: chunked\r\n")
        + "2\r\nhi\r\n0\r\nX-CSRFToken: planted\r\nContent-Encoding: gzip\r\nAuthorization: Bearer t\r\n\r\n";
    const auto response = support::raw_exchange(port(), request, 2000ms);
    EXPECT_EQ(support::raw_status(response), 200);
    std::lock_guard lock(m_seen->mutex);
    // The body ends at the empty chunk, so no trailer text may appear in it.
    EXPECT_EQ(m_seen->last_body, "hi");
    for (const char* name : {"X-CSRFToken", "Content-Encoding", "Authorization"})
        EXPECT_FALSE(m_seen->last.headers.contains(name)) << name;
}

TEST(ListenerAnswers, head_slashes_and_files)
{
    auto file = std::shared_ptr<std::FILE>(std::tmpfile(), &std::fclose);
    const std::string content(200 * 1024, 'f');
    std::fwrite(content.data(), 1, content.size(), file.get());
    std::vector<std::string> paths;
    std::mutex mutex;
    web::HttpListener::Options options;
    options.host = "127.0.0.1";
    // The handler uses the locals above by reference. They are declared before the listener and so
    // are destroyed after it.
    options.handler = [&](web::Request& request) {
        std::lock_guard lock(mutex);
        paths.push_back(request.method + " " + request.path);
        web::Response response;
        response.headers.set("Content-Type", "audio/wav");
        response.file = web::FileBody{file, content.size()};
        return response;
    };
    web::HttpListener listener(std::move(options));
    listener.start();

    // The leading "//" becomes a single slash, while the double slash inside the path reaches the
    // handler unchanged, as the list of paths at the end shows.
    auto response = support::raw_exchange(listener.port(), support::raw_get("//media//a.wav", "127.0.0.1"));
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_NE(response.find("\r\nContent-Type: audio/wav\r\n"), std::string::npos);
    EXPECT_NE(response.find("\r\nContent-Length: 204800\r\n"), std::string::npos);
    EXPECT_EQ(support::raw_body(response), content);

    // HEAD must announce the same 204800 bytes as GET but send none of them, although the handler
    // returns the file in both cases.
    response = support::raw_exchange(listener.port(), "HEAD /a.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(support::raw_status(response), 200);
    EXPECT_NE(response.find("\r\nContent-Length: 204800\r\n"), std::string::npos);
    EXPECT_EQ(support::raw_body(response), "");

    std::lock_guard lock(mutex);
    EXPECT_EQ(paths, (std::vector<std::string>{"GET /media//a.wav", "HEAD /a.wav"}));
}

TEST(WebHostLimits, upload_routes_take_large_bodies_and_the_others_small_ones)
{
    support::WebRig rig;
    web::WebHost host(rig.config());
    host.start();
    host.start_lan();
    struct Case {
        const char* path;
        bool lan;
        std::uint64_t length;
        bool refused;
    };
    // Both sides of the line are covered: 2 MiB is refused for an ordinary form but accepted for a
    // rule pack, and audio passes with 100 MiB but not with 600 MiB.
    const Case cases[] = {
        {"/lan/api/pair/redeem", true, 2u << 20, true},
        {"/lan/api/pair/redeem", true, 2147483648u, true},
        {"/rules/create", false, 2u << 20, true},
        {"/rules/import_pack", false, 2u << 20, false},
        {"/image_files", false, 100u << 20, false},
        {"/audio_files", false, 100u << 20, false},
        {"/audio_files", false, 600u << 20, true},
    };
    for (const auto& c : cases) {
        RawClient client(c.lan ? host.lan_port() : host.port());
        // With Expect: 100-continue the server has to decide from the head. The test sees either
        // 413 or the go-ahead and does not have to send hundreds of megabytes.
        ASSERT_TRUE(client.send(post_head(c.path, "Expect: 100-continue\r\nContent-Length: " + std::to_string(c.length)
            + "\r\n")));
        ASSERT_TRUE(client.answered(1000ms)) << c.path;
        // An accepted request leaves the server waiting for its body, so the read stops after 200
        // ms with the interim answer.
        const auto response = client.read_all(200ms);
        if (c.refused)
            EXPECT_EQ(support::raw_status(response), 413) << c.path << " " << c.length;
        else
            EXPECT_TRUE(response.starts_with("HTTP/1.1 100 Continue\r\n")) << c.path << " " << c.length;
    }
}

TEST(ListenerLifetime, a_stopped_listener_lets_go_of_what_its_handlers_hold)
{
    struct Case {
        const char* what;
        bool started;
        bool with_open_connections;
    };
    const Case cases[] = {
        {"never started", false, false},
        {"started, idle", true, false},
        {"started, with a connection waiting for its head and one in its body", true, true},
    };
    for (const auto& c : cases) {
        auto held = std::make_shared<int>(0);
        // Watches the object without keeping it alive. It expires once the last copy of the
        // handler, which captured `held` by value, has been destroyed.
        const std::weak_ptr<int> watch = held;
        // The clients are declared outside the inner block, so their connections are still open
        // while the listener stops and is destroyed.
        std::unique_ptr<RawClient> idle;
        std::unique_ptr<RawClient> sending;
        {
            web::HttpListener::Options options;
            options.host = "127.0.0.1";
            options.handler = [held](web::Request&) { return web::Response::html(200, "ok"); };
            web::HttpListener listener(std::move(options));
            // Gives up the test's own share. From here on the object lives through the handler
            // alone.
            held.reset();
            if (c.started) {
                listener.start();
                EXPECT_EQ(support::raw_status(support::raw_exchange(listener.port(), support::raw_get("/", "x"))), 200);
            }
            if (c.with_open_connections) {
                idle = std::make_unique<RawClient>(listener.port());
                sending = std::make_unique<RawClient>(listener.port());
                // Sends 3 of the 10 declared bytes, which leaves this connection in the middle of
                // its body.
                sending->send(post_head("/", "Content-Length: 10\r\n") + "abc");
                std::this_thread::sleep_for(50ms);
            }
            // stop() must report success within its time in all three cases, including a listener
            // that was not started.
            EXPECT_TRUE(listener.stop(2s)) << c.what;
        }
        EXPECT_TRUE(watch.expired()) << c.what;
    }
}

namespace {

// A connection to 127.0.0.1:`port` from the loopback address `source`, so
// that one machine can play several LAN hosts.
int connect_from(const char* source, int port)
{
    // The caller owns the returned descriptor and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error(std::string("cannot connect from ") + source);
    return fd;
}

// Sends `request` and reads until the server closes or `wait` passes.
std::string exchange_from(int fd, const std::string& request, std::chrono::milliseconds wait)
{
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Waits in steps of 50 ms so that the deadline is checked again and again. With an empty
    // request the function just reads, which serves to collect an answer asked for earlier. The
    // descriptor stays open.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool closed_by_server(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char byte;
    // A recv() result of 0 is an orderly close. Waiting data gives 1 and a reset gives -1, so
    // neither counts as closed here.
    return ::poll(&p, 1, 500) > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

TEST(ListenerPerAddress, one_host_cannot_take_every_slot_and_is_told_to_come_back)
{
    auto gate = std::make_shared<std::atomic<bool>>(false);
    web::HttpListener::Options options;
    options.host = "127.0.0.1";
    // 64 places in total against 8 for one address, so the limit for one host is what takes effect
    // in this test.
    options.max_connections = 64;
    options.max_per_address = 8;
    options.handler = [gate](web::Request& request) {
        // Holds "/slow" requests until the gate opens, which keeps the serving thread busy for as
        // long as the test needs.
        while (request.path == "/slow" && !gate->load())
            std::this_thread::sleep_for(5ms);
        return web::Response::html(200, "ok " + request.remote_addr);
    };
    web::HttpListener listener(std::move(options));
    listener.start();
    const auto get = [](const char* path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"; };

    // Eight idle connections from one host; a ninth closes the oldest of them.
    std::vector<int> idle;
    for (int i = 0; i < 9; ++i) {
        idle.push_back(connect_from("127.0.0.1", listener.port()));
        // A short pause lets the listener accept the connections in order, so that it is clear
        // which one is the oldest.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed_by_server(idle.front()));
    // Another host is served meanwhile.
    const int phone = connect_from("127.0.0.2", listener.port());
    EXPECT_EQ(support::raw_status(exchange_from(phone, get("/me"), 1000ms)), 200);
    ::close(phone);
    // Frees the places of this host, so that the second part starts with none taken.
    for (const int fd : idle)
        ::close(fd);

    // Eight requests of one host wait on the serving thread: none of them is
    // closed for a ninth, which is told to come back instead of being reset.
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(connect_from("127.0.0.1", listener.port()));
        const auto request = get("/slow");
        ::send(waiting.back(), request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(100ms);
    const int ninth = connect_from("127.0.0.1", listener.port());
    const auto busy = exchange_from(ninth, get("/slow"), 1000ms);
    // The serving thread is still held by the gate, so this answer cannot have come from the
    // handler.
    EXPECT_EQ(support::raw_status(busy), 503);
    EXPECT_NE(busy.find("\r\nRetry-After: "), std::string::npos);
    ::close(ninth);
    // The other host still gets in; its request is answered once the serving thread is free.
    const int later = connect_from("127.0.0.2", listener.port());
    // Must happen before the answers are read and before stop(): until the gate opens, the handler
    // does not return and no waiting request can be answered.
    gate->store(true);
    EXPECT_EQ(support::raw_status(exchange_from(later, get("/me"), 2000ms)), 200);
    ::close(later);
    for (const int fd : waiting) {
        // The requests were sent earlier, so the empty text just collects the answers. Eight times
        // 200 shows that no waiting request was dropped for the ninth.
        EXPECT_EQ(support::raw_status(exchange_from(fd, "", 2000ms)), 200);
        ::close(fd);
    }
    listener.stop(2s);
}
