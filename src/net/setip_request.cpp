#include "net/setip_request.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "net/broadcast.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/socket.h"

namespace {

// The device has this long to confirm, counted in whole seconds spent
// receiving, by a clock that setting the time of day does not move.
constexpr long ANSWER_WAIT_SECONDS = 10;
// Anything longer from port 17784 is no answer of ours and ends the wait.
constexpr int ANSWER_CAPACITY = 1000;
constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024;

}  // namespace

const char* setip_outcome_text(setip_outcome outcome) {
    switch (outcome) {
        case setip_outcome::ok: return "The device confirmed the new settings.";
        case setip_outcome::timeout: return "No answer from the device within 10 seconds.";
        case setip_outcome::recv_error: return "Receiving the answer failed.";
        case setip_outcome::cancelled: return "The wait for the answer was cancelled.";
    }
    return "Unknown outcome.";
}

setip_request::~setip_request() { close(); }

setip_outcome setip_request::result() const { return result_.load(); }

int setip_request::send_by_mac(event_queue* events, const std::uint8_t* mac, std::uint32_t new_ip,
                               std::uint32_t subnet, std::uint32_t gateway, int use_dhcp) {
    if (mac == nullptr) return -1;
    mac_bytes m{};
    std::copy_n(mac, m.size(), m.begin());
    const auto request = build_setip_request(proto_addr::by_mac(m), 0, {new_ip, subnet, gateway, use_dhcp});
    return send(events, 0, true, 0, request.data(), static_cast<int>(request.size()));
}

int setip_request::send_by_ip(event_queue* events, std::uint32_t local_ip, std::uint32_t device_ip,
                              std::uint32_t new_ip, std::uint32_t subnet, std::uint32_t gateway, int use_dhcp) {
    // Linux takes 0.0.0.0 as a destination to mean this host: the request
    // would come straight back, unanswered, instead of failing.
    if (device_ip == 0) return -1;
    const auto request =
        build_setip_request(proto_addr::by_ip(device_ip), local_ip, {new_ip, subnet, gateway, use_dhcp});
    return send(events, local_ip, false, device_ip, request.data(), static_cast<int>(request.size()));
}

int setip_request::send(event_queue* events, std::uint32_t local_ip, bool broadcast, std::uint32_t to,
                        const std::uint8_t* request, int len) {
    // One command at a time: a second one would lose the socket and the
    // thread of the first.
    if (thread_.joinable() || sock_) return -1;

    events_ = events;
    result_.store(setip_outcome::ok);
    cancel_.store(false);
    sock_.reset(udp_open(local_ip, PROTO_PORT));
    if (!sock_) return -1;
    if (broadcast) {
        if (udp_enable_broadcast(sock_.get()) != 0) return fail_send();
        if (udp_broadcast_each_interface(sock_.get(), PROTO_PORT, request, len) != 0) return fail_send();
    } else if (udp_send(sock_.get(), udp_peer{to, host_to_net16(PROTO_PORT)}, request, len) != 0) {
        return fail_send();
    }
    try {
        thread_ = std::thread([this] { wait_answer(); });
    } catch (const std::system_error&) {
        return fail_send();
    }
    return 0;
}

int setip_request::fail_send() {
    sock_.reset();
    return -1;
}

int setip_request::close() {
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread();
    sock_.reset();
    return 0;
}

void setip_request::cancel() { cancel_.store(true); }

void setip_request::post(const worker_event& e) {
    if (events_ != nullptr) events_->push(e);
}

void setip_request::wait_answer() {
    std::uint8_t buf[RECEIVE_BUFFER_SIZE] = {};
    std::chrono::steady_clock::duration receiving{};
    long elapsed = 0;
    post(ev::setip_started{});
    post(ev::setip_progress{0});
    for (;;) {
        // Each receive lasts at most a second, so a cancel is seen that soon.
        if (cancel_.load()) {
            result_.store(setip_outcome::cancelled);
            break;
        }
        post(ev::setip_progress{static_cast<int>(elapsed * 100 / ANSWER_WAIT_SECONDS)});
        if (elapsed >= ANSWER_WAIT_SECONDS) {
            result_.store(setip_outcome::timeout);
            break;
        }
        // Any sender, but only from the protocol's port: the device may answer
        // from another address than the one the request went to (by MAC it
        // was never known).
        udp_peer from{0, host_to_net16(PROTO_PORT)};
        int len = ANSWER_CAPACITY;
        const auto before = std::chrono::steady_clock::now();
        const udp_wait r = udp_recv(sock_.get(), from, buf, len, 1);
        if (r == udp_wait::failed) {
            result_.store(setip_outcome::recv_error);
            break;
        }
        receiving += std::chrono::steady_clock::now() - before;
        elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(receiving).count());
        if (r != udp_wait::datagram) continue;
        // Our own request, heard back when it was broadcast, is 40 bytes and
        // fails here like every other stray datagram.
        if (is_setip_answer({buf, static_cast<std::size_t>(len)})) break;
    }
    post(ev::setip_progress{100});
    post(ev::setip_done{result_.load()});
}
