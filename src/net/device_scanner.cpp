#include "net/device_scanner.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>

#include "net/broadcast.h"
#include "net/ipv4.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/socket.h"

namespace {

std::string with_code(const char* text, int code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, text, code);
    return buf;
}

// What one scanning thread reads into and queues from: made once when the
// thread begins, so that reading, checking and queueing answers allocates
// nothing.
struct scan_buffers {
    static constexpr std::size_t N = device_scanner::RECEIVE_BATCH;

    static_assert(N <= SOCKET_BATCH_MAX);
    std::array<std::array<std::uint8_t, DISCOVERY_BUF_SIZE>, N> data;
    std::array<datagram_slot, N> slots;
    std::array<unsigned, N> kept;  // messages from the protocol's port, in arrival order
    unsigned kept_count = 0;
    unsigned cursor = 0;
    unsigned long foreign = 0;  // from another port: dropped unseen

    // The events of the passes since the last delivery, records decoded in
    // place: at most a progress and a record per datagram of a batch, and
    // the progress of a pass that timed out.
    std::array<worker_event, 2 * N + 4> run;
    std::size_t run_count = 0;

    scan_buffers() {
        for (std::size_t i = 0; i < N; ++i) {
            slots[i].data = data[i].data();
            slots[i].capacity = data[i].size();
        }
    }
    bool in_hand() const { return cursor < kept_count; }
};

using scan_clock = std::chrono::steady_clock;

// Waits for datagrams until `until` (at most a second away) and takes as many
// as have arrived, up to a batch, in one call. Datagrams from another port
// than the protocol's are dropped here unseen and the wait goes on. Returns 0
// with b.kept filled, 1 when `until` has come without one, -1 on a socket
// failure.
int receive_burst(int sock, scan_buffers& b, scan_clock::time_point until) {
    for (;;) {
        const int n = socket_receive_waiting(sock, b.slots.data(), b.slots.size());
        if (n < 0) return -1;
        if (n > 0) {
            b.kept_count = 0;
            b.cursor = 0;
            for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
                if (b.slots[i].from.port == host_to_net16(PROTO_PORT))
                    b.kept[b.kept_count++] = i;
                else
                    ++b.foreign;
            }
            if (b.kept_count > 0) return 0;
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - scan_clock::now()).count();
        if (left <= 0) return 1;
        if (socket_wait_readable(sock, static_cast<int>(left)) < 0 && socket_error() != SOCKET_ERR_INTERRUPTED)
            return -1;
    }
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

void device_scanner::fail_thread(std::uint32_t iface, std::string text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = text;
    failures_.push_back({iface, std::move(text)});
}

std::vector<device_scanner::thread_failure> device_scanner::failures() const {
    std::lock_guard lock(error_mutex_);
    return failures_;
}

std::string device_scanner::failure_text() const {
    std::string out;
    for (const auto& f : failures()) {
        const std::string dotted = ipv4_dotted(f.iface_ip);
        if (!out.empty()) out += "; ";
        out += (dotted.empty() ? "?" : dotted) + ": " + f.text;
    }
    return out;
}

std::uint32_t subnet_broadcast_of(std::uint32_t addr, int prefix) {
    if (prefix < 0 || prefix > 30) return 0;
    const std::uint32_t host_bits = ~prefix_mask(prefix);
    return host_to_net32(net_to_host32(addr) | host_bits);
}

int device_scanner::start(event_queue* events, int listen_time, scan_probes probes) {
    // The previous scan's threads have all queued scan_done, their last act.
    join_threads();
    gate_.reset();

    events_ = events;
    listen_time_ = listen_time;
    {
        std::lock_guard lock(error_mutex_);
        failures_.clear();
    }
    dropped_.store(0);

    if (probes.unicast != 0) return start_unicast(probes.unicast);

    std::vector<ipv4_addr_row> table;
    try {
        if (platform_.read_addresses(table) != 0) {
            set_last_error("Can not read adapters informations");
            return -1;
        }
        threads_.reserve(table.size());
        gate_ = std::make_unique<start_gate>();
    } catch (const std::bad_alloc&) {
        set_last_error("Not enough memory");
        return fail_start();
    }

    for (const auto& row : table) {
        if (!is_usable_local_address(row)) continue;
        const std::uint32_t also = probes.subnet_broadcast ? subnet_broadcast_of(row.addr, row.prefix) : 0;
        if (!add_thread(row.addr, IPV4_BROADCAST, also)) return fail_start();
    }
    gate_->open();
    return static_cast<int>(threads_.size());
}

