#include "net/tftp_upload.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "net/tftp_machine.h"
#include "net/tftp_wire.h"
#include "platform/file.h"
#include "platform/socket.h"

namespace {

// Share of the file read so far, truncated; 0 for an empty file. A file that
// grows while it is sent could read past its size, so the value is held at 100.
int percent_of(std::uint64_t position, std::uint64_t size) {
    if (size == 0) return 0;
    const double p = static_cast<double>(position) / static_cast<double>(size) * 100.0;
    return static_cast<int>(std::min(p, 100.0));
}

// How long one receive may block before cancel() is looked at again.
constexpr int SLICE_MS = 200;

std::string seconds_text(int seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::string upload_file_problem(unsigned kind, int error) {
    switch (kind) {
        case 0:
        case FILE_KIND_REGULAR: return error != 0 ? std::strerror(error) : std::string();
        case FILE_KIND_DIRECTORY: return "it is a directory, not a regular file";
        case FILE_KIND_FIFO: return "it is a FIFO (named pipe), not a regular file";
        case FILE_KIND_CHAR_DEVICE: return "it is a character device, not a regular file";
        case FILE_KIND_BLOCK_DEVICE: return "it is a block device, not a regular file";
        case FILE_KIND_SOCKET: return "it is a socket, not a regular file";
        default: return "it is not a regular file";
    }
}

bool tftp_settings::valid() const {
    return (blksize == 0 || (blksize >= TFTP_BLKSIZE_MIN && blksize <= TFTP_BLKSIZE_MAX)) &&
           (windowsize == 0 || (windowsize >= TFTP_WINDOWSIZE_MIN && windowsize <= TFTP_WINDOWSIZE_MAX)) &&
           retries >= 0 && retries <= TFTP_RETRIES_MAX && timeout >= TFTP_TIMEOUT_MIN && timeout <= TFTP_TIMEOUT_MAX;
}

std::string upload_outcome_text(upload_outcome outcome, std::string_view reason, int timeout_seconds) {
    if (outcome != upload_outcome::ok && !reason.empty()) return std::string(reason);
    switch (outcome) {
        case upload_outcome::ok: return "The server acknowledged the last block.";
        case upload_outcome::timeout:
            return "No answer from the server within " + seconds_text(timeout_seconds) + " after a data block.";
        case upload_outcome::socket_error:
            return "Network error: the socket could not be used, or the server did not answer the write "
                   "request within " +
                   seconds_text(timeout_seconds) + ".";
        case upload_outcome::protocol_error: return "The server refused the transfer or answered out of turn.";
        case upload_outcome::file_error: return "The file could not be opened or read.";
        case upload_outcome::cancelled: return "The upload was cancelled.";
    }
    return "Unknown outcome.";
}

tftp_upload::~tftp_upload() {
    cancel();
    wait();
}

int tftp_upload::start(event_queue* events, std::uint32_t server_ip, std::uint16_t server_port,
                       const char* file_name, const tftp_settings& settings) {
    if (file_name == nullptr || !settings.valid()) return -1;
    // The object is not changed under a running worker.
    if (busy_.load()) return -1;
    // The previous worker has closed its socket and is at most posting its
    // last two messages; it must be gone before its fields change.
    wait();

    events_ = events;
    server_ip_ = server_ip;
    server_port_ = server_port;
    file_name_ = file_name;
    settings_ = settings;

    if (server_ip == IPV4_BROADCAST) return -1;
    // A name that does not fit the 360-byte write request is refused rather
    // than cut, so that the device never stores the image under a wrong name.
    if (tftp_remote_name(file_name_).size() > TFTP_NAME_LIMIT) return -1;

    cancel_.store(false);
    acknowledged_.store(0);
    {
        std::lock_guard lock(result_mutex_);
        result_ = tftp_xfer_result{};
        result_.timeout = settings.timeout;
    }
    busy_.store(true);
    try {
        worker_ = std::thread([this] { upload_thread(); });
    } catch (const std::system_error&) {
        busy_.store(false);
        return -1;
    }
    return 0;
}

void tftp_upload::cancel() { cancel_.store(true); }

void tftp_upload::wait() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

tftp_xfer_result tftp_upload::result() const {
    std::lock_guard lock(result_mutex_);
    tftp_xfer_result r = result_;
    r.bytes_acknowledged = acknowledged_.load();
    return r;
}

std::uint64_t tftp_upload::bytes_acknowledged() const { return acknowledged_.load(); }

void tftp_upload::post(const worker_event& e) {
    if (events_ != nullptr) events_->push(e);
}

void tftp_upload::upload_thread() {
    const auto t0 = std::chrono::steady_clock::now();
    post(ev::upload_started{});
    post(ev::upload_progress{0});

    tftp_xfer_result r;
    {
        unique_socket sock;
        unique_file file;
        r = transfer(sock, file);
        // The port is free again before upload_done, so a transfer
        // started in answer to it can bind.
    }
    r.timeout = settings_.timeout;
    r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    const upload_outcome outcome = r.outcome;
    {
        std::lock_guard lock(result_mutex_);
        result_ = std::move(r);
    }
    busy_.store(false);
    post(ev::upload_progress{100});
    post(ev::upload_done{outcome});
}

int tftp_upload::set_slice(int sock, int milliseconds) {
    if (milliseconds == slice_ms_) return 0;
    if (socket_set_receive_timeout(sock, milliseconds) != 0) return -1;
    slice_ms_ = milliseconds;
    return 0;
}

tftp_upload::wait_result tftp_upload::receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len,
                                              std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (cancel_.load()) return wait_result::cancelled;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return wait_result::time_up;
        // A wait shorter than a slice (a resend after a few round trips)
        // ends on time. The timeout is set again only when it changes, which
        // a steady round trip hardly makes it do: one system call per answer.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (set_slice(sock, static_cast<int>(std::min<long long>(left_ms, SLICE_MS))) != 0) return wait_result::failed;
        udp_peer from{};
        int got = len;
        // Once the server's port is known to be gone, only what it sent
        // before is still read, without waiting.
        const wait_result r = receive_slice(sock, from, buf, got, gone_.addr != 0);
        if (r == wait_result::failed) return r;
        if (r == wait_result::time_up) {
            if (gone_.addr != 0) {
                peer = gone_;
                return wait_result::unreachable;
            }
            continue;
        }
        if (r == wait_result::unreachable) {
            // An ICMP error about a datagram we sent to the server: only its
            // port being unreachable says for sure that nobody will answer.
            // The error is reported before datagrams that came ahead of it,
            // though: a server that acknowledged the last block and closed
            // its port before a resent block reached it has its ACK queued
            // here. So the queue is read first. Where the system does not
            // say whose port it was (Windows), it was the server's: nobody
            // else is sent anything from this socket.
            if (from.addr == 0) from = udp_peer{peer.addr, peer.port != 0 ? peer.port : server_port_};
            if (from.addr == peer.addr && (peer.port == 0 || from.port == peer.port)) gone_ = from;
            continue;
        }
        // Datagrams from anyone but the wanted sender are dropped unanswered,
        // whatever their size, and use up the same time.
        if (peer.addr != 0 && from.addr != peer.addr) continue;
        if (peer.port != 0 && from.port != peer.port) continue;
        // One from the server that did not fit is a failed receive.
        if (got > len) return wait_result::failed;
        peer = from;
        len = got;
        return wait_result::answer;
    }
}

