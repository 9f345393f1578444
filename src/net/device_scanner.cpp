#include "net/device_scanner.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>

#include "net/broadcast.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/messages.h"

namespace {

std::string with_code(const char* text, int code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, text, code);
    return buf;
}

// Each scanning socket gets a receive buffer large enough for a burst of
// answers. SO_RCVBUFFORCE passes the system's ceiling where we are allowed to;
// elsewhere SO_RCVBUF takes what the ceiling grants. Neither failing is an
// error: the socket then keeps its default.
void grow_receive_buffer(int sock, int bytes) {
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace

device_scanner::~device_scanner() { stop(); }

std::string device_scanner::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

void device_scanner::set_last_error(std::string text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(text);
}

void device_scanner::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    if (notify_hwnd_ != nullptr) notify_hwnd_->post(message, wparam, lparam);
}

int device_scanner::start(notify_target* notify_hwnd, int listen_time) {
    // The previous scan's threads have all posted WM_SCAN_DONE, their last act.
    for (auto* ctx : threads_) {
        if (ctx->thread.joinable()) ctx->thread.join();
        delete ctx;
    }
    threads_.clear();
    delete gate_;
    gate_ = nullptr;

    notify_hwnd_ = notify_hwnd;
    listen_time_ = listen_time;

    std::vector<ipv4_addr_row> table;
    try {
        if (platform_.read_addresses(table) != 0) {
            set_last_error("Can not read adapters informations");
            return -1;
        }
        threads_.reserve(table.size());
        gate_ = new start_gate;
    } catch (const std::bad_alloc&) {
        set_last_error("Not enough memory");
        return fail_start();
    }

    for (const auto& row : table) {
        if (!is_usable_local_address(row)) continue;
        auto* ctx = new (std::nothrow) _scanner_thread_ctx;
        if (ctx == nullptr) {
            set_last_error("Not enough memory");
            return fail_start();
        }
        ctx->scanner = this;
        ctx->iface_ip = row.addr;
        start_gate* gate = gate_;
        try {
            ctx->thread = platform_.spawn([ctx, gate] {
                if (gate->wait()) scanner_thread(ctx);
            });
        } catch (const std::system_error& e) {
            delete ctx;
            set_last_error(with_code("Can not create thread, code: %d", e.code().value()));
            return fail_start();
        }
        threads_.push_back(ctx);  // room reserved above
    }
    gate_->open();
    return static_cast<int>(threads_.size());
}

int device_scanner::fail_start() {
    // The threads made so far are still held at the gate: they leave without
    // having run a step or posted anything.
    if (gate_ != nullptr) gate_->discard();
    while (!threads_.empty()) {
        auto* ctx = threads_.back();
        threads_.pop_back();
        if (ctx->thread.joinable()) ctx->thread.join();
        delete ctx;
    }
    return -1;
}

int device_scanner::stop() {
    stop_flag_.store(1);
    // A thread blocked handing over a record gives up once it sees the flag,
    // so this wait cannot hang on the thread that would take the record.
    while (!threads_.empty()) {
        auto* ctx = threads_.back();
        threads_.pop_back();
        if (ctx->thread.joinable()) ctx->thread.join();
        delete ctx;
    }
    delete gate_;
    gate_ = nullptr;
    return 0;
}

int device_scanner::send_probe(int sock, std::uint32_t iface_ip) {
    const auto probe = build_discovery_probe(iface_ip);
    const udp_peer to{INADDR_BROADCAST, htons(PROTO_PORT)};
    return udp_send(sock, to, probe.data(), static_cast<int>(probe.size()));
}

int device_scanner::scanner_thread(_scanner_thread_ctx* ctx) {
    device_scanner* s = ctx->scanner;
    const std::uint32_t iface = ctx->iface_ip;
    s->post(WM_SCAN_START, iface, 0);
    s->post(WM_SCAN_PROGRESS, 0, 0);

    int error = 0;
    const int sock = udp_open(iface, PROTO_PORT);
    if (sock < 0) {
        s->set_last_error(with_code("Can not create socket, code: %d", errno));
        error = 1;
    } else if (udp_enable_broadcast(sock) != 0) {
        s->set_last_error(with_code("Can not set broadcast, code: %d", errno));
        error = 1;
    } else {
        grow_receive_buffer(sock, RECEIVE_BUFFER_BYTES);
        long elapsed = 0;
        long last_probe = 0;
        std::uint8_t buf[DISCOVERY_BUF_SIZE];
        device_info info;
        for (;;) {
            if (s->stop_flag_.load() != 0) break;
            if (elapsed - last_probe >= 1) {
                last_probe = elapsed;
                if (send_probe(sock, iface) != 0) {
                    s->set_last_error(with_code("Can not send UDP packet, code: %d", errno));
                    error = 1;
                    break;
                }
            }
            if (elapsed >= s->listen_time_) break;

            udp_peer peer{0, htons(PROTO_PORT)};
            int len = static_cast<int>(sizeof buf);
            const std::time_t before = std::time(nullptr);
            const int r = udp_recv(sock, peer, buf, len, 1);
            if (r < 0) {
                s->set_last_error("Error occured while receiving packet");
                error = 1;
                break;
            }
            elapsed += static_cast<long>(std::time(nullptr) - before);
            s->post(WM_SCAN_PROGRESS,
                    static_cast<std::uintptr_t>(static_cast<double>(elapsed) / s->listen_time_ * 100.0), 0);
            if (r != 0) continue;
            if (!decode_discovery_answer({buf, static_cast<std::size_t>(len)}, peer.addr, iface, info)) continue;
            if (s->notify_hwnd_ != nullptr)
                s->notify_hwnd_->send_copydata(WM_DEVICE_FOUND, &info, sizeof info, &s->stop_flag_);
        }
    }
    if (sock >= 0) udp_close(sock);
    s->post(WM_SCAN_PROGRESS, 100, 0);
    s->post(WM_SCAN_DONE, iface, error);
    return 0;
}