bool device_scanner::port_free() {
    std::vector<ipv4_addr_row> table;
    if (platform_.read_addresses(table) != 0) return true;
    std::string failure;
    for (const auto& row : table) {
        if (!is_usable_local_address(row)) continue;
        const unique_socket sock(udp_open(row.addr, PROTO_PORT));
        if (sock) return true;
        if (failure.empty()) failure = with_code("Can not create socket, code: %d", socket_error());
    }
    if (failure.empty()) return true;
    set_last_error(std::move(failure));
    return false;
}

int device_scanner::start_unicast(std::uint32_t to) {
    std::uint32_t local = 0;
    if (platform_.route_source(to, local) != 0) {
        set_last_error(with_code("Can not find a route to the device, code: %d", socket_error()));
        return -1;
    }
    try {
        threads_.reserve(1);
        gate_ = std::make_unique<start_gate>();
    } catch (const std::bad_alloc&) {
        set_last_error("Not enough memory");
        return fail_start();
    }
    if (!add_thread(local, to, 0)) return fail_start();
    gate_->open();
    return 1;
}

bool device_scanner::add_thread(std::uint32_t iface, std::uint32_t probe_to, std::uint32_t also_to) {
    std::unique_ptr<_scanner_thread_ctx> ctx;
    try {
        ctx = std::make_unique<_scanner_thread_ctx>();
    } catch (const std::bad_alloc&) {
        set_last_error("Not enough memory");
        return false;
    }
    ctx->scanner = this;
    ctx->iface_ip = iface;
    ctx->probe_to = probe_to;
    ctx->also_to = also_to;
    start_gate* gate = gate_.get();
    _scanner_thread_ctx* run = ctx.get();
    try {
        ctx->thread = platform_.spawn([run, gate] {
            if (gate->wait()) scanner_thread(run);
        });
    } catch (const std::system_error& e) {
        set_last_error(with_code("Can not create thread, code: %d", e.code().value()));
        return false;
    }
    threads_.push_back(std::move(ctx));  // room reserved by the caller
    return true;
}

int device_scanner::fail_start() {
    // The threads made so far are still held at the gate: they leave without
    // having run a step or reported anything.
    if (gate_ != nullptr) gate_->discard();
    join_threads();
    return -1;
}

void device_scanner::join_threads() {
    while (!threads_.empty()) {
        const std::unique_ptr<_scanner_thread_ctx> ctx = std::move(threads_.back());
        threads_.pop_back();
        if (ctx->thread.joinable()) ctx->thread.join();
    }
}

int device_scanner::stop() {
    stop_flag_.store(true);
    // A thread waiting for room for its records gives up once it sees the
    // flag, so this wait cannot hang on a reader that has stopped reading.
    join_threads();
    gate_.reset();
    return 0;
}

int device_scanner::send_probe(int sock, std::uint32_t iface_ip, std::uint32_t to) {
    // The same bytes wherever the probe goes: its destination block names
    // any device, and a device answers to the address in its source block.
    const auto probe = build_discovery_probe(iface_ip);
    const udp_peer peer{to, host_to_net16(PROTO_PORT)};
    return udp_send(sock, peer, probe.data(), static_cast<int>(probe.size()));
}