tftp_upload::wait_result tftp_upload::send_failure(int sock, udp_peer& from) {
    // A pending ICMP error fails the next send on the socket as well (Linux).
    const int error = socket_error();
    if (error != SOCKET_ERR_REFUSED) return wait_result::failed;
    return socket_read_unreachable(sock, error, from) == 1 ? wait_result::unreachable : wait_result::failed;
}

tftp_upload::wait_result tftp_upload::receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len,
                                                    bool dont_wait) {
    // One blocking receive bounded by the socket's SO_RCVTIMEO: in a
    // lock-step transfer the client spends most of its own time in system
    // calls, and this takes one per answer where waiting first and reading
    // after takes two. `len` comes back as the datagram's whole length, which
    // exceeds the capacity when it did not fit.
    const long n = socket_receive_from(sock, buf, static_cast<std::size_t>(len), from, dont_wait);
    if (n < 0) {
        const int error = socket_error();
        if (error == SOCKET_ERR_WOULD_BLOCK || error == SOCKET_ERR_INTERRUPTED) return wait_result::time_up;
        // An ICMP error about one of our datagrams fails the receive once;
        // the system says which, and on Linux about whom.
        const int icmp = socket_read_unreachable(sock, error, from);
        if (icmp == 1) return wait_result::unreachable;
        return icmp == 0 ? wait_result::time_up : wait_result::failed;
    }
    len = static_cast<int>(n);
    return wait_result::answer;
}

