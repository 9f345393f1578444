#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

static_assert(SOCKET_ERR_INTERRUPTED == WSAEINTR && SOCKET_ERR_WOULD_BLOCK == WSAEWOULDBLOCK);
static_assert(SOCKET_ERR_TOO_LONG == WSAEMSGSIZE && SOCKET_ERR_ADDRESS_IN_USE == WSAEADDRINUSE);
static_assert(SOCKET_ERR_UNREACHABLE == WSAENETUNREACH && SOCKET_ERR_REFUSED == WSAECONNRESET);

namespace {

// A SOCKET is a kernel handle, kept within 32 bits by Windows (see socket.h).
SOCKET handle(int sock) { return static_cast<SOCKET>(static_cast<unsigned>(sock)); }

sockaddr_in to_sockaddr(const udp_peer& p) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = p.addr;
    sa.sin_port = p.port;
    return sa;
}

// Whether an ICMP port unreachable about one of the socket's datagrams fails
// its next receive (WSAECONNRESET). Windows does so by default; Linux only
// when asked (IP_RECVERR), so it is off until socket_report_unreachable.
int report_connection_reset(SOCKET s, BOOL on) {
    DWORD returned = 0;
    return WSAIoctl(s, SIO_UDP_CONNRESET, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr) == 0 ? 0 : -1;
}

// A receive that ran into SO_RCVTIMEO fails with WSAETIMEDOUT; the core
// knows it, as on Linux, as "nothing came".
long receive_failed() {
    if (WSAGetLastError() == WSAETIMEDOUT) WSASetLastError(WSAEWOULDBLOCK);
    return -1;
}

}  // namespace

int socket_error() { return WSAGetLastError(); }
void set_socket_error(int code) { WSASetLastError(code); }

std::string socket_error_text(int code) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string out(text, n);
    // The system's texts end in a full stop and a line break.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty()) out = "Windows Sockets error " + std::to_string(code);
    return out;
}

socket_library::socket_library() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    // A library that offers only an older version is no use: release it.
    if (started_ && data.wVersion != MAKEWORD(2, 2)) {
        WSACleanup();
        started_ = false;
    }
}

socket_library::~socket_library() {
    if (started_) WSACleanup();
}

int socket_open_udp(std::uint32_t addr, std::uint16_t port) {
    // Not inherited by child processes, as SOCK_CLOEXEC on Linux. Overlapped,
    // as socket() makes them: SO_RCVTIMEO takes effect only on such a socket
    // (Windows Sockets documentation of SO_RCVTIMEO); on another a receive
    // waits for ever.
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    const sockaddr_in sa = to_sockaddr(udp_peer{addr, port});
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = WSAGetLastError();
        closesocket(s);
        WSASetLastError(e);
        return -1;
    }
    report_connection_reset(s, FALSE);
    return static_cast<int>(s);
}

int socket_route_source(std::uint32_t dst, std::uint32_t& src) {
    // Connecting a datagram socket only asks the routing table; no packet
    // leaves.
    const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    const sockaddr_in to = to_sockaddr(udp_peer{dst, host_to_net16(9)});
    sockaddr_in local{};
    int len = sizeof local;
    int r = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (r == 0) r = getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    const int e = WSAGetLastError();
    closesocket(s);
    if (r != 0) {
        WSASetLastError(e);
        return -1;
    }
    src = local.sin_addr.s_addr;
    return 0;
}

int socket_close(int sock) { return closesocket(handle(sock)) == 0 ? 0 : -1; }

long socket_send_to(int sock, const udp_peer& to, const void* data, std::size_t len) {
    const sockaddr_in sa = to_sockaddr(to);
    const int n = sendto(handle(sock), static_cast<const char*>(data), static_cast<int>(len), 0,
                         reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return n == SOCKET_ERROR ? -1 : n;
}

// A limited broadcast from a socket bound to 0.0.0.0 leaves Windows through
// one interface only. IP_UNICAST_IF names the interface that the socket's
// datagrams leave by (the index in network order, as Windows wants it); it
// is set for this one datagram and cleared again, so that the socket's other
// traffic is routed as before. The source address is the interface's own.
int socket_send_out_of(int sock, const ipv4_addr_row& iface, const udp_peer& to, const void* data,
                       std::size_t len) {
    const SOCKET s = handle(sock);
    DWORD index = host_to_net32(iface.ifindex);
    if (setsockopt(s, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index), sizeof index) != 0)
        return -1;
    const long n = socket_send_to(sock, to, data, len);
    const int e = WSAGetLastError();
    index = 0;
    setsockopt(s, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&index), sizeof index);
    WSASetLastError(e);
    return n == static_cast<long>(len) ? 0 : -1;
}

