// The UDP helpers on loopback.
#include "net/udp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace udp_test {

namespace {

// Runs the UDP helpers against real sockets on the loopback address, so timing and queueing are
// those of the kernel. Sockets are opened on port 0 and the chosen port is read back, which keeps
// tests from colliding. Most tests send from one socket and receive on the other, where the peer
// argument is both the sender filter and the place the real sender is reported. The length goes in
// as capacity and comes out as the datagram's size, but stays unchanged on timeout or failure.
// Addresses and ports in a peer are in network byte order.
const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

// Returns host byte order, so callers building a peer have to apply htons again.
std::uint16_t port_of(int sock) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

int open_fd_count() {
    int n = 0;
    // F_GETFD fails on a descriptor that isn't open, which makes it a probe without side effects.
    // Descriptors from 1024 up are not counted.
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// GoogleTest builds a new fixture object for each test, so the initialisers give every test its
// own pair with empty queues.
struct pair_of_sockets : ::testing::Test {
    int a = udp_open(loopback, 0);
    int b = udp_open(loopback, 0);
    void TearDown() override {
        udp_close(a);
        udp_close(b);
    }
    udp_peer to_b() const { return {loopback, htons(port_of(b))}; }
    void send_from_a(std::size_t n) {
        std::vector<std::uint8_t> data(n, 0x5A);
        // ASSERT_EQ works only in a function returning void, and a failure leaves just this
        // helper, not the calling test.
        ASSERT_EQ(udp_send(a, to_b(), data.data(), static_cast<int>(n)), 0);
    }
};

}  // namespace

TEST(UdpOpen, RefusesAnAddressAndPortAlreadyHeldAndLeavesNoSocket) {
    const int first = udp_open(loopback, 0);
    ASSERT_GE(first, 0);
    // Counted after the first open, so that only a socket left over from the refused open could
    // change the number.
    const int before = open_fd_count();
    EXPECT_EQ(udp_open(loopback, port_of(first)), -1);
    EXPECT_EQ(open_fd_count(), before);
    udp_close(first);
}

TEST_F(pair_of_sockets, SendOfZeroBytesSendsNothing) {
    EXPECT_EQ(udp_send(a, to_b(), "x", 0), 0);
    EXPECT_EQ(udp_send(a, to_b(), "x", -5), 0);
    udp_peer any{};
    std::uint8_t buf[16];
    int len = sizeof buf;
    // Had either call sent an empty datagram, this would return datagram with length 0 instead of
    // running out the second.
    EXPECT_EQ(udp_recv(b, any, buf, len, 1), udp_wait::timed_out);
}

TEST_F(pair_of_sockets, TimeoutOfZeroOrLessReturnsAtOnceWithoutReceiving) {
    send_from_a(4);
    // The datagram is already queued, so timed_out here shows that the socket isn't even polled
    // for ready data.
    for (int timeout : {0, -1}) {
        udp_peer any{};
        std::uint8_t buf[16];
        int len = sizeof buf;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(udp_recv(b, any, buf, len, timeout), udp_wait::timed_out);
        // The shortest real wait is one second, so a bound of 900 ms tells the two apart with room
        // for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900)) << "waited for a datagram";
        EXPECT_EQ(len, 16);
    }
    // The datagram is still there for a real receive.
    udp_peer any{};
    std::uint8_t buf[16];
    int len = sizeof buf;
    EXPECT_EQ(udp_recv(b, any, buf, len, 1), udp_wait::datagram);
    EXPECT_EQ(len, 4);
}

TEST_F(pair_of_sockets, AcceptsAnEmptyDatagramAndReportsTheSender) {
    std::uint8_t none = 0;
    // A zero-length send is skipped by udp_send, so put an empty datagram on the wire directly.
    const sockaddr_in sa{AF_INET, htons(port_of(b)), {loopback}, {}};
    ASSERT_EQ(sendto(a, &none, 0, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    udp_peer peer{loopback, htons(port_of(a))};
    std::uint8_t buf[16];
    int len = sizeof buf;
    ASSERT_EQ(udp_recv(b, peer, buf, len, 1), udp_wait::datagram);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(peer.addr, loopback);
    EXPECT_EQ(ntohs(peer.port), port_of(a));
}

TEST_F(pair_of_sockets, ADatagramLongerThanTheCapacityFailsAndIsConsumed) {
    send_from_a(300);
    udp_peer any{};
    std::uint8_t buf[300];
    // Smaller than the array on purpose: the 300 bytes would fit the memory, so the refusal must
    // come from the capacity passed in.
    int len = 283;
    EXPECT_EQ(udp_recv(b, any, buf, len, 1), udp_wait::failed);
    EXPECT_EQ(len, 283);
    len = 283;
    EXPECT_EQ(udp_recv(b, any, buf, len, 1), udp_wait::timed_out);  // gone from the socket
}

TEST_F(pair_of_sockets, AnOversizedDatagramFromAnotherSenderIsOnlyDropped) {
    const int wanted = udp_open(loopback, 0);
    ASSERT_GE(wanted, 0);
    // Sent first, so the receive meets it before the wanted one. Unlike in the test above, the
    // sender filter takes precedence and the excess length is not reported as a failure.
    send_from_a(300);  // not from the wanted port
    std::uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(udp_send(wanted, to_b(), five, 5), 0);
    udp_peer peer{0, htons(port_of(wanted))};
    std::uint8_t buf[300];
    int len = 283;
    EXPECT_EQ(udp_recv(b, peer, buf, len, 1), udp_wait::datagram);
    EXPECT_EQ(len, 5);
    udp_close(wanted);
}

TEST_F(pair_of_sockets, DropsOtherSendersWithinTheSameTimeBudget) {
    const int wanted = udp_open(loopback, 0);
    ASSERT_GE(wanted, 0);
    send_from_a(3);  // from a port that is not wanted
    std::uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(udp_send(wanted, to_b(), five, 5), 0);
    udp_peer peer{0, htons(port_of(wanted))};  // any address, that port
    std::uint8_t buf[16];
    int len = sizeof buf;
    ASSERT_EQ(udp_recv(b, peer, buf, len, 1), udp_wait::datagram);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(ntohs(peer.port), port_of(wanted));

    // Only unwanted datagrams: the wait ends on time, not later.
    send_from_a(3);
    // The earlier receive used both peer and len for its results, so the filter and the capacity
    // must be set again.
    peer = {0, htons(port_of(wanted))};
    len = sizeof buf;
    EXPECT_EQ(udp_recv(b, peer, buf, len, 1), udp_wait::timed_out);
    EXPECT_EQ(len, 16);
    udp_close(wanted);
}

TEST_F(pair_of_sockets, NothingArrivingMeansTimeUpAfterAboutASecond) {
    udp_peer any{};
    std::uint8_t buf[16];
    int len = sizeof buf;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(udp_recv(b, any, buf, len, 1), udp_wait::timed_out);
    const auto waited = std::chrono::steady_clock::now() - t0;
    // A little under the full second, to allow for rounding in the wait. There is no upper bound,
    // as a busy machine may wake the test late.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(len, 16);
}

}  // namespace udp_test
