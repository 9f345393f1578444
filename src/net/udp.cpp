/*
 * Wraps the socket layer's calls for UDP; udp_recv adds a filter on the sender under one time
 * budget. Dropped datagrams and interrupted waits go round its loop again and draw on that same
 * budget, so stray traffic cannot prolong a wait.
 */
#include "net/udp.h"

#include <chrono>

int udp_open(std::uint32_t local_addr, std::uint16_t local_port) {
    return socket_open_udp(local_addr, host_to_net16(local_port));
}

int udp_send(int sock, const udp_peer& to, const void* data, int len) {
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        const long n = socket_send_to(sock, to, p, static_cast<std::size_t>(len));
        if (n < 0) return -1;
        p += n;
        len -= static_cast<int>(n);
    }
    return 0;
}

udp_wait udp_recv(int sock, udp_peer& peer, void* buf, int& len, int timeout) {
    // `peer` and `len` serve as input and output, and `peer` is overwritten by each arrival, so
    // the filter and the capacity are kept aside.
    const udp_peer wanted = peer;
    const int capacity = len;
    using namespace std::chrono;
    const steady_clock::duration budget = seconds(timeout);
    steady_clock::duration spent{};
    for (;;) {
        // A timeout of 0 returns here without looking at the socket.
        if (spent >= budget) return udp_wait::timed_out;
        const auto before = steady_clock::now();
        // Rounding up keeps a remainder below one millisecond from becoming a wait of 0, which
        // would report a timeout early.
        const int ready = socket_wait_readable(sock, static_cast<int>(ceil<milliseconds>(budget - spent).count()));
        spent += steady_clock::now() - before;
        if (ready < 0) {
            if (socket_error() == SOCKET_ERR_INTERRUPTED) continue;
            return udp_wait::failed;
        }
        if (ready == 0) return udp_wait::timed_out;

        udp_peer from;
        const long n = socket_receive_from(sock, buf, static_cast<std::size_t>(capacity), from);
        if (n < 0) {
            if (socket_error() == SOCKET_ERR_INTERRUPTED) continue;
            return udp_wait::failed;
        }
        peer = from;
        // A datagram from someone we are not waiting for is dropped whatever its
        // size: a stray oversized one must not end the exchange of the wanted peer.
        if (wanted.addr != 0 && wanted.addr != peer.addr) continue;
        if (wanted.port != 0 && wanted.port != peer.port) continue;
        if (n > capacity) {
            set_socket_error(SOCKET_ERR_TOO_LONG);
            return udp_wait::failed;
        }
        len = static_cast<int>(n);
        return udp_wait::datagram;
    }
}

int udp_close(int sock) { return socket_close(sock); }

int udp_enable_broadcast(int sock) { return socket_enable_broadcast(sock); }