long socket_receive_from(int sock, void* buf, std::size_t capacity, udp_peer& from, bool dont_wait) {
    if (dont_wait) {
        const int ready = socket_wait_readable(sock, 0);
        if (ready < 0) return -1;
        if (ready == 0) {
            WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
    }
    sockaddr_in sa{};
    int sa_len = sizeof sa;
    const int n = recvfrom(handle(sock), static_cast<char*>(buf), static_cast<int>(capacity), 0,
                           reinterpret_cast<sockaddr*>(&sa), &sa_len);
    // Windows keeps the first `capacity` bytes of a datagram that did not
    // fit and says WSAEMSGSIZE, without its real length.
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) return receive_failed();
    from.addr = sa.sin_addr.s_addr;
    from.port = sa.sin_port;
    return n == SOCKET_ERROR ? static_cast<long>(capacity) + 1 : n;
}

int socket_receive_waiting(int sock, datagram_slot* slots, std::size_t count) {
    // Windows has no batch receive for UDP: one recvfrom per datagram while
    // any waits, which is what a batch saves on Linux.
    if (count > SOCKET_BATCH_MAX) count = SOCKET_BATCH_MAX;
    std::size_t n = 0;
    while (n < count) {
        datagram_slot& slot = slots[n];
        const long len = socket_receive_from(sock, slot.data, slot.capacity, slot.from, true);
        if (len < 0) {
            const int e = WSAGetLastError();
            if (e == WSAEWOULDBLOCK) break;
            // ICMP port unreachable about an earlier datagram is no datagram
            // and no failure of this socket.
            if (e == WSAECONNRESET) continue;
            if (n > 0) break;
            return -1;
        }
        slot.truncated = static_cast<std::size_t>(len) > slot.capacity;
        slot.length = slot.truncated ? slot.capacity : static_cast<std::size_t>(len);
        ++n;
    }
    return static_cast<int>(n);
}

int socket_wait_readable(int sock, int timeout_ms) {
    WSAPOLLFD pfd{};
    pfd.fd = handle(sock);
    pfd.events = POLLRDNORM;
    const int ready = WSAPoll(&pfd, 1, timeout_ms);
    return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

int socket_enable_broadcast(int sock) {
    const BOOL on = TRUE;
    return setsockopt(handle(sock), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0
               ? 0
               : -1;
}

void socket_grow_receive_buffer(int sock, int bytes) {
    // Windows grants what is asked, within its own limits; a refusal keeps
    // the default.
    setsockopt(handle(sock), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int socket_set_receive_timeout(int sock, int milliseconds) {
    const DWORD ms = static_cast<DWORD>(milliseconds);
    return setsockopt(handle(sock), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0
               ? 0
               : -1;
}

// With SIO_UDP_CONNRESET on, an ICMP port unreachable fails the next receive
// with WSAECONNRESET. Where the call is not supported the system's default
// stands, which is on.
int socket_report_unreachable(int sock) {
    report_connection_reset(handle(sock), TRUE);
    return 0;
}

// WSAECONNRESET on a UDP socket is an ICMP port unreachable about one of its
// datagrams; Windows does not say whose, so `where` is left 0.0.0.0.
int socket_read_unreachable(int /*sock*/, int error, udp_peer& where) {
    if (error != WSAECONNRESET) return -1;
    where = udp_peer{};
    return 1;
}

std::string ipv4_dotted(std::uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) != nullptr ? buf : "";
}

bool ipv4_from_dotted(const char* text, std::uint32_t& addr) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    addr = a.s_addr;
    return true;
}
