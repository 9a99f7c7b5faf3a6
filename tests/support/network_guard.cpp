// Loopback-only guard for test binaries. It interposes connect() and sendto():
// an IPv4 or IPv6 peer outside 127.0.0.0/8 and ::1 is refused with ENETUNREACH
// and the running test fails. Unix sockets (D-Bus) pass. Linked into every test
// binary through corvanta_testsupport, so no test can reach the LAN or the internet.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

bool is_loopback(const sockaddr* addr, socklen_t len)
{
    if (!addr)
        return true; // connected socket or no destination: nothing new is reached
    if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return in6->sin6_addr.s6_addr[12] == 127;
        return false;
    }
    if (addr->sa_family == AF_INET || addr->sa_family == AF_INET6)
        return false;
    return true; // AF_UNIX, AF_NETLINK, AF_UNSPEC (disconnect) …
}

void report(const char* what, const sockaddr* addr)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
    std::fprintf(stderr, "[network_guard] refused %s to %s: tests reach 127.0.0.0/8 only\n", what, text);
    ADD_FAILURE() << "test tried to " << what << " to non-loopback address " << text;
}

template <typename Fn>
Fn next_symbol(const char* name)
{
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len)
{
    using Fn = int (*)(int, const sockaddr*, socklen_t);
    static Fn real = next_symbol<Fn>("connect");
    if (!is_loopback(addr, len)) {
        report("connect", addr);
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, addr, len);
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* addr, socklen_t len)
{
    using Fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static Fn real = next_symbol<Fn>("sendto");
    if (addr && !is_loopback(addr, len)) {
        report("sendto", addr);
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, buf, n, flags, addr, len);
}
