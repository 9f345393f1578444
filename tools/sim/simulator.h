// One process that plays one or many Quorvatin devices on UDP port 17784.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tftp_receiver.h"
#include "wire.h"

namespace sim {

using clock = std::chrono::steady_clock;

struct sim_device {
    device_identity id;
    clock::time_point silent_until{};  // rebooting until then
    unsigned ifindex = 0;               // interface holding its address, when it answers per interface
};

struct sim_config {
    std::vector<sim_device> devices;
    answer_style style;
    std::uint16_t answer_port = PROTO_PORT;  // UDP source port of discovery answers
    bool burst = false;                      // all answers of a probe in one sendmmsg
    bool per_iface = false;                  // a probe is answered by the devices of the interface it came in on
    int spread_ms = 0;                       // each answer after a random 0..spread_ms delay
    int junk = 0;                            // junk datagrams per probe
    setip_reply setip = setip_reply::confirm;
    double setip_fail_rate = 0;  // share of set-IP requests that get no answer and change nothing
    int setip_delay_ms = 0;
    int reboot_silence_s = 5;
    std::string iface;  // where device addresses live
    std::uint8_t default_prefix = 24;
    std::uint32_t seed = 0;
    tftp_config tftp;
};

// One JSON object per line, flushed at once, so that a reader on a pipe sees
// each event as it happens.
class event_log {
public:
    explicit event_log(std::FILE* out) : out_(out) {}
    void write(const nlohmann::ordered_json& event);

private:
    std::FILE* out_;
};

class simulator {
public:
    simulator(sim_config config, event_log& log);
    ~simulator();
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Opens the sockets; false with `error` set when it cannot listen.
    bool open(std::string& error);

    // Serves until SIGTERM or SIGINT arrives on `signal_fd`; returns the exit code.
    int run(int signal_fd);

private:
    struct outgoing {
        std::uint32_t from_ip;  // network order
        std::uint32_t to_ip;    // network order
        std::uint16_t to_port;  // host order
        std::vector<std::uint8_t> bytes;
    };

    void drain(int sock);
    void on_datagram(std::span<const std::uint8_t> d, std::uint32_t from_ip, std::uint16_t from_port,
                     std::uint32_t to_ip, unsigned ifindex);
    void on_probe(const request_view& r, std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                  unsigned ifindex, nlohmann::ordered_json& ev);
    void on_setip(const request_view& r, std::uint32_t from_ip, std::uint16_t from_port, nlohmann::ordered_json& ev);
    void on_reboot(const request_view& r, nlohmann::ordered_json& ev);
    std::vector<std::size_t> named_devices(const request_view& r) const;
    // The named devices that are not rebooting; when there are none, `ev`
    // says the request is ignored and why.
    std::vector<std::size_t> awake_named_devices(const request_view& r, nlohmann::ordered_json& ev) const;
    // The MACs of `devices` for a log line, at most a screenful of them.
    nlohmann::ordered_json listed_macs(const std::vector<std::size_t>& devices) const;
    void take_address(std::size_t device, const setip_settings& s);
    void send_junk(std::uint32_t to_ip, std::uint16_t to_port);
    // Sends each datagram from its own source address; counts the failures.
    int send_all(int sock, std::vector<outgoing>& batch, bool one_call);
    void report_send_failures(const char* what, int failed, int err);
    void at(clock::time_point when, std::function<void()> task);
    void run_due_tasks();
    int wait_ms() const;

    sim_config cfg_;
    event_log& log_;
    int sock_ = -1;             // bound to port 17784: receives everything, sends most
    int answer_sock_ = -1;      // discovery answers when they leave from another port
    int wrong_port_sock_ = -1;  // set-IP answers that leave from another port
    unsigned ifindex_ = 0;
    int epoll_ = -1;
    std::unique_ptr<tftp_receiver> tftp_;
    std::multimap<clock::time_point, std::function<void()>> tasks_;
    std::mt19937 rng_;
    std::mt19937 setip_rng_;  // of its own, so that turning on failures moves no other random choice
    unsigned long received_ = 0;
};

}  // namespace sim
