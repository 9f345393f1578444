#include "net/tftp_upload.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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
// The gap between the blocks of a window after the first loss, and the most
// it grows to: a receiver reads a 64 KiB block in far less, and a link that
// reorders (which the receiver cannot tell from loss) keeps most of its speed.
constexpr std::chrono::microseconds FIRST_GAP{200};
constexpr std::chrono::microseconds LONGEST_GAP{2000};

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

const char* upload_result_text(int result) {
    switch (result) {
        case UPLOAD_OK: return "The server acknowledged the last block.";
        case UPLOAD_TIMEOUT: return "No answer from the server within 10 seconds after a data block.";
        case UPLOAD_SOCKET_ERROR:
            return "Network error: the socket could not be used, or the server did not answer the write "
                   "request within 10 seconds.";
        case UPLOAD_PROTOCOL_ERROR: return "The server refused the transfer or answered out of turn.";
        case UPLOAD_FILE_ERROR: return "The file could not be opened or read.";
        case UPLOAD_CANCELLED: return "The upload was cancelled.";
        default: return "Unknown outcome.";
    }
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
    file_kind_.store(0);
    file_errno_.store(0);
    set_reason({});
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

int tftp_upload::result() const { return result_.load(); }

std::uint64_t tftp_upload::bytes_acknowledged() const { return acknowledged_.load(); }

std::string tftp_upload::file_problem() const { return upload_file_problem(file_kind_.load(), file_errno_.load()); }
std::string tftp_upload::failure_reason() const {
    std::lock_guard lock(reason_mutex_);
    return reason_;
}

void tftp_upload::set_reason(std::string reason) {
    std::lock_guard lock(reason_mutex_);
    reason_ = std::move(reason);
}

int tftp_upload::no_server(const udp_peer& where, int outcome) {
    std::string text = ipv4_dotted(where.addr);
    if (text.empty()) text = "?";
    set_reason("no TFTP server at " + text + ":" + std::to_string(net_to_host16(where.port)));
    return outcome;
}

void tftp_upload::post(const worker_event& e) {
    if (events_ != nullptr) events_->push(e);
}

int tftp_upload::upload_thread() {
    post(ev::upload_started{});
    post(ev::upload_progress{0});

    int sock = -1;
    std::FILE* file = nullptr;
    const int outcome = transfer(sock, file);

    if (outcome != UPLOAD_OK) result_.store(outcome);
    if (file != nullptr) std::fclose(file);
    // The port is free again before upload_done, so a transfer started in
    // answer to it can bind.
    if (sock >= 0) udp_close(sock);
    busy_.store(false);
    post(ev::upload_progress{100});
    post(ev::upload_done{static_cast<upload_outcome>(outcome)});
    return outcome == UPLOAD_OK ? 0 : -1;
}

int tftp_upload::set_slice(int sock, int milliseconds) {
    if (milliseconds == slice_ms_) return 0;
    if (socket_set_receive_timeout(sock, milliseconds) != 0) return -1;
    slice_ms_ = milliseconds;
    return 0;
}

int tftp_upload::receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len,
                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (cancel_.load()) return -2;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 1;
        // A wait shorter than a slice (a resend after a few round trips)
        // ends on time. The timeout is set again only when it changes, which
        // a steady round trip hardly makes it do: one system call per answer.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (set_slice(sock, static_cast<int>(std::min<long long>(left_ms, SLICE_MS))) != 0) return -1;
        udp_peer from{};
        int got = len;
        // Once the server's port is known to be gone, only what it sent
        // before is still read, without waiting.
        const int r = receive_slice(sock, from, buf, got, gone_.addr != 0);
        if (r == -1) return -1;
        if (r == 1) {
            if (gone_.addr != 0) {
                peer = gone_;
                return -3;
            }
            continue;
        }
        if (r == -3) {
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
        if (got > len) return -1;
        peer = from;
        len = got;
        return 0;
    }
}

int tftp_upload::send_failure(int sock, udp_peer& from) {
    // A pending ICMP error fails the next send on the socket as well (Linux).
    const int error = socket_error();
    if (error != SOCKET_ERR_REFUSED) return -1;
    return socket_read_unreachable(sock, error, from) == 1 ? -3 : -1;
}

int tftp_upload::receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len, bool dont_wait) {
    // One blocking receive bounded by the socket's SO_RCVTIMEO: in a
    // lock-step transfer the client spends most of its own time in system
    // calls, and this takes one per answer where waiting first and reading
    // after takes two. `len` comes back as the datagram's whole length, which
    // exceeds the capacity when it did not fit.
    const long n = socket_receive_from(sock, buf, static_cast<std::size_t>(len), from, dont_wait);
    if (n < 0) {
        const int error = socket_error();
        if (error == SOCKET_ERR_WOULD_BLOCK || error == SOCKET_ERR_INTERRUPTED) return 1;
        // An ICMP error about one of our datagrams fails the receive once;
        // the system says which, and on Linux about whom.
        const int icmp = socket_read_unreachable(sock, error, from);
        if (icmp == 1) return -3;
        return icmp == 0 ? 1 : -1;
    }
    len = static_cast<int>(n);
    return 0;
}

