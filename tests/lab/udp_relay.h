// A UDP relay for one TFTP client that stands in for a server and spoils the
// link on the way: it holds datagrams for a while, doubles some and lets some
// fall behind later ones. The kernel here has no netem, so this is how the
// lab makes delay, duplication and reordering.
//
// The client sends its request to the relay's listening address; the relay
// sends it on to the server from a socket of its own. The server answers from
// a port of its own per transfer (RFC 1350 transfer identifiers), so for each
// server port the relay opens a port of its own towards the client and maps
// the two onto each other.
//
// Sockets are made in the constructor and the worker runs in the network
// namespace of the thread that constructs the relay.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lab {

struct relay_faults {
    int delay_ms = 0;             // every datagram is held this long, each way
    double duplicate = 0;         // share of datagrams sent twice
    double reorder = 0;           // share held `reorder_ms` longer than the rest
    int reorder_ms = 3;
    std::uint64_t seed = 1;
};

class udp_relay {
public:
    // Listens on `listen_ip`:`listen_port`; forwards to `server_ip`:`server_port`.
    udp_relay(const std::string& listen_ip, std::uint16_t listen_port, const std::string& server_ip,
              std::uint16_t server_port, relay_faults faults)
        : faults_(faults), rng_(faults.seed), listen_ip_(::inet_addr(listen_ip.c_str())) {
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = ::inet_addr(server_ip.c_str());
        server_.sin_port = htons(server_port);
        listen_ = open_socket(listen_ip_, listen_port);
        upstream_ = open_socket(INADDR_ANY, 0);
        worker_ = std::thread([this] { run(); });
    }
    ~udp_relay() {
        stop_ = true;
        worker_.join();
        ::close(listen_);
        ::close(upstream_);
        for (auto& [port, fd] : towards_client_) ::close(fd);
    }
    udp_relay(const udp_relay&) = delete;
    udp_relay& operator=(const udp_relay&) = delete;

    // Datagrams forwarded, and how many of them went twice.
    std::uint64_t forwarded() const { return forwarded_.load(); }
    std::uint64_t duplicated() const { return duplicated_.load(); }
    std::uint64_t reordered() const { return reordered_.load(); }

private:
    using clock = std::chrono::steady_clock;
    struct pending {
        clock::time_point when;
        std::uint64_t order;
        int fd;
        sockaddr_in to;
        std::vector<std::uint8_t> bytes;
        bool operator>(const pending& o) const { return when != o.when ? when > o.when : order > o.order; }
    };

    static int open_socket(std::uint32_t addr, std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("relay: socket failed");
        // Bursts of large blocks must not overflow the relay itself.
        const int big = 8 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = addr;
        sa.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            throw std::runtime_error("relay: bind failed");
        }
        return fd;
    }

    void schedule(int fd, const sockaddr_in& to, std::vector<std::uint8_t> bytes) {
        std::uniform_real_distribution<double> u(0, 1);
        auto when = clock::now() + std::chrono::milliseconds(faults_.delay_ms);
        if (u(rng_) < faults_.reorder) {
            when += std::chrono::milliseconds(faults_.reorder_ms);
            ++reordered_;
        }
        const bool twice = u(rng_) < faults_.duplicate;
        if (twice) {
            ++duplicated_;
            queue_.push({when, order_++, fd, to, bytes});
        }
        queue_.push({when, order_++, fd, to, std::move(bytes)});
        ++forwarded_;
    }

    void flush_due() {
        const auto now = clock::now();
        while (!queue_.empty() && queue_.top().when <= now) {
            const pending& p = queue_.top();
            ::sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
            queue_.pop();
        }
    }

    void run() {
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            std::vector<pollfd> fds = {{listen_, POLLIN, 0}, {upstream_, POLLIN, 0}};
            std::vector<std::uint16_t> server_ports = {0, 0};
            for (auto& [port, fd] : towards_client_) {
                fds.push_back({fd, POLLIN, 0});
                server_ports.push_back(port);
            }
            int wait_ms = 20;
            if (!queue_.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue_.top().when - clock::now());
                wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(wait_ms, left.count())));
            }
            ::poll(fds.data(), fds.size(), wait_ms);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                for (;;) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    const ssize_t n = ::recvfrom(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                                 reinterpret_cast<sockaddr*>(&from), &len);
                    if (n < 0) break;
                    std::vector<std::uint8_t> bytes(buf.begin(), buf.begin() + n);
                    if (i == 0) {
                        // A request from the client: on to the server's port.
                        client_ = from;
                        schedule(upstream_, server_, std::move(bytes));
                    } else if (i == 1) {
                        // From the server's transfer port: to the client, from
                        // the relay's port that stands for it.
                        if (from.sin_addr.s_addr != server_.sin_addr.s_addr) continue;
                        const std::uint16_t port = ntohs(from.sin_port);
                        auto it = towards_client_.find(port);
                        if (it == towards_client_.end()) it = towards_client_.emplace(port, open_socket(listen_ip_, 0)).first;
                        schedule(it->second, client_, std::move(bytes));
                    } else {
                        // From the client to the transfer port it was given.
                        sockaddr_in to = server_;
                        to.sin_port = htons(server_ports[i]);
                        schedule(upstream_, to, std::move(bytes));
                    }
                }
            }
            flush_due();
        }
    }

    relay_faults faults_;
    std::mt19937_64 rng_;
    std::uint32_t listen_ip_;
    sockaddr_in server_{};
    sockaddr_in client_{};
    int listen_ = -1;
    int upstream_ = -1;
    std::map<std::uint16_t, int> towards_client_;
    std::priority_queue<pending, std::vector<pending>, std::greater<>> queue_;
    std::uint64_t order_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> forwarded_{0}, duplicated_{0}, reordered_{0};
    std::thread worker_;
};

}  // namespace lab