int device_scanner::scanner_thread(_scanner_thread_ctx* ctx) {
    device_scanner* s = ctx->scanner;
    const std::uint32_t iface = ctx->iface_ip;
    const std::uint32_t probe_to = ctx->probe_to;
    const std::uint32_t also_to = ctx->also_to;
    // Room for the thread's last two events is set aside first: once the
    // scan is stopped the thread stops waiting for room, and its end must
    // still be reported, or a reader counting ended threads would wait on.
    event_queue* const events = s->events_;
    const bool last_word = events != nullptr && events->reserve(2, &s->stop_flag_);
    if (events != nullptr) {
        events->push(ev::scan_started{ipv4::from_net(iface)}, &s->stop_flag_);
        events->push(ev::scan_progress{0}, &s->stop_flag_);
    }

    int error = 0;
    std::unique_ptr<scan_buffers> b;
    const int sock = udp_open(iface, PROTO_PORT);
    if (sock < 0) {
        s->fail_thread(iface, with_code("Can not create socket, code: %d", socket_error()));
        error = 1;
    } else if (probe_to == IPV4_BROADCAST && udp_enable_broadcast(sock) != 0) {
        s->fail_thread(iface, with_code("Can not set broadcast, code: %d", socket_error()));
        error = 1;
    } else {
        socket_grow_receive_buffer(sock, RECEIVE_BUFFER_BYTES);
        try {
            b = std::make_unique<scan_buffers>();
        } catch (const std::bad_alloc&) {
            s->fail_thread(iface, "Not enough memory");
            error = 1;
        }
    }

    // Every pass's events wait in b->run until the thread is about to wait
    // for the network or to end; then they are queued as one run, in pass
    // order, with one wake-up of the reader. A full queue makes the thread
    // wait for room, until the scan is stopped.
    unsigned long dropped = 0;
    const auto deliver = [&] {
        if (events != nullptr && b->run_count > 0) events->push_run({b->run.data(), b->run_count}, &s->stop_flag_);
        b->run_count = 0;
        s->dropped_.fetch_add(dropped + b->foreign);
        dropped = 0;
        b->foreign = 0;
    };

    if (b) {
        long elapsed = 0;
        long last_probe = 0;
        // The listening time is counted in whole seconds since the thread
        // began listening, through the whole pass, hand-over included, so that
        // a busy receiver cannot stretch it; and a receive waits only until
        // the next whole second, so that a scan ends as its last second does.
        const auto began = scan_clock::now();
        for (;;) {
            if (s->stop_flag_.load()) break;
            if (elapsed - last_probe >= 1) {
                last_probe = elapsed;
                const bool sent = send_probe(sock, iface, probe_to) == 0 &&
                                  (also_to == 0 || send_probe(sock, iface, also_to) == 0);
                if (!sent) {
                    s->fail_thread(iface, with_code("Can not send UDP packet, code: %d", socket_error()));
                    error = 1;
                    break;
                }
            }
            if (elapsed >= s->listen_time_) break;

            // The receive: the next datagram of the batch in hand, which takes
            // no time, or a wait of up to a second for a new batch.
            if (!b->in_hand()) {
                deliver();
                const int r = receive_burst(sock, *b, began + std::chrono::seconds(elapsed + 1));
                if (r < 0) {
                    s->fail_thread(iface, "Error occured while receiving packet");
                    error = 1;
                    break;
                }
                elapsed = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::seconds>(scan_clock::now() - began).count());
                if (r != 0) b->kept_count = b->cursor = 0;
            }
            const auto percent = static_cast<int>(static_cast<double>(elapsed) / s->listen_time_ * 100.0);
            b->run[b->run_count++] = ev::scan_progress{percent};
            if (!b->in_hand()) continue;  // time up without a datagram

            const unsigned i = b->kept[b->cursor++];
            const datagram_slot& m = b->slots[i];
            // A datagram longer than any answer can be is no answer: dropped
            // like one that fails a check, and the thread listens on.
            if (m.truncated) {
                ++dropped;
                continue;
            }
            // Decoded straight into the run; kept only when it passed.
            auto& found = b->run[b->run_count].emplace<ev::device_found>();
            if (!decode_discovery_answer({m.data, m.length}, m.from.addr, iface, found.record)) {
                ++dropped;
                continue;
            }
            ++b->run_count;
        }
        deliver();
    }
    if (sock >= 0) udp_close(sock);
    const worker_event last[] = {ev::scan_progress{100}, ev::scan_done{ipv4::from_net(iface), error != 0}};
    for (const worker_event& e : last) {
        if (last_word)
            events->push_reserved(e);
        else if (events != nullptr)
            events->push(e, &s->stop_flag_);
    }
    return 0;
}