int tftp_upload::transfer(int& sock, std::FILE*& file) {
    gone_ = udp_peer{};
    sock = udp_open(0, TFTP_CLIENT_PORT);
    if (sock < 0) return UPLOAD_SOCKET_ERROR;
    slice_ms_ = 0;
    if (set_slice(sock, SLICE_MS) != 0) return UPLOAD_SOCKET_ERROR;
    rto_ = rto_estimator(TFTP_RTO_FLOOR, std::chrono::seconds(settings_.timeout), TFTP_RTO_INITIAL);
    // ICMP errors reach an unconnected socket only when asked for: with them
    // a server whose port is closed is known at once, not after a timeout.
    if (socket_report_unreachable(sock) != 0) return UPLOAD_SOCKET_ERROR;

    const std::string_view name = tftp_remote_name(file_name_);

    // Everything that can go wrong with the file is found before the write
    // request leaves, so a bad file costs no traffic.
    unsigned kind = 0;
    int error = 0;
    file = open_regular_file(file_name_, kind, error);
    file_kind_.store(kind);
    file_errno_.store(error);
    if (file == nullptr) return UPLOAD_FILE_ERROR;

    if (cancel_.load()) return UPLOAD_CANCELLED;
    std::uint8_t buf[TFTP_RECEIVE_CAPACITY];
    udp_peer to{};
    tftp_granted granted;
    bool oack = false;
    const int first = negotiate(sock, file, name, to, buf, granted, oack);
    if (first != UPLOAD_OK) return first;
    return send_file(sock, file, to, granted, oack, buf);
}

int tftp_upload::request(int sock, std::string_view name, const tftp_option_request& options, udp_peer& to,
                         std::uint8_t* buf, int& len) {
    std::uint8_t packet[TFTP_WRQ_OPTIONS_LIMIT];
    const std::size_t n = build_wrq(packet, name, "octet", options);
    if (n == 0) return UPLOAD_SOCKET_ERROR;
    const udp_peer server{server_ip_, server_port_};
    for (int resends = 0;; ++resends) {
        const auto sent_at = std::chrono::steady_clock::now();
        if (udp_send(sock, server, packet, static_cast<int>(n)) != 0) {
            udp_peer where{};
            if (send_failure(sock, where) == -3) return no_server(where, UPLOAD_SOCKET_ERROR);
            return UPLOAD_SOCKET_ERROR;
        }
        // The server answers from a port of its own (its transfer identifier,
        // RFC 1350 section 4): accept the first answer from any port of its
        // address, and from then on only from that address and port. With
        // nothing measured yet, the request waits the whole timeout: a
        // server that is slow to open its file is not sent a second request
        // (which could start a second transfer of the same file).
        to = udp_peer{server_ip_, 0};
        len = static_cast<int>(TFTP_RECEIVE_CAPACITY);
        switch (receive(sock, to, buf, len, sent_at + std::chrono::seconds(settings_.timeout))) {
            case 0:
                // The first round trip, unless the answer may be to an
                // earlier copy of the request (Karn's rule).
                if (resends == 0)
                    rto_.sample(std::chrono::duration_cast<rto_estimator::duration>(std::chrono::steady_clock::now() -
                                                                                    sent_at));
                return UPLOAD_OK;
            case -2: return UPLOAD_CANCELLED;
            case -3: return no_server(to, UPLOAD_SOCKET_ERROR);
            case 1:
                if (resends < settings_.retries) continue;
                if (settings_.retries > 0)
                    set_reason("no answer to the write request, sent " + std::to_string(resends + 1) + " times");
                return UPLOAD_SOCKET_ERROR;  // silence is a socket error here
            default: return UPLOAD_SOCKET_ERROR;
        }
    }
}

