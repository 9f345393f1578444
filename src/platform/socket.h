// The socket calls of the network core, where Linux and Windows differ:
// creating, binding and closing a UDP socket, the errors and their texts,
// waiting and receiving, the options the core sets, and sending a broadcast
// out of one chosen interface.
//
// A socket is an int on both systems. On Windows it holds a SOCKET, which is
// a kernel handle: Windows keeps handles within 32 bits so that 32- and
// 64-bit programs can share them ("Interprocess Communication Between 32-bit
// and 64-bit Applications"), so the conversion loses nothing, and -1 stands
// for INVALID_SOCKET as it stands for a failed socket() on Linux.
//
// Addresses and ports in `udp_peer` are in network order, as on the wire.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/addr_table.h"

struct udp_peer {
    std::uint32_t addr = 0;  // network order; 0 = any
    std::uint16_t port = 0;  // network order; 0 = any
};

// Byte order, without the system's headers (which on Windows bring the
// whole of windows.h along).
constexpr std::uint16_t host_to_net16(std::uint16_t v) {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
constexpr std::uint32_t host_to_net32(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr std::uint16_t net_to_host16(std::uint16_t v) { return host_to_net16(v); }
constexpr std::uint32_t net_to_host32(std::uint32_t v) { return host_to_net32(v); }
static_assert(std::endian::native == std::endian::little, "both targets are little-endian");

inline constexpr std::uint32_t IPV4_BROADCAST = 0xFFFFFFFFu;  // the same in either order
inline constexpr std::uint32_t IPV4_LOOPBACK = host_to_net32(0x7F000001u);

// The error codes the core tells apart. On Linux they are errno values, on
// Windows Windows Sockets codes (WSAGetLastError).
#ifdef _WIN32
inline constexpr int SOCKET_ERR_INTERRUPTED = 10004;     // WSAEINTR
inline constexpr int SOCKET_ERR_WOULD_BLOCK = 10035;     // WSAEWOULDBLOCK, and a receive timeout
inline constexpr int SOCKET_ERR_TOO_LONG = 10040;        // WSAEMSGSIZE
inline constexpr int SOCKET_ERR_ADDRESS_IN_USE = 10048;  // WSAEADDRINUSE
inline constexpr int SOCKET_ERR_UNREACHABLE = 10051;     // WSAENETUNREACH
inline constexpr int SOCKET_ERR_REFUSED = 10054;         // WSAECONNRESET: ICMP port unreachable on UDP
#else
inline constexpr int SOCKET_ERR_INTERRUPTED = 4;         // EINTR
inline constexpr int SOCKET_ERR_WOULD_BLOCK = 11;        // EAGAIN, EWOULDBLOCK
inline constexpr int SOCKET_ERR_TOO_LONG = 90;           // EMSGSIZE
inline constexpr int SOCKET_ERR_ADDRESS_IN_USE = 98;     // EADDRINUSE
inline constexpr int SOCKET_ERR_UNREACHABLE = 101;       // ENETUNREACH
inline constexpr int SOCKET_ERR_REFUSED = 111;           // ECONNREFUSED
#endif

// The calling thread's last socket error, and setting it.
int socket_error();
void set_socket_error(int code);
// The system's text for a code of socket_error().
std::string socket_error_text(int code);

// The socket library, for as long as this object lives: Windows Sockets 2.2
// on Windows (WSAStartup, WSACleanup), nothing to do on Linux. Every socket
// call needs one alive.
class socket_library {
public:
    socket_library();
    ~socket_library();
    socket_library(const socket_library&) = delete;
    socket_library& operator=(const socket_library&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};
// What a program says when the library cannot be started.
inline constexpr const char* SOCKET_LIBRARY_FAILED = "Cannot initialize Winsock ver. 2.2";

// A new UDP socket bound to `addr`:`port` (both network order), not
// inherited by child processes; -1 on failure, with socket_error() set.
int socket_open_udp(std::uint32_t addr, std::uint16_t port);
int socket_close(int sock);

// Sends `len` bytes as one datagram; the number sent, or -1.
long socket_send_to(int sock, const udp_peer& to, const void* data, std::size_t len);

// Sends one datagram to `to` out of `iface` only, from its address where the
// system lets the sender choose: the way to reach one link with a limited
// broadcast. 0 or -1.
int socket_send_out_of(int sock, const ipv4_addr_row& iface, const udp_peer& to, const void* data,
                       std::size_t len);

// The local address that a datagram to `dst` (network order) leaves from,
// as the routing table picks it, into `src`; nothing is sent. 0, or -1 with
// socket_error() set (SOCKET_ERR_UNREACHABLE when no route leads there).
int socket_route_source(std::uint32_t dst, std::uint32_t& src);

// Receives one datagram into `buf` and its sender into `from`. Returns the
// datagram's length, which is more than `capacity` when it did not fit (then
// the first `capacity` bytes are in `buf`); -1 on failure, with
// SOCKET_ERR_WOULD_BLOCK when nothing came (`dont_wait`, or the socket's
// receive timeout ran out).
long socket_receive_from(int sock, void* buf, std::size_t capacity, udp_peer& from, bool dont_wait = false);

// One datagram of a batch, read by socket_receive_waiting.
struct datagram_slot {
    std::uint8_t* data = nullptr;  // set by the caller
    std::size_t capacity = 0;      // set by the caller
    std::size_t length = 0;        // bytes in `data`
    bool truncated = false;        // the datagram was longer than `capacity`
    udp_peer from;
};
inline constexpr std::size_t SOCKET_BATCH_MAX = 64;

// Reads the datagrams already waiting, up to `count` (at most
// SOCKET_BATCH_MAX), without waiting and without allocating: their number,
// 0 when none waits, -1 on failure.
int socket_receive_waiting(int sock, datagram_slot* slots, std::size_t count);

// Waits until a datagram can be read: 1, 0 when `timeout_ms` ran out, -1 on
// failure (SOCKET_ERR_INTERRUPTED when a signal came).
int socket_wait_readable(int sock, int timeout_ms);

int socket_enable_broadcast(int sock);
// Asks for a receive buffer of `bytes`, past the system's ceiling where
// allowed; keeps the default when refused.
void socket_grow_receive_buffer(int sock, int bytes);
// Bounds each blocking receive; 0 or -1.
int socket_set_receive_timeout(int sock, int milliseconds);

// Asks that ICMP errors about the socket's datagrams be reported; 0 or -1.
int socket_report_unreachable(int sock);
// After a send or receive that failed with `error`: 1 when it failed because
// a port we sent to is unreachable, with that destination in `where` (0.0.0.0
// when the system does not say which), 0 for another ICMP error, -1 when the
// failure was no ICMP error.
int socket_read_unreachable(int sock, int error, udp_peer& where);

// IPv4 address text: dotted decimal, and its strict reading (exactly four
// decimal parts). Addresses in network order.
std::string ipv4_dotted(std::uint32_t addr);
bool ipv4_from_dotted(const char* text, std::uint32_t& addr);

// Owns a socket of socket_open_udp() and closes it when it goes; move-only.
class unique_socket {
public:
    unique_socket() = default;
    explicit unique_socket(int sock) : sock_(sock) {}
    ~unique_socket() { reset(); }
    unique_socket(unique_socket&& other) noexcept : sock_(other.release()) {}
    unique_socket& operator=(unique_socket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_socket(const unique_socket&) = delete;
    unique_socket& operator=(const unique_socket&) = delete;

    int get() const { return sock_; }
    explicit operator bool() const { return sock_ >= 0; }
    // Gives the socket up without closing it.
    int release() {
        const int s = sock_;
        sock_ = -1;
        return s;
    }
    // Closes the socket held, if any, and holds `sock`.
    void reset(int sock = -1) {
        if (sock_ >= 0) socket_close(sock_);
        sock_ = sock;
    }

private:
    int sock_ = -1;
};
