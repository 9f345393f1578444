// The TFTP write receiver of the simulated devices: every device takes
// uploads on its own address, port 69 (RFC 1350, with the blksize, tsize and
// windowsize options of RFC 2347, 2348, 2349 and 7440). Nothing is stored:
// each transfer keeps the size and an FNV-1a 64 hash of what arrived, and one
// log line tells how it ended. One event loop carries every transfer, so that
// a campaign of thousands of uploads at once costs a socket and a little
// memory each.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct sim_device;
class event_log;

struct tftp_config {
    bool enabled = false;
    std::uint64_t rate = 0;     // bytes per second and transfer; 0: as fast as the peer sends
    double fail_rate = 0;       // share of transfers that end with an ERROR
    long long fail_after = -1;  // when >= 0: failing transfers fail on block fail_after + 1
    int timeout_s = 10;         // a transfer whose peer is silent this long is given up
    std::uint32_t seed = 0;
};

// FNV-1a, 64 bits: cheap, and plenty to tell whether two images are the same.
inline constexpr std::uint64_t FNV1A64_OFFSET = 0xcbf29ce484222325ULL;
std::uint64_t fnv1a64(std::uint64_t hash, std::span<const std::uint8_t> bytes);
std::string hash_text(std::uint64_t hash);  // "fnv1a64:" and 16 hex digits

class tftp_receiver {
public:
    // `devices` is the simulator's own list: addresses change with set-IP
    // and silence with reboots, and the receiver always sees the present.
    tftp_receiver(const tftp_config& config, const std::vector<sim_device>& devices, event_log& log);
    ~tftp_receiver();
    tftp_receiver(const tftp_receiver&) = delete;
    tftp_receiver& operator=(const tftp_receiver&) = delete;

    // Listens on 0.0.0.0:69 and registers with `epoll_fd`; false with `error` set.
    bool open(int epoll_fd, std::string& error);
    // True when `fd` is one of the receiver's sockets; then it has been served.
    bool on_readable(int fd);
    // The earliest moment a transfer has something to do, if any.
    bool next_due(std::chrono::steady_clock::time_point& when) const;
    void run_due();

private:
    using clock = std::chrono::steady_clock;
    struct transfer;
    using key = std::tuple<std::size_t, std::uint32_t, std::uint16_t>;  // device, peer address, peer port

    void drain_listener();
    void on_request(std::span<const std::uint8_t> d, std::uint32_t peer_ip, std::uint16_t peer_port,
                    std::uint32_t to_ip);
    void start_transfer(std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip, std::uint16_t peer_port,
                        std::span<const std::uint8_t> request);
    void drain_transfer(transfer& t);
    void on_packet(transfer& t, std::span<const std::uint8_t> d);
    void on_data(transfer& t, std::uint16_t block, std::span<const std::uint8_t> payload);
    void send_ack(transfer& t, std::uint16_t block);
    void send_first_answer(transfer& t);
    void send(transfer& t, std::span<const std::uint8_t> bytes);
    void acknowledge_window(transfer& t);
    void finish(transfer& t);
    void fail(transfer& t, std::uint16_t code, const std::string& text, const char* outcome, const std::string& reason);
    void end(transfer& t, const char* outcome, const std::string& reason);
    // The log line of a transfer that ended, before what only its outcome has.
    nlohmann::ordered_json transfer_line(const transfer& t, const char* outcome) const;
    void service(transfer& t);
    void arm(transfer& t);
    void reply_from_listener(std::uint32_t from_ip, std::uint32_t peer_ip, std::uint16_t peer_port,
                             std::span<const std::uint8_t> bytes);
    void refuse(std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip, std::uint16_t peer_port,
                std::uint16_t code, const char* text, const std::string& reason);
    void log_request(const char* outcome, std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip,
                     std::uint16_t peer_port, const std::string& reason);
    std::uint64_t choose_fail_block(const transfer& t);

    tftp_config cfg_;
    const std::vector<sim_device>& devices_;
    event_log& log_;
    int epoll_ = -1;
    int listener_ = -1;
    std::unordered_map<int, std::unique_ptr<transfer>> transfers_;  // by socket
    std::map<key, int> by_peer_;                                     // the socket of each running transfer
    std::vector<unsigned> uploads_;                                  // complete uploads per device
    // Wake-ups as (when, socket, serial); one whose serial is no longer the
    // transfer's is stale and skipped.
    using wake = std::tuple<clock::time_point, int, std::uint64_t>;
    std::priority_queue<wake, std::vector<wake>, std::greater<>> wakes_;
    std::uint64_t serial_ = 0;
    std::mt19937 rng_;
};

}  // namespace sim