int tftp_upload::negotiate(int sock, std::FILE* file, std::string_view name, udp_peer& to, std::uint8_t* buf,
                           tftp_granted& granted, bool& oack) {
    tftp_option_request asked;
    asked.blksize = static_cast<std::uint16_t>(settings_.blksize);
    asked.windowsize = static_cast<std::uint16_t>(settings_.windowsize);
    asked.tsize = settings_.tsize;
    if (asked.tsize) {
        if (file_size(file, asked.tsize_value) != 0) return UPLOAD_FILE_ERROR;
    }
    granted = tftp_granted{};
    oack = false;
    int len = 0;
    if (asked.empty()) {
        const int r = request(sock, name, asked, to, buf, len);
        if (r != UPLOAD_OK) return r;
        return classify_wrq_answer({buf, static_cast<std::size_t>(len)}) == tftp_answer::accept
                   ? UPLOAD_OK
                   : UPLOAD_PROTOCOL_ERROR;
    }
    const int r = request(sock, name, asked, to, buf, len);
    if (r != UPLOAD_OK) return r;
    const std::span<const std::uint8_t> answer(buf, static_cast<std::size_t>(len));
    switch (classify_options_answer(answer)) {
        case tftp_first_answer::plain_ack: return UPLOAD_OK;  // options ignored: 512-byte lock-step
        case tftp_first_answer::oack: {
            const auto g = parse_oack(answer, asked);
            if (!g) {
                // RFC 2347: a client that cannot take the acknowledgement
                // ends the transfer with ERROR 8.
                std::uint8_t packet[64];
                const std::size_t n = build_error(packet, TFTP_ERROR_OPTIONS, "Option acknowledgement refused");
                udp_send(sock, to, packet, static_cast<int>(n));
                set_reason("the server's option acknowledgement could not be accepted");
                return UPLOAD_PROTOCOL_ERROR;
            }
            granted = *g;
            oack = true;
            return UPLOAD_OK;
        }
        case tftp_first_answer::options_refused: {
            // RFC 2347: a server that refuses the options is asked once
            // more, without them.
            const int again = request(sock, name, tftp_option_request{}, to, buf, len);
            if (again != UPLOAD_OK) return again;
            return classify_wrq_answer({buf, static_cast<std::size_t>(len)}) == tftp_answer::accept
                       ? UPLOAD_OK
                       : UPLOAD_PROTOCOL_ERROR;
        }
        case tftp_first_answer::protocol_error: break;
    }
    return UPLOAD_PROTOCOL_ERROR;
}

