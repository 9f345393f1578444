// Test helpers for the device commands without a lab: each test runs in a
// network namespace of its own (so port 17784 and the address table are its
// own) with a veth link whose far end nobody answers on, sees every datagram
// that leaves through that link, and plays the device by writing UDP
// datagrams by hand, from any source port, 17784 included.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_network.h"
#include "support/test_support.h"

namespace private_net {

inline std::uint32_t ip_of(const char* text) { return test_support::dotted(text); }

// Open descriptors of this process: a failed command must leave none behind.
inline int open_fd_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// The fixture: needs root for its namespace; skips without it, except under
// CI=true, where a skipped test would hide that nothing was tested.
class isolated : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0) return;
        SKIP_OR_FAIL("needs root for a private network namespace with links (run as root, or under CI=true to fail)");
    }

    // Runs `body` on a new thread that lives in a new network namespace with
    // lo up, after running `ip` with each of `ip_setup` (such as "addr add
    // 10.77.0.1/24 dev lo"). Threads that `body` starts live there too. The
    // namespace goes away with its last user.
    void run_isolated(const std::vector<std::string>& ip_setup, const std::function<void()>& body) {
        std::exception_ptr failure;
        std::thread t([&] {
            try {
                if (::unshare(CLONE_NEWNET) != 0) {
                    ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
                    return;
                }
                if (const std::string problem = test_support::loopback_up(); !problem.empty()) {
                    ADD_FAILURE() << problem;
                    return;
                }
                // ip(8) inherits this thread's namespace through fork.
                std::string cmd = "true";
                for (const auto& c : ip_setup) cmd += " && ip " + c;
                if (std::system(cmd.c_str()) != 0) {
                    ADD_FAILURE() << "could not set up the namespace: " << cmd;
                    return;
                }
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        t.join();
        if (failure) std::rethrow_exception(failure);
    }
};

struct udp_datagram {
    std::uint32_t src = 0, dst = 0;      // network order
    std::uint16_t sport = 0, dport = 0;  // host order
    std::vector<std::uint8_t> payload;
};

// The `ip` commands for a veth link v0 (carrying `cidrs`) to v1, on which
// `absent_hosts` are given a link address: unicast to them leaves through v0
// at once, without an ARP wait, and is never answered.
inline std::vector<std::string> veth_link(const std::vector<std::string>& cidrs,
                                          const std::vector<std::string>& absent_hosts) {
    std::vector<std::string> out = {"link add v0 type veth peer name v1", "link set v1 address 02:00:00:00:00:01",
                                    "link set v0 up", "link set v1 up"};
    for (const auto& c : cidrs) out.push_back("addr add " + c + " dev v0");
    for (const auto& h : absent_hosts) out.push_back("neigh add " + h + " lladdr 02:00:00:00:00:01 dev v0");
    return out;
}

// Every IPv4 UDP datagram that this namespace sends out through one link,
// broadcast or unicast, each seen once.
class link_capture {
public:
    explicit link_capture(const char* link = "v0") {
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll sa{};
        sa.sll_family = AF_PACKET;
        sa.sll_protocol = htons(ETH_P_ALL);
        sa.sll_ifindex = static_cast<int>(::if_nametoindex(link));
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            ADD_FAILURE() << "packet capture on " << link << ": " << std::strerror(errno);
    }
    ~link_capture() {
        if (fd_ >= 0) ::close(fd_);
    }
    link_capture(const link_capture&) = delete;
    link_capture& operator=(const link_capture&) = delete;

    // The next datagram to `dport`, waiting at most `timeout_ms`.
    std::optional<udp_datagram> next(int timeout_ms, std::uint16_t dport = 17784) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || fd_ < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[70000];
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Only what leaves: a broadcast also comes back in as a local copy.
            if (n < 20 || from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP)) continue;
            const std::size_t ihl = (buf[0] & 0x0F) * 4u;
            if (buf[9] != IPPROTO_UDP || static_cast<std::size_t>(n) < ihl + 8) continue;
            udp_datagram d;
            std::memcpy(&d.src, buf + 12, 4);
            std::memcpy(&d.dst, buf + 16, 4);
            d.sport = static_cast<std::uint16_t>(buf[ihl] << 8 | buf[ihl + 1]);
            d.dport = static_cast<std::uint16_t>(buf[ihl + 2] << 8 | buf[ihl + 3]);
            d.payload.assign(buf + ihl + 8, buf + n);
            if (d.dport == dport) return d;
        }
    }

    // Everything to `dport` until `quiet_ms` pass without one.
    std::vector<udp_datagram> rest(int quiet_ms, std::uint16_t dport = 17784) {
        std::vector<udp_datagram> out;
        while (auto d = next(quiet_ms, dport)) out.push_back(std::move(*d));
        return out;
    }

private:
    int fd_ = -1;
};

// Sends `payload` in a UDP datagram written by hand from `src`:`sport` (a
// local address) to `dst`:`dport`, so that it can come from port 17784 while
// the command under test holds that port.
inline void inject_udp(const char* src, std::uint16_t sport, const char* dst, std::uint16_t dport,
                       const std::vector<std::uint8_t>& payload) {
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip_of(src);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
    std::vector<std::uint8_t> dgram(8 + payload.size());
    const auto total = static_cast<std::uint16_t>(dgram.size());
    dgram[0] = static_cast<std::uint8_t>(sport >> 8);
    dgram[1] = static_cast<std::uint8_t>(sport);
    dgram[2] = static_cast<std::uint8_t>(dport >> 8);
    dgram[3] = static_cast<std::uint8_t>(dport);
    dgram[4] = static_cast<std::uint8_t>(total >> 8);
    dgram[5] = static_cast<std::uint8_t>(total);
    // Checksum 0: none, which IPv4 allows.
    std::copy(payload.begin(), payload.end(), dgram.begin() + 8);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip_of(dst);
    const ssize_t n = ::sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    ASSERT_EQ(n, static_cast<ssize_t>(dgram.size())) << std::strerror(errno);
}

}  // namespace private_net
