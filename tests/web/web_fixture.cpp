/*
 * Gives web tests a throwaway folder tree with a host configuration pointing into it, and plain
 * sockets to talk to a host. A WebRig makes its folders on construction and deletes the whole tree
 * on destruction, so it has to outlive any use of them. On the client side, raw_get builds request
 * bytes, raw_exchange sends them and collects the answer, and raw_status and raw_body take that
 * answer apart. SilentClient and raw_exchange both connect through connect_loopback, which throws
 * rather than return a bad descriptor.
 */
#include "web/web_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvanta::testing {

namespace {

int connect_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

} // namespace

void write_file(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

WebRig::WebRig()
{
    std::filesystem::create_directories(assets_images);
    std::filesystem::create_directories(app_static);
    std::filesystem::create_directories(media);
}

WebRig::~WebRig()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(root, error);
}

web::WebHostConfig WebRig::config() const
{
    web::WebHostConfig config;
    config.ui_ports = {0};
    config.lan_host = "127.0.0.1";
    config.lan_port = 0;
    config.settings.staticfiles_dirs = {assets_images, app_static};
    config.settings.media_root = media;
    // The callbacks capture copies of the shared pointers, not the rig itself, so they see what a
    // test changes later, such as lan_enabled flipped while a host runs.
    config.interface_addresses = [interfaces = interfaces] { return interfaces->get(); };
    config.lan_access_enabled = [flag = lan_enabled] { return flag->load(); };
    config.lan_address = [] { return std::string("127.0.0.1"); };
    config.console = [lines = console](std::string_view line) { lines->add(line); };
    config.access_log = [lines = access](std::string_view line) { lines->add(line); };
    return config;
}

std::string raw_exchange(int port, std::string_view bytes, std::chrono::milliseconds timeout)
{
    const int fd = connect_loopback(port);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string response;
    // One deadline covers the whole answer, counted from the end of sending: with 5000 ms, a first
    // chunk after 3000 ms leaves about 2000 ms for the rest. Time-out, error and close end the
    // loop alike, and whatever has arrived is returned.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return response;
}

int raw_status(const std::string& response)
{
    // In "HTTP/1.1 404" the code fills positions 9 to 11, hence the minimum of 12 characters.
    if (!response.starts_with("HTTP/1.") || response.size() < 12)
        return -1;
    return std::stoi(response.substr(9, 3));
}

std::string raw_body(const std::string& response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string raw_get(std::string_view target, std::string_view host)
{
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n";
    if (!host.empty())
        request += "Host: " + std::string(host) + "\r\n";
    // Asking the server to close lets raw_exchange end on the close instead of waiting out its
    // time-out.
    return request + "Connection: close\r\n\r\n";
}

SilentClient::SilentClient(int port)
    : m_fd(connect_loopback(port))
{
}

SilentClient::~SilentClient()
{
    ::close(m_fd);
}

void SilentClient::send(std::string_view bytes)
{
    ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

HeldPort::HeldPort()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free one; getsockname then writes the picked port into
    // this same struct, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 4) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot hold a port");
    m_port = ntohs(address.sin_port);
}

HeldPort::~HeldPort()
{
    ::close(m_fd);
}

} // namespace corvanta::testing