int tftp_upload::send_file(int sock, std::FILE* file, const udp_peer& to, const tftp_granted& granted, bool oack,
                           std::uint8_t* buf) {
    // The size serves the progress only; the end is found by reading.
    std::uint64_t size = 0;
    if (file_size(file, size) != 0) return UPLOAD_FILE_ERROR;

    const std::size_t block_size = granted.blksize;
    const std::uint64_t window = granted.windowsize;
    std::vector<std::uint8_t> packet(TFTP_DATA_HEADER + block_size);

    // Blocks are counted from 1 in 64 bits; DATA and ACK carry the low 16
    // bits, so block numbers roll over from 65535 to 0, as servers expect of
    // files longer than 65535 blocks.
    std::uint64_t base = 1;     // the first block not yet acknowledged
    std::uint64_t next = 1;     // the next block to send
    std::uint64_t highest = 0;  // the highest block read so far
    std::uint64_t sent_max = 0;  // the highest block sent so far
    std::uint64_t last = 0;     // the final block, once a short read found it
    std::uint64_t position = 0;  // bytes read so far
    std::uint64_t file_at = 0;   // where the file stands
    int resends = 0;             // of the current window, after timeouts
    int stale = 0;               // answers that acknowledged nothing new
    // Without resending each answer gets a fresh wait of the whole timeout,
    // as in lock-step. When resending, the wait runs from the last DATA sent
    // (a server that keeps repeating its previous ACK must not hold the
    // resend off) and lasts as long as the measured round trip calls for:
    // a lost block costs a few round trips, not the timeout. A timeout
    // doubles the next wait, up to the timeout set; so a silent server ends
    // the upload after at most retries + 1 waits of at most that long. The
    // last of them is the whole timeout: however short the round trip, the
    // upload never gives up on a server silent for less (a device may stop
    // answering while it writes its flash).
    const bool resending = settings_.retries > 0;
    const auto timeout = std::chrono::seconds(settings_.timeout);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Pacing inside a window. A window leaves in a burst that a slow
    // receiver's socket buffer may not hold (16 blocks of 64 KiB are 1 MiB),
    // and each block it drops costs a timeout. After a sign of loss (a window
    // acknowledged only in part, or a timeout) the blocks of a window leave
    // with a gap between them, doubled at each further loss and shrunk by a
    // quarter with each window acknowledged whole: the rate backs off
    // multiplicatively as TCP's does (RFC 5681), and a clean link keeps its
    // full speed. Lock-step has nothing to pace.
    std::chrono::microseconds gap{0};
    const auto back_off = [&] {
        if (window > 1) gap = std::min(gap.count() == 0 ? FIRST_GAP : gap * 2, LONGEST_GAP);
    };

    for (;;) {
        bool sent = false;
        // Fills the window: one block in lock-step.
        while (next < base + window && (last == 0 || next <= last)) {
            if (sent && gap.count() > 0) std::this_thread::sleep_for(gap);
            const bool fresh = next > highest;
            if (fresh) post(ev::upload_progress{percent_of(position, size)});
            if (cancel_.load()) return UPLOAD_CANCELLED;
            // A block sent again is read again from the file: only one
            // block's bytes are held, whatever the window.
            const std::uint64_t offset = (next - 1) * block_size;
            if (offset != file_at) {
                if (file_seek(file, offset) != 0) return UPLOAD_FILE_ERROR;
                file_at = offset;
            }
            std::size_t n = 0;
            if (std::feof(file) == 0) {
                n = std::fread(packet.data() + TFTP_DATA_HEADER, 1, block_size, file);
                if (std::ferror(file) != 0) return UPLOAD_FILE_ERROR;
            }
            file_at += n;
            if (fresh) {
                highest = next;
                position += n;
                if (n < block_size) last = next;
            }
            put_data_header(packet, static_cast<std::uint16_t>(next));
            if (udp_send(sock, to, packet.data(), static_cast<int>(TFTP_DATA_HEADER + n)) != 0) {
                udp_peer where{};
                if (send_failure(sock, where) != -3 || where.addr != to.addr || where.port != to.port)
                    return UPLOAD_SOCKET_ERROR;
                // The server's port is gone; an ACK it sent before may still
                // be queued, and is read before the upload fails.
                gone_ = where;
                break;
            }
            if (resending) rto_.sent(next, std::chrono::steady_clock::now(), fresh);
            sent_max = std::max(sent_max, next);
            ++next;
            sent = true;
        }

        if (!resending) {
            deadline = std::chrono::steady_clock::now() + timeout;
        } else if (sent) {
            deadline = std::chrono::steady_clock::now() + (resends >= settings_.retries ? timeout : rto_.timeout());
        }
        udp_peer from = to;
        int len = static_cast<int>(TFTP_RECEIVE_CAPACITY);
        const int r = receive(sock, from, buf, len, deadline);
        if (r == -2) return UPLOAD_CANCELLED;
        // Every block went out, and the server may have them all: TFTP
        // cannot tell a lost last ACK from a failure, so the user is told.
        const bool all_sent = last != 0 && sent_max >= last;
        // The server's transfer port is gone: nobody will acknowledge. Gone
        // while the last window was sent again, it is most likely a server
        // that took the file and whose last ACK was lost.
        if (r == -3) {
            if (!all_sent || resends == 0) return no_server(from, UPLOAD_TIMEOUT);
            set_reason(TFTP_LAST_BLOCK_UNCONFIRMED);
            return UPLOAD_TIMEOUT;
        }
        if (r < 0) return UPLOAD_SOCKET_ERROR;
        if (r == 1) {
            if (resends >= settings_.retries) {
                if (resending)
                    set_reason(all_sent ? std::string(TFTP_LAST_BLOCK_UNCONFIRMED)
                                        : "no acknowledgement from the server after " + std::to_string(resends) +
                                              " resends");
                return UPLOAD_TIMEOUT;
            }
            // Nothing came in time: the window goes out again from the
            // first block not acknowledged, after a longer wait.
            ++resends;
            stale = 0;
            next = base;
            back_off();
            rto_.backoff();
            continue;
        }
        std::uint16_t acked = 0;
        const auto answer = classify_window_answer({buf, static_cast<std::size_t>(len)}, oack, acked);
        if (answer == tftp_answer::protocol_error) return UPLOAD_PROTOCOL_ERROR;
        // Which of the blocks in flight the ACK names, counting from the one
        // before the first unacknowledged (0: nothing new). A block sent in
        // an earlier round counts: a server that had them all may answer
        // while their resend is cut short.
        const auto step = static_cast<std::uint16_t>(acked - static_cast<std::uint16_t>(base - 1));
        if (answer == tftp_answer::wrong_block || step == 0 || step > sent_max - (base - 1)) {
            // An ACK that moves nothing on is never answered with a resend
            // (RFC 1123, 4.2.3.1: no Sorcerer's Apprentice); it only uses up
            // one of the attempts, and the wait starts afresh.
            if (++stale >= TFTP_ACK_ATTEMPTS) return UPLOAD_PROTOCOL_ERROR;
            continue;
        }
        const std::uint64_t done = base - 1 + step;
        base = done + 1;
        resends = 0;
        stale = 0;
        if (resending) {
            rto_.acknowledged(done, std::chrono::steady_clock::now());
            rto_.progress();
        }
        acknowledged_.store(done == last ? position : done * block_size);
        if (last != 0 && base > last) {
            post(ev::upload_progress{percent_of(position, size)});
            return UPLOAD_OK;
        }
        // An ACK of a block inside the window means the server missed the
        // one after it: the next window starts there (RFC 7440).
        if (base < next)
            back_off();
        else
            gap -= gap / 4;
        next = base;
    }
}
