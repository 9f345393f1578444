#include "platform/socket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static_assert(SOCKET_ERR_INTERRUPTED == EINTR && SOCKET_ERR_WOULD_BLOCK == EAGAIN && EAGAIN == EWOULDBLOCK);
static_assert(SOCKET_ERR_TOO_LONG == EMSGSIZE && SOCKET_ERR_ADDRESS_IN_USE == EADDRINUSE);
static_assert(SOCKET_ERR_UNREACHABLE == ENETUNREACH && SOCKET_ERR_REFUSED == ECONNREFUSED);
static_assert(IPV4_LOOPBACK == __builtin_bswap32(INADDR_LOOPBACK) && IPV4_BROADCAST == INADDR_BROADCAST);

namespace {

sockaddr_in to_sockaddr(const udp_peer& p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = p.addr;
    sa.sin_port = p.port;
    return sa;
}

// A message of one buffer from or to `peer`, with room for `control_len`
// bytes of ancillary data at `control`.
msghdr one_buffer_message(sockaddr_in& peer, iovec& iov, void* control = nullptr, std::size_t control_len = 0) {
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = control_len;
    return msg;
}

// Gives up `sock` after a failed call, keeping that call's error.
int close_after_failure(int sock) {
    const int e = errno;
    ::close(sock);
    errno = e;
    return -1;
}

}  // namespace

int socket_error() { return errno; }
void set_socket_error(int code) { errno = code; }
std::string socket_error_text(int code) { return std::strerror(code); }

socket_library::socket_library() : started_(true) {}
socket_library::~socket_library() = default;

int socket_open_udp(std::uint32_t addr, std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return -1;
    const sockaddr_in sa = to_sockaddr(udp_peer{addr, port});
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0) return close_after_failure(s);
    return s;
}

int socket_close(int sock) { return ::close(sock); }

long socket_send_to(int sock, const udp_peer& to, const void* data, std::size_t len) {
    const sockaddr_in sa = to_sockaddr(to);
    for (;;) {
        const ssize_t n = ::sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

int socket_route_source(std::uint32_t dst, std::uint32_t& src) {
    // Connecting a datagram socket only asks the routing table; no packet
    // leaves.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return -1;
    const sockaddr_in to = to_sockaddr(udp_peer{dst, host_to_net16(9)});
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int r = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (r == 0) r = ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    if (r != 0) return close_after_failure(s);
    ::close(s);
    src = local.sin_addr.s_addr;
    return 0;
}

// On Linux a limited broadcast from a socket bound to 0.0.0.0 leaves only
// through the default route's interface. IP_PKTINFO names the link per
// datagram: ipi_ifindex picks it (and makes the kernel route the broadcast
// there), ipi_spec_dst the source address.
int socket_send_out_of(int sock, const ipv4_addr_row& iface, const udp_peer& to, const void* data,
                       std::size_t len) {
    sockaddr_in sa = to_sockaddr(to);
    iovec iov{const_cast<void*>(data), len};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg = one_buffer_message(sa, iov, control, sizeof control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(iface.ifindex);
    info.ipi_spec_dst.s_addr = iface.addr;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    for (;;) {
        const ssize_t n = ::sendmsg(sock, &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(len) ? 0 : -1;
    }
}

long socket_receive_from(int sock, void* buf, std::size_t capacity, udp_peer& from, bool dont_wait) {
    sockaddr_in sa{};
    socklen_t sa_len = sizeof sa;
    // MSG_TRUNC makes the kernel report the datagram's real length, so one
    // that did not fit is told apart from one that filled the buffer.
    const ssize_t n = ::recvfrom(sock, buf, capacity, MSG_TRUNC | (dont_wait ? MSG_DONTWAIT : 0),
                                 reinterpret_cast<sockaddr*>(&sa), &sa_len);
    if (n < 0) return -1;
    from = {sa.sin_addr.s_addr, sa.sin_port};
    return static_cast<long>(n);
}

int socket_receive_waiting(int sock, datagram_slot* slots, std::size_t count) {
    if (count > SOCKET_BATCH_MAX) count = SOCKET_BATCH_MAX;
    // Every datagram waiting, up to a batch, in one system call.
    iovec iov[SOCKET_BATCH_MAX];
    sockaddr_in from[SOCKET_BATCH_MAX];
    mmsghdr msgs[SOCKET_BATCH_MAX];
    for (std::size_t i = 0; i < count; ++i) {
        iov[i] = {slots[i].data, slots[i].capacity};
        msgs[i] = {one_buffer_message(from[i], iov[i]), 0};
    }
    for (;;) {
        const int n = ::recvmmsg(sock, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN ? 0 : -1;
        for (int i = 0; i < n; ++i) {
            slots[i].length = msgs[i].msg_len;
            slots[i].truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
            slots[i].from = {from[i].sin_addr.s_addr, from[i].sin_port};
        }
        return n;
    }
}

int socket_wait_readable(int sock, int timeout_ms) {
    pollfd pfd{sock, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout_ms);
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

int socket_enable_broadcast(int sock) {
    const int on = 1;
    return ::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
}

void socket_grow_receive_buffer(int sock, int bytes) {
    // SO_RCVBUFFORCE passes the system's ceiling where we are allowed to;
    // elsewhere SO_RCVBUF takes what the ceiling grants.
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int socket_set_receive_timeout(int sock, int milliseconds) {
    const timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

int socket_report_unreachable(int sock) {
    // ICMP errors reach an unconnected socket only when asked for.
    const int on = 1;
    return ::setsockopt(sock, SOL_IP, IP_RECVERR, &on, sizeof on) == 0 ? 0 : -1;
}

// With IP_RECVERR an ICMP error about one of our datagrams fails the next
// send or receive once; the socket's error queue says which error and about
// whom, whatever `error` was.
int socket_read_unreachable(int sock, int /*error*/, udp_peer& where) {
    int found = -1;
    for (;;) {
        sockaddr_in offender{};
        alignas(cmsghdr) char control[512];
        char data[64];
        iovec iov{data, sizeof data};
        msghdr msg = one_buffer_message(offender, iov, control, sizeof control);
        if (::recvmsg(sock, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return found;
        if (found < 0) found = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err err{};
            std::memcpy(&err, CMSG_DATA(c), sizeof err);
            if (err.ee_origin == SO_EE_ORIGIN_ICMP && err.ee_type == ICMP_DEST_UNREACH &&
                err.ee_code == ICMP_PORT_UNREACH && found != 1) {
                where = {offender.sin_addr.s_addr, offender.sin_port};
                found = 1;
            }
        }
    }
}

std::string ipv4_dotted(std::uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) != nullptr ? buf : "";
}

bool ipv4_from_dotted(const char* text, std::uint32_t& addr) {
    in_addr a{};
    if (::inet_pton(AF_INET, text, &a) != 1) return false;
    addr = a.s_addr;
    return true;
}
