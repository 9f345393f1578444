#include "net/request_worker.h"

#include <chrono>
#include <string>
#include <system_error>
#include <utility>

#include "net/broadcast.h"
#include "net/device_text.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/port_owner.h"

namespace {

// Anything longer from the devices' port is no answer and ends the wait.
constexpr int ANSWER_CAPACITY = 1000;
constexpr std::size_t RECEIVE_BUFFER_SIZE = 1024;

// `what` failed with the socket error `code` (0: none), in words; for a port
// in use, who holds it.
worker_result socket_failure(std::string what, int code) {
    if (code != 0) what += ": " + socket_error_text(code);
    if (code == SOCKET_ERR_ADDRESS_IN_USE) {
        const std::string owner = udp_port_owner(PROTO_PORT);
        what += " (held by " + (owner.empty() ? std::string("another program") : owner) + ")";
    }
    return worker_result::failed(std::move(what));
}

worker_result closing(unique_socket& sock, worker_result r) {
    sock.reset();
    return r;
}

}  // namespace

worker_result send_request(unique_socket& sock, const request_route& route, std::span<const std::uint8_t> datagram) {
    const int len = static_cast<int>(datagram.size());
    sock.reset(udp_open(route.local_ip, PROTO_PORT));
    if (!sock) return socket_failure("cannot open UDP port " + std::to_string(PROTO_PORT), socket_error());
    if (route.broadcast) {
        if (udp_enable_broadcast(sock.get()) != 0)
            return closing(sock, socket_failure("cannot enable broadcasting", socket_error()));
        if (udp_broadcast_each_interface(sock.get(), PROTO_PORT, datagram.data(), len) != 0)
            return closing(sock, socket_failure("cannot broadcast on any local network", socket_error()));
        return worker_result::done();
    }
    if (udp_send(sock.get(), udp_peer{route.device_ip, host_to_net16(PROTO_PORT)}, datagram.data(), len) == 0)
        return worker_result::done();
    // Read before the address is worded, which may touch the error code.
    const int code = socket_error();
    return closing(sock, socket_failure("cannot send to " + ipv4_text(route.device_ip), code));
}

outgoing_request command_request(proto_command command, const request_route& route, const mac_bytes& mac,
                             std::span<const std::uint8_t> payload, request_events events) {
    outgoing_request req;
    req.route = route;
    const proto_addr dst = route.broadcast ? proto_addr::by_mac(mac) : proto_addr::by_ip(route.device_ip);
    req.datagram.assign(PROTO_PAYLOAD_OFFSET + payload.size(), 0);
    req.datagram.resize(build_request(req.datagram, dst, proto_addr::by_ip(route.local_ip), command, payload));
    req.accepts = [command](std::span<const std::uint8_t> d, std::uint32_t) { return is_command_answer(d, command); };
    req.events = events;
    return req;
}

request_worker::~request_worker() { close(); }

worker_result request_worker::start(event_queue* events, outgoing_request req) {
    // One request at a time: a second one would lose the socket and the
    // thread of the first.
    if (thread_.joinable() || sock_) return worker_result::failed("another request is under way");
    events_ = events;
    request_ = std::move(req);
    result_.store(request_outcome::ok);
    cancel_.store(false);
    worker_result sent = send_request(sock_, request_.route, request_.datagram);
    if (!sent.ok) return sent;
    try {
        thread_ = std::thread([this] { wait_answer(); });
    } catch (const std::system_error& e) {
        sock_.reset();
        return worker_result::failed(std::string("cannot start the thread that waits for the answer: ") + e.what());
    }
    return sent;
}

void request_worker::close() {
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread();
    sock_.reset();
}

void request_worker::cancel() { cancel_.store(true); }

void request_worker::post(const worker_event& e) {
    if (events_ != nullptr) events_->push(e);
}

void request_worker::wait_answer() {
    std::uint8_t buf[RECEIVE_BUFFER_SIZE] = {};
    const long limit = request_.answer_seconds;
    std::chrono::steady_clock::duration receiving{};
    long elapsed = 0;
    post(request_.events.started());
    post(request_.events.progress(0));
    for (;;) {
        // Each receive lasts at most a second, so a cancel is seen that soon.
        if (cancel_.load()) {
            result_.store(request_outcome::cancelled);
            break;
        }
        post(request_.events.progress(static_cast<int>(elapsed * 100 / limit)));
        if (elapsed >= limit) {
            result_.store(request_outcome::timeout);
            break;
        }
        // Any sender, but only from the protocol's port: the device may answer
        // from another address than the one the request went to (by MAC it
        // was never known); the command's check decides.
        udp_peer from{0, host_to_net16(PROTO_PORT)};
        int len = ANSWER_CAPACITY;
        const auto before = std::chrono::steady_clock::now();
        const udp_wait r = udp_recv(sock_.get(), from, buf, len, 1);
        if (r == udp_wait::failed) {
            result_.store(request_outcome::recv_error);
            break;
        }
        receiving += std::chrono::steady_clock::now() - before;
        elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(receiving).count());
        if (r != udp_wait::datagram) continue;
        // The request itself, heard back when it was broadcast, fails the
        // check like every other stray datagram.
        if (request_.accepts({buf, static_cast<std::size_t>(len)}, from.addr)) break;
    }
    post(request_.events.progress(100));
    post(request_.events.done(result_.load()));
}
