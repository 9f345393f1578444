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
#include "net/scan_failure.h"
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

scan_start_result device_scanner::start(event_queue* events, int listen_time, scan_probes probes) {
    scan_start_result r;
    r.threads = start_threads(events, listen_time, probes);
    if (r.started()) return r;
    r.threads = 0;
    const std::string error = last_error();
    r.cause = error.empty() ? "This computer has no IPv4 interface to scan." : scan_failure_cause(error);
    return r;
}

// The threads started, 0 when there is no interface to scan, -1 on a failure
// (last_error says which).
int device_scanner::start_threads(event_queue* events, int listen_time, scan_probes probes) {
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

void device_scanner::stop() {
    stop_flag_.store(true);
    // A thread waiting for room for its records gives up once it sees the
    // flag, so this wait cannot hang on a reader that has stopped reading.
    join_threads();
    gate_.reset();
}

int device_scanner::send_probe(int sock, std::uint32_t iface_ip, std::uint32_t to) {
    // The same bytes wherever the probe goes: its destination block names
    // any device, and a device answers to the address in its source block.
    const auto probe = build_discovery_probe(iface_ip);
    const udp_peer peer{to, host_to_net16(PROTO_PORT)};
    return udp_send(sock, peer, probe.data(), static_cast<int>(probe.size()));
}

// One scanning thread's work, step by step. Everything it uses is made when
// it begins, so that reading, checking and queueing answers allocates nothing.
class device_scanner::scan_thread {
public:
    explicit scan_thread(const _scanner_thread_ctx& ctx)
        : s_(*ctx.scanner), iface_(ctx.iface_ip), probe_to_(ctx.probe_to), also_to_(ctx.also_to),
          events_(s_.events_) {}

    void run() {
        begin();
        if (open()) listen();
        if (sock_ >= 0) udp_close(sock_);
        end();
    }

private:
    // Room for the thread's last two events is set aside first: once the
    // scan is stopped the thread stops waiting for room, and its end must
    // still be reported, or a reader counting ended threads would wait on.
    void begin() {
        last_word_ = events_ != nullptr && events_->reserve(2, &s_.stop_flag_);
        if (events_ == nullptr) return;
        events_->push(ev::scan_started{ipv4::from_net(iface_)}, &s_.stop_flag_);
        events_->push(ev::scan_progress{0}, &s_.stop_flag_);
    }

    // The socket and the buffers; false once the failure is recorded.
    bool open() {
        sock_ = udp_open(iface_, PROTO_PORT);
        if (sock_ < 0) return fail(with_code("Can not create socket, code: %d", socket_error()));
        if (probe_to_ == IPV4_BROADCAST && udp_enable_broadcast(sock_) != 0)
            return fail(with_code("Can not set broadcast, code: %d", socket_error()));
        socket_grow_receive_buffer(sock_, RECEIVE_BUFFER_BYTES);
        try {
            b_ = std::make_unique<scan_buffers>();
        } catch (const std::bad_alloc&) {
            return fail("Not enough memory");
        }
        return true;
    }

    bool fail(std::string text) {
        s_.fail_thread(iface_, std::move(text));
        error_ = true;
        return false;
    }

    // The listening time is counted in whole seconds since the thread began
    // listening, through the whole pass, hand-over included, so that a busy
    // receiver cannot stretch it; and a receive waits only until the next
    // whole second, so that a scan ends as its last second does.
    void listen() {
        long elapsed = 0;
        long last_probe = 0;
        const auto began = scan_clock::now();
        for (;;) {
            if (s_.stop_flag_.load()) break;
            if (elapsed - last_probe >= 1) {
                last_probe = elapsed;
                if (!probe()) break;
            }
            if (elapsed >= s_.listen_time_) break;
            // The receive: the next datagram of the batch in hand, which takes
            // no time, or a wait of up to a second for a new batch.
            if (!b_->in_hand() && !receive(began, elapsed)) break;
            const auto percent = static_cast<int>(static_cast<double>(elapsed) / s_.listen_time_ * 100.0);
            b_->run[b_->run_count++] = ev::scan_progress{percent};
            if (b_->in_hand()) take_datagram();  // else time up without a datagram
        }
        deliver();
    }

    bool probe() {
        const bool sent = send_probe(sock_, iface_, probe_to_) == 0 &&
                          (also_to_ == 0 || send_probe(sock_, iface_, also_to_) == 0);
        return sent || fail(with_code("Can not send UDP packet, code: %d", socket_error()));
    }

    bool receive(scan_clock::time_point began, long& elapsed) {
        deliver();
        const int r = receive_burst(sock_, *b_, began + std::chrono::seconds(elapsed + 1));
        if (r < 0) return fail("Error occured while receiving packet");
        elapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(scan_clock::now() - began).count());
        if (r != 0) b_->kept_count = b_->cursor = 0;
        return true;
    }

    void take_datagram() {
        const unsigned i = b_->kept[b_->cursor++];
        const datagram_slot& m = b_->slots[i];
        // A datagram longer than any answer can be is no answer: dropped
        // like one that fails a check, and the thread listens on.
        if (m.truncated) {
            ++dropped_;
            return;
        }
        // Decoded straight into the run; kept only when it passed.
        auto& found = b_->run[b_->run_count].emplace<ev::device_found>();
        if (!decode_discovery_answer({m.data, m.length}, m.from.addr, iface_, found.record)) {
            ++dropped_;
            return;
        }
        ++b_->run_count;
    }

    // Every pass's events wait in the run until the thread is about to wait
    // for the network or to end; then they are queued as one run, in pass
    // order, with one wake-up of the reader. A full queue makes the thread
    // wait for room, until the scan is stopped.
    void deliver() {
        if (events_ != nullptr && b_->run_count > 0) events_->push_run({b_->run.data(), b_->run_count}, &s_.stop_flag_);
        b_->run_count = 0;
        s_.dropped_.fetch_add(dropped_ + b_->foreign);
        dropped_ = 0;
        b_->foreign = 0;
    }

    void end() {
        const worker_event last[] = {ev::scan_progress{100}, ev::scan_done{ipv4::from_net(iface_), error_}};
        for (const worker_event& e : last) {
            if (last_word_)
                events_->push_reserved(e);
            else if (events_ != nullptr)
                events_->push(e, &s_.stop_flag_);
        }
    }

    device_scanner& s_;
    const std::uint32_t iface_;
    const std::uint32_t probe_to_;
    const std::uint32_t also_to_;
    event_queue* const events_;
    bool last_word_ = false;
    int sock_ = -1;
    bool error_ = false;
    unsigned long dropped_ = 0;
    std::unique_ptr<scan_buffers> b_;
};

int device_scanner::scanner_thread(_scanner_thread_ctx* ctx) {
    scan_thread(*ctx).run();
    return 0;
}