tftp_xfer_result tftp_upload::transfer(unique_socket& sock, unique_file& file) {
    tftp_xfer_result r;
    const auto fail = [&r](upload_outcome outcome) {
        r.outcome = outcome;
        return r;
    };
    gone_ = udp_peer{};
    sock.reset(udp_open(0, local_port_));
    if (!sock) return fail(upload_outcome::socket_error);
    slice_ms_ = 0;
    if (set_slice(sock.get(), SLICE_MS) != 0) return fail(upload_outcome::socket_error);
    // ICMP errors reach an unconnected socket only when asked for: with them
    // a server whose port is closed is known at once, not after a timeout.
    if (socket_report_unreachable(sock.get()) != 0) return fail(upload_outcome::socket_error);

    // Everything that can go wrong with the file is found before the write
    // request leaves, so a bad file costs no traffic.
    unsigned kind = 0;
    int error = 0;
    file.reset(open_regular_file(file_name_, kind, error));
    if (!file) {
        r.file_problem = upload_file_problem(kind, error);
        return fail(upload_outcome::file_error);
    }
    // The size serves the progress and the "tsize" option; the end is found
    // by reading.
    std::uint64_t size = 0;
    if (file_size(file.get(), size) != 0) {
        r.file_problem = upload_file_problem(kind, errno);
        return fail(upload_outcome::file_error);
    }

    tftp_machine machine(settings_, size);
    const tftp_step end = cancel_.load() ? machine.on_cancel() : run(sock.get(), file.get(), size, machine);
    r.outcome = end.outcome;
    r.reason = end.reason;
    r.unanswered = end.unanswered;
    r.blocks_sent = machine.blocks_sent();
    r.blocks_resent = machine.blocks_resent();
    return r;
}

tftp_step tftp_upload::run(int sock, std::FILE* file, std::uint64_t size, tftp_machine& machine) {
    std::vector<std::uint8_t> packet;
    std::uint64_t file_at = 0;  // where the file stands
    udp_peer to{};
    tftp_step step = machine.start();
    for (;;) {
        switch (step.kind) {
            case tftp_step::finish:
                end_transfer(sock, step, to, machine.position(), size);
                return step;
            case tftp_step::send_request: step = send_write_request(sock, step, machine, to); break;
            case tftp_step::send_window:
                packet.resize(TFTP_DATA_HEADER + machine.block_size());
                step = send_window(sock, file, size, machine, to, packet, file_at);
                break;
            case tftp_step::wait: step = await_answer(sock, step, machine, to); break;
        }
    }
}

void tftp_upload::end_transfer(int sock, const tftp_step& step, const udp_peer& to, std::uint64_t position,
                               std::uint64_t size) {
    // The server hears why its transfer ends (options refused, a cancel):
    // one that just stops would wait until its timeout.
    std::uint8_t error[64];
    std::size_t n = 0;
    if (step.refuse_options)
        n = build_error(error, TFTP_ERROR_OPTIONS, "Option acknowledgement refused");
    else if (step.outcome == upload_outcome::cancelled && to.port != 0)
        n = build_error(error, TFTP_ERROR_UNDEFINED, "Transfer cancelled");
    if (n != 0) udp_send(sock, to, error, static_cast<int>(n));
    if (step.outcome == upload_outcome::ok) post(ev::upload_progress{percent_of(position, size)});
}

