// The floor for bench_scan: what a plain recvmmsg loop costs for the same
// answers. Like the scanner it listens on every usable local address at port
// 17784 with the same receive buffer and sends the same probe once a second,
// from the first second to the last; it only counts what arrives (no checks,
// no records, no hand-over). Prints one JSON line:
//   {"answers": N, "interfaces": K}
// Run it inside a lab namespace only: it broadcasts.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "net/broadcast.h"
#include "net/device_scanner.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/addr_table.h"

namespace {

using steady = std::chrono::steady_clock;

unsigned long listen_on(std::uint32_t iface, int seconds) {
    const int sock = udp_open(iface, PROTO_PORT);
    if (sock < 0 || udp_enable_broadcast(sock) != 0) {
        std::perror("recv_floor: socket");
        std::exit(1);
    }
    const int bytes = device_scanner::RECEIVE_BUFFER_BYTES;
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);

    constexpr std::size_t N = device_scanner::RECEIVE_BATCH;
    std::array<std::array<std::uint8_t, DISCOVERY_BUF_SIZE>, N> data{};
    std::array<iovec, N> iov{};
    std::array<sockaddr_in, N> from{};
    std::array<mmsghdr, N> msgs{};
    unsigned long answers = 0;
    const auto t0 = steady::now();
    int probes = 0;
    for (;;) {
        const auto since = steady::now() - t0;
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        if (whole > probes) {
            probes = static_cast<int>(whole);
            device_scanner::send_probe(sock, iface);
            if (probes >= seconds) break;
        }
        for (std::size_t i = 0; i < N; ++i) {
            iov[i] = {data[i].data(), data[i].size()};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(sock, msgs.data(), N, MSG_DONTWAIT, nullptr);
        if (n > 0) {
            for (int i = 0; i < n; ++i)
                if (from[static_cast<std::size_t>(i)].sin_port == htons(PROTO_PORT)) ++answers;
            continue;
        }
        const auto next_probe = t0 + std::chrono::seconds(probes + 1);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_probe - steady::now()).count();
        pollfd pfd{sock, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(wait > 0 ? wait : 0));
    }
    udp_close(sock);
    return answers;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<ipv4_addr_row> table;
    if (read_ipv4_addr_table(table) != 0) {
        std::fprintf(stderr, "recv_floor: cannot read the address table\n");
        return 1;
    }
    std::vector<std::uint32_t> ifaces;
    for (const auto& row : table)
        if (is_usable_local_address(row)) ifaces.push_back(row.addr);
    std::atomic<unsigned long> total{0};
    std::vector<std::thread> threads;
    for (const auto iface : ifaces) threads.emplace_back([&total, iface, seconds] { total += listen_on(iface, seconds); });
    for (auto& t : threads) t.join();
    std::printf("{\"answers\": %lu, \"interfaces\": %zu}\n", total.load(), ifaces.size());
    return 0;
}
