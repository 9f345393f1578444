#include "net/udp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

sockaddr_in to_sockaddr(const udp_peer& p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = p.addr;
    sa.sin_port = p.port;
    return sa;
}

}  // namespace

int udp_open(std::uint32_t local_addr, std::uint16_t local_port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return -1;
    sockaddr_in sa = to_sockaddr(udp_peer{local_addr, htons(local_port)});
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) {
        const int e = errno;
        ::close(s);
        errno = e;
        return -1;
    }
    return s;
}

int udp_send(int sock, const udp_peer& to, const void* data, int len) {
    const sockaddr_in sa = to_sockaddr(to);
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::sendto(sock, p, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&sa),
                                   sizeof sa);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<int>(n);
    }
    return 0;
}

int udp_recv(int sock, udp_peer& peer, void* buf, int& len, int timeout) {
    const udp_peer wanted = peer;
    const int capacity = len;
    long spent = 0;
    for (;;) {
        if (spent >= timeout) return 1;
        pollfd pfd{sock, POLLIN, 0};
        const std::time_t before = std::time(nullptr);
        const int ready = ::poll(&pfd, 1, static_cast<int>((timeout - spent) * 1000));
        const std::time_t after = std::time(nullptr);
        spent += static_cast<long>(after - before);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) return 1;

        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC makes the kernel report the datagram's real length, so one
        // that did not fit is told apart from one that filled the buffer.
        const ssize_t n = ::recvfrom(sock, buf, static_cast<size_t>(capacity), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        peer.addr = from.sin_addr.s_addr;
        peer.port = from.sin_port;
        // A datagram from someone we are not waiting for is dropped whatever its
        // size: a stray oversized one must not end the exchange of the wanted peer.
        if (wanted.addr != 0 && wanted.addr != peer.addr) continue;
        if (wanted.port != 0 && wanted.port != peer.port) continue;
        if (n > capacity) {
            errno = EMSGSIZE;
            return -1;
        }
        len = static_cast<int>(n);
        return 0;
    }
}

int udp_close(int sock) { return ::close(sock); }

int udp_enable_broadcast(int sock) {
    const int on = 1;
    return ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
}