tftp_step tftp_upload::send_write_request(int sock, const tftp_step& step, tftp_machine& machine, udp_peer& to) {
    std::uint8_t wrq[TFTP_WRQ_OPTIONS_LIMIT];
    const std::size_t n = build_wrq(wrq, tftp_remote_name(file_name_), "octet", step.options);
    if (n == 0) return machine.on_socket_failure();
    const auto sent_at = std::chrono::steady_clock::now();
    if (udp_send(sock, udp_peer{server_ip_, server_port_}, wrq, static_cast<int>(n)) != 0) {
        udp_peer where{};
        return send_failure(sock, where) == wait_result::unreachable ? machine.on_unreachable(where)
                                                                     : machine.on_socket_failure();
    }
    // The server answers from a port of its own (its transfer identifier,
    // RFC 1350 section 4): accept the first answer from any port of its
    // address, and from then on only from that address and port.
    to = udp_peer{server_ip_, 0};
    return machine.request_sent(sent_at);
}

tftp_step tftp_upload::await_answer(int sock, const tftp_step& step, tftp_machine& machine, udp_peer& to) {
    std::uint8_t buf[TFTP_RECEIVE_CAPACITY];
    udp_peer from = to;
    int len = static_cast<int>(TFTP_RECEIVE_CAPACITY);
    switch (receive(sock, from, buf, len, step.deadline)) {
        case wait_result::answer: {
            to = from;
            const tftp_step next =
                machine.on_answer({buf, static_cast<std::size_t>(len)}, std::chrono::steady_clock::now());
            acknowledged_.store(machine.acknowledged());
            return next;
        }
        case wait_result::time_up: return machine.on_timeout();
        case wait_result::cancelled: return machine.on_cancel();
        case wait_result::unreachable: return machine.on_unreachable(from);
        case wait_result::failed: break;
    }
    return machine.on_socket_failure();
}

tftp_step tftp_upload::send_window(int sock, std::FILE* file, std::uint64_t size, tftp_machine& machine,
                                   const udp_peer& to, std::vector<std::uint8_t>& packet, std::uint64_t& file_at) {
    const std::size_t block_size = machine.block_size();
    bool sent = false;
    while (const auto next = machine.next_block()) {
        if (sent && machine.gap().count() > 0) std::this_thread::sleep_for(machine.gap());
        if (machine.fresh(*next)) post(ev::upload_progress{percent_of(machine.position(), size)});
        if (cancel_.load()) return machine.on_cancel();
        // A block sent again is read again from the file: only one block's
        // bytes are held, whatever the window.
        const std::uint64_t offset = (*next - 1) * block_size;
        if (offset != file_at) {
            if (file_seek(file, offset) != 0) return machine.on_file_failure();
            file_at = offset;
        }
        std::size_t n = 0;
        if (std::feof(file) == 0) {
            n = std::fread(packet.data() + TFTP_DATA_HEADER, 1, block_size, file);
            if (std::ferror(file) != 0) return machine.on_file_failure();
        }
        file_at += n;
        machine.block_read(*next, n);
        put_data_header(packet, static_cast<std::uint16_t>(*next));
        if (udp_send(sock, to, packet.data(), static_cast<int>(TFTP_DATA_HEADER + n)) != 0) {
            udp_peer where{};
            if (send_failure(sock, where) != wait_result::unreachable || where.addr != to.addr ||
                where.port != to.port)
                return machine.on_socket_failure();
            // The server's port is gone; an ACK it sent before may still be
            // queued, and is read before the upload fails.
            gone_ = where;
            break;
        }
        machine.block_sent(*next, std::chrono::steady_clock::now());
        sent = true;
    }
    return machine.window_sent(sent, std::chrono::steady_clock::now());
}
