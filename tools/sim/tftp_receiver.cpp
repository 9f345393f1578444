/*
 * Plays the receiving side of TFTP for the simulated devices: uploads are counted and hashed block
 * by block, and their contents are dropped. A write request on port 69 opens a transfer with a
 * socket of its own in the caller's epoll set, and on_readable hands later packets to it by
 * descriptor. Blocks are taken in order and acknowledged per window, while a queue of wake times
 * drives resends, held-back ACKs and timeouts through run_due. A transfer is destroyed inside end,
 * which many handlers can reach, so code that goes on after calling one must first look its
 * descriptor up in transfers_.
 */
#include "tftp_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/tftp_wire.h"
#include "datagram.h"
#include "simulator.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::uint16_t TFTP_PORT = 69;
constexpr std::uint16_t ERR_UNDEFINED = 0;
constexpr std::uint16_t ERR_ACCESS = 2;
constexpr std::uint16_t ERR_ILLEGAL = 4;
constexpr std::uint16_t ERR_UNKNOWN_TID = 5;
// An answer the peer may have lost goes again after this much silence.
constexpr auto RESEND_AFTER = 1s;
// Blocks a transfer of unknown size may fail at when it fails at random.
constexpr std::uint64_t RANDOM_FAIL_SPAN = 64;
// More than the largest UDP payload over IPv4 (65507 bytes), so a datagram is not cut short.
constexpr std::size_t MAX_DATAGRAM = 65536;
constexpr int MAX_RCVBUF = 4 * 1024 * 1024;

// Reads a big-endian number; the caller must have checked that at + 2 bytes are there.
std::uint16_t get16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] << 8 | d[at + 1]);
}

// TFTP names and modes ignore case. The casts matter because std::tolower is undefined for
// negative char values.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The NUL-terminated strings of a request after its opcode; false when the
// last one lacks its NUL.
bool split_request(std::span<const std::uint8_t> d, std::vector<std::string>& fields) {
    std::size_t start = 2;
    for (std::size_t i = 2; i < d.size(); ++i) {
        if (d[i] != 0) continue;
        fields.emplace_back(reinterpret_cast<const char*>(d.data() + start), i - start);
        start = i + 1;
    }
    // Start reaches the end just when the last byte was a NUL. The two required strings are the
    // file name and the mode; options follow them in pairs.
    return start == d.size() && fields.size() >= 2;
}

// A decimal option value within [low, high]; false for anything else.
bool option_number(const std::string& text, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
    // Nineteen digits stay below 10^19, which fits 64 bits, so the sum below cannot overflow.
    // Longer text is refused even if it is all leading zeros.
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

std::vector<std::uint8_t> error_packet(std::uint16_t code, const std::string& text) {
    // Room for opcode and code (4 bytes), the text and its NUL; the resize then keeps the length
    // that build_error reports.
    std::vector<std::uint8_t> out(5 + text.size());
    out.resize(build_error(out, code, text));
    return out;
}

long long millis_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Takes the running hash and returns the next one, so feeding a file block by block gives the same
// result as hashing it whole. The multiplication wraps modulo 2^64, as the algorithm wants.
std::uint64_t fnv1a64(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
    for (const auto b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hash_text(std::uint64_t hash) {
    char buf[32];
    // Padding to 16 digits keeps leading zeros, so equal hashes are equal as text. The result has
    // 24 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "fnv1a64:%016llx", static_cast<unsigned long long>(hash));
    return buf;
}

// State of one upload, from the accepted request until its socket closes. It counts blocks twice:
// blocks is the true 64-bit count, last_block the 16-bit number on the wire. After 65536 blocks
// the first is 65536 and the second is 0 again.
struct tftp_receiver::transfer {
    int fd = -1;
    std::size_t device = 0;
    std::uint32_t device_ip = 0;  // network order
    std::uint32_t peer_ip = 0;    // network order
    std::uint16_t peer_port = 0;  // host order
    std::string file;
    std::uint16_t blksize = 512;
    // Without the option each block is acknowledged before the next one is sent.
    std::uint16_t windowsize = 1;
    bool has_tsize = false;
    std::uint64_t tsize = 0;
    std::vector<std::uint8_t> oack;  // empty: the request is answered with ACK 0

    std::uint64_t bytes = 0;
    std::uint64_t hash = FNV1A64_OFFSET;
    std::uint64_t blocks = 0;        // in order so far
    std::uint64_t acked_blocks = 0;  // blocks when the last ACK went
    std::uint16_t last_block = 0;    // wire number of the last block in order
    bool gap_answered = false;       // an ACK went for the hole in this window
    std::uint64_t fail_at = 0;       // the block that gets the ERROR; 0: none
    bool last_received = false;      // the short block has come
    bool done = false;               // its ACK went: only repeats of it are answered now

    bool ack_pending = false;  // held back by the rate limit until ack_due
    clock::time_point ack_due{};
    clock::time_point started{}, quiet_since{}, last_sent{}, done_at{};
    // Number of the newest wake armed for this transfer; queued wakes with another number are
    // stale.
    std::uint64_t serial = 0;
};

tftp_receiver::tftp_receiver(const tftp_config& config, const std::vector<sim_device>& devices, event_log& log)
    : cfg_(config), devices_(devices), log_(log), uploads_(devices.size(), 0), rng_(config.seed ^ 0x7f4a7c15u) {}

// Closes the sockets of unfinished transfers without an ERROR to the peer or a log line. The epoll
// descriptor came from the caller of open and is left alone.
tftp_receiver::~tftp_receiver() {
    for (auto& [fd, t] : transfers_)
        ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

// Must succeed before any other call, since transfers register their sockets with the epoll
// descriptor stored here. On failure the listener may stay open until the destructor closes it.
bool tftp_receiver::open(int epoll_fd, std::string& error) {
    epoll_ = epoll_fd;
    // Each running transfer holds a socket: a campaign needs more than the
    // usual 1024 descriptors.
    rlimit files{};
    // Raises the soft limit to the hard one, which needs no privilege. A failure here is ignored:
    // it just leaves room for fewer transfers.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    listener_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(TFTP_PORT);
    const int on = 1;
    // IP_PKTINFO makes the kernel report the address a datagram was sent to, which is how
    // on_request picks the device. The chain stops at the first failing call, so errno belongs to
    // that call.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::setsockopt(listener_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        error = std::string("--tftp: cannot listen on 0.0.0.0:69: ") + std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listener_;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &ev) != 0) {
        error = std::string("--tftp: epoll: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns false for a descriptor that is neither the listener nor a running transfer. That
// includes a transfer that ended earlier in the same round of events.
bool tftp_receiver::on_readable(int fd) {
    if (fd == listener_) {
        drain_listener();
        return true;
    }
    const auto it = transfers_.find(fd);
    if (it == transfers_.end()) return false;
    drain_transfer(*it->second);
    return true;
}

void tftp_receiver::drain_listener() {
    // The static buffer keeps 64 KiB off the stack but makes this code single-threaded. The span
    // passed on is overwritten by the next datagram, so on_request must not keep it.
    static std::uint8_t buf[MAX_DATAGRAM];
    while (const auto d = receive_datagram(listener_, buf))
        on_request({buf, d->len}, d->from_ip, d->from_port, d->to_ip);
}

void tftp_receiver::log_request(const char* outcome, std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip,
                                std::uint16_t peer_port, const std::string& reason) {
    json ev = {{"event", "tftp"}, {"outcome", outcome}};
    // An index equal to the number of devices means that no device matched, and the line then has
    // no MAC.
    if (device < devices_.size()) ev["mac"] = mac_format(devices_[device].id.mac);
    ev["ip"] = ipv4_text(to_ip);
    ev["peer"] = ipv4_text(peer_ip);
    ev["peer_port"] = peer_port;
    ev["reason"] = reason;
    log_.write(ev);
}

// Turns a request down before a transfer exists, so the ERROR leaves from port 69 and there is no
// state to clean up.
void tftp_receiver::refuse(std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip, std::uint16_t peer_port,
                           std::uint16_t code, const char* text, const std::string& reason) {
    reply_from_listener(to_ip, peer_ip, peer_port, error_packet(code, text));
    log_request("refused", device, to_ip, peer_ip, peer_port, reason);
}

// Checks the address first, then the reboot, then the opcode. The first two cases are logged but
// get no answer, as from an absent or rebooting device; a bad opcode gets an ERROR.
void tftp_receiver::on_request(std::span<const std::uint8_t> d, std::uint32_t peer_ip, std::uint16_t peer_port,
                               std::uint32_t to_ip) {
    // The device is the one whose address the request was sent to; where
    // several share an address, the first of them.
    std::size_t device = devices_.size();
    for (std::size_t i = 0; i < devices_.size() && device == devices_.size(); ++i)
        if (devices_[i].id.ip == to_ip) device = i;
    if (device == devices_.size())
        return log_request("ignored", device, to_ip, peer_ip, peer_port, "not sent to the address of a device");
    if (devices_[device].silent_until > clock::now())
        return log_request("ignored", device, to_ip, peer_ip, peer_port, "the device is rebooting");
    // A datagram too short for an opcode counts as opcode 0 and is refused as illegal.
    const std::uint16_t op = d.size() >= 2 ? get16(d, 0) : 0;
    if (op == TFTP_RRQ)
        return refuse(device, to_ip, peer_ip, peer_port, ERR_ACCESS, "Access violation: files are only received",
                      "a read request");
    if (op != TFTP_WRQ)
        return refuse(device, to_ip, peer_ip, peer_port, ERR_ILLEGAL, "Illegal TFTP operation",
                      "opcode " + std::to_string(op) + " on port 69");

    // A finished transfer is no longer in by_peer_, so a new request from the same port starts
    // afresh even while the old socket still lingers.
    const auto running = by_peer_.find({device, peer_ip, peer_port});
    if (running != by_peer_.end()) {
        transfer& old = *transfers_.at(running->second);
        // The peer did not hear the first answer and asks again: same transfer.
        if (old.blocks == 0 && !old.done) return send_first_answer(old);
        // This must come before start_transfer, which files the new socket under the same key. The
        // reference old is dead afterwards.
        end(old, "aborted", "the peer began a new transfer");
    }
    start_transfer(device, to_ip, peer_ip, peer_port, d);
}

// Checks the request, settles the options, opens the socket, and enters the transfer in the maps
// last. The refusals on the way therefore have at most one socket to close.
void tftp_receiver::start_transfer(std::size_t device, std::uint32_t to_ip, std::uint32_t peer_ip,
                                   std::uint16_t peer_port, std::span<const std::uint8_t> request) {
    std::vector<std::string> f;
    if (!split_request(request, f))
        return refuse(device, to_ip, peer_ip, peer_port, ERR_ILLEGAL, "Malformed write request",
                      "a write request without its NUL terminators");
    if (!same_text(f[1], "octet"))
        return refuse(device, to_ip, peer_ip, peer_port, ERR_ILLEGAL, "Only octet mode is taken",
                      "mode '" + f[1] + "'");

    auto t = std::make_unique<transfer>();
    t->device = device;
    t->device_ip = to_ip;
    t->peer_ip = peer_ip;
    t->peer_port = peer_port;
    t->file = f[0];
    // Options it does not know, or values out of range, are left out of the
    // answer: the peer then goes on without them (RFC 2347).
    json granted = json::array();
    std::vector<std::pair<std::string, std::string>> answer;
    // Options come as name and value; a name left without a value at the end is skipped.
    for (std::size_t i = 2; i + 1 < f.size(); i += 2) {
        std::uint64_t v = 0;
        const std::string& name = f[i];
        // A size above TFTP_BLKSIZE_MAX, up to 2^30, is granted at the maximum instead of being
        // left out, because a receiver may answer with a smaller block size than asked.
        if (same_text(name, "blksize") && option_number(f[i + 1], TFTP_BLKSIZE_MIN, 1u << 30, v)) {
            t->blksize = static_cast<std::uint16_t>(std::min<std::uint64_t>(v, TFTP_BLKSIZE_MAX));
            answer.emplace_back("blksize", std::to_string(t->blksize));
        } else if (same_text(name, "windowsize") &&
                   option_number(f[i + 1], TFTP_WINDOWSIZE_MIN, TFTP_WINDOWSIZE_MAX, v)) {
            t->windowsize = static_cast<std::uint16_t>(v);
            answer.emplace_back("windowsize", std::to_string(v));
        } else if (same_text(name, "tsize") && option_number(f[i + 1], 0, UINT64_MAX / 2, v)) {
            t->has_tsize = true;
            t->tsize = v;
            answer.emplace_back("tsize", std::to_string(v));
        }
    }
    if (!answer.empty()) {
        // A granted blksize of 1024 makes 15 bytes: the two-byte opcode, "blksize" with its NUL,
        // and "1024" with its NUL. The packet is kept for resending.
        t->oack = {0, TFTP_OACK};
        for (const auto& [name, value] : answer) {
            t->oack.insert(t->oack.end(), name.begin(), name.end());
            t->oack.push_back(0);
            t->oack.insert(t->oack.end(), value.begin(), value.end());
            t->oack.push_back(0);
        }
    }

    // The port stays 0, so the kernel picks a free one, which becomes this side's transfer ID.
    // Binding to the requested address makes the answers come from the device. The socket is not
    // connected, so drain_transfer has to check the sender itself.
    t->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to_ip;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = t->fd;
    if (t->fd < 0 || ::bind(t->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, t->fd, &ev) != 0) {
        // The text is taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (t->fd >= 0) ::close(t->fd);
        return refuse(device, to_ip, peer_ip, peer_port, ERR_UNDEFINED, "Cannot open a transfer",
                      "no socket for the transfer: " + why);
    }
    // A window of large blocks must fit the receive buffer, or most of it is lost.
    const int want = static_cast<int>(std::min<std::uint64_t>(
        MAX_RCVBUF, 2ULL * (t->blksize + TFTP_DATA_HEADER + 64) * t->windowsize));
    // With blocks of 8192 bytes and a window of 64, want is 2 * (8192 + 4 + 64) * 64 = 1057280.
    // The forced option may exceed the system limit but needs privilege; the plain one is the
    // fallback, and the kernel caps it. Smaller needs leave the buffer as it is.
    if (want > 212992 && ::setsockopt(t->fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        ::setsockopt(t->fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);

    t->started = t->quiet_since = clock::now();
    t->fail_at = choose_fail_block(*t);
    // Taken before the move below empties t; the transfer itself stays where it is on the heap.
    transfer& ref = *t;
    by_peer_[{device, peer_ip, peer_port}] = t->fd;
    transfers_.emplace(t->fd, std::move(t));
    // The answer goes first because arm counts the resend time from last_sent.
    send_first_answer(ref);
    arm(ref);
}

// Picks the block that will fail, once per transfer; 0 means none. A positive fail_rate decides
// whether it fails, otherwise a fail_after of 0 or more does. With fail_after 10, ten blocks pass
// and block 11 fails.
std::uint64_t tftp_receiver::choose_fail_block(const transfer& t) {
    const bool fails = cfg_.fail_rate > 0 ? std::bernoulli_distribution(cfg_.fail_rate)(rng_) : cfg_.fail_after >= 0;
    if (!fails) return 0;
    if (cfg_.fail_after >= 0) return static_cast<std::uint64_t>(cfg_.fail_after) + 1;
    // A tsize of 1024 with blocks of 512 gives 3, counting the short last block, here an empty
    // one. The draw thus falls within the announced file.
    const std::uint64_t span = t.has_tsize ? t.tsize / t.blksize + 1 : RANDOM_FAIL_SPAN;
    return std::uniform_int_distribution<std::uint64_t>(1, span)(rng_);
}

void tftp_receiver::send(transfer& t, std::span<const std::uint8_t> bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = t.peer_ip;
    to.sin_port = htons(t.peer_port);
    // A full send buffer loses the answer, as a network would; the peer asks again.
    ::sendto(t.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Set even when the send failed, so the next try waits its full interval. The quiet time is
    // left alone: resends do not put off the timeout.
    t.last_sent = clock::now();
}

// Also serves for repeats while no block has come, since a peer that asked for options needs the
// OACK again and not an ACK 0.
void tftp_receiver::send_first_answer(transfer& t) {
    if (!t.oack.empty()) return send(t, t.oack);
    send_ack(t, 0);
}

void tftp_receiver::send_ack(transfer& t, std::uint16_t block) {
    const std::uint8_t ack[4] = {0, TFTP_ACK, static_cast<std::uint8_t>(block >> 8),
                                 static_cast<std::uint8_t>(block & 0xFF)};
    send(t, ack);
    // Holds for an ACK that reports a hole too: the peer starts a new window after it, so the
    // count towards the next ACK starts here as well.
    t.acked_blocks = t.blocks;
}

void tftp_receiver::drain_transfer(transfer& t) {
    static std::uint8_t buf[MAX_DATAGRAM];
    // Copied because on_packet may destroy t, and the check after it needs the number. Nothing in
    // on_packet opens a socket, so the number cannot have passed to another transfer by then.
    const int fd = t.fd;
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        // Usually this means the socket is empty; other errors end the loop too and leave the
        // transfer to its timers.
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (from.sin_addr.s_addr != t.peer_ip || ntohs(from.sin_port) != t.peer_port) {
            // Another sender's packet does not disturb the transfer (RFC 1350).
            const auto err = error_packet(ERR_UNKNOWN_TID, "Unknown transfer ID");
            ::sendto(fd, err.data(), err.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            continue;
        }
        on_packet(t, {buf, static_cast<std::size_t>(n)});
        if (!transfers_.contains(fd)) return;  // it ended
    }
}

// Takes a packet already known to come from the peer. Any path through end or fail destroys t, so
// those paths return at once.
void tftp_receiver::on_packet(transfer& t, std::span<const std::uint8_t> d) {
    // No ERROR is sent here, as a rebooting device would be silent.
    if (devices_[t.device].silent_until > clock::now()) return end(t, "aborted", "the device rebooted");
    // Repeats and dropped blocks count as signs of life too, so they put off the timeout.
    t.quiet_since = clock::now();
    const std::uint16_t op = d.size() >= 2 ? get16(d, 0) : 0;
    if (op == TFTP_ERROR) {
        std::string text;
        // Stops at the NUL or at the end of the datagram, so a message without its NUL is still
        // logged.
        for (std::size_t i = 4; i < d.size() && d[i] != 0; ++i)
            text += static_cast<char>(d[i]);
        return end(t, "aborted",
                   "the peer sent ERROR " + std::to_string(d.size() >= 4 ? get16(d, 2) : 0) + ": " + text);
    }
    if (op != TFTP_DATA || d.size() < TFTP_DATA_HEADER)
        return fail(t, ERR_ILLEGAL, "Illegal TFTP operation", "failed",
                    "opcode " + std::to_string(op) + " (" + std::to_string(d.size()) + " bytes) during the transfer");
    const auto payload = d.subspan(TFTP_DATA_HEADER);
    if (payload.size() > t.blksize)
        return fail(t, ERR_ILLEGAL, "Block larger than the block size", "failed",
                    "a block of " + std::to_string(payload.size()) + " bytes, over the block size " +
                        std::to_string(t.blksize));
    const int fd = t.fd;
    on_data(t, get16(d, 2), payload);
    // New data moves the deadlines, so a fresh wake replaces the earlier one.
    if (transfers_.contains(fd)) arm(t);  // unless it ended
}

void tftp_receiver::on_data(transfer& t, std::uint16_t block, std::span<const std::uint8_t> payload) {
    // Distance from the expected block, modulo 65536. With last_block 10, block 11 gives 0, block
    // 13 gives 2 (a hole) and block 10 gives 65535 (an old one). After 65535 the expected block is
    // 0, so long files wrap without a special case. The upper half of the range counts as behind.
    const auto ahead = static_cast<std::uint16_t>(block - static_cast<std::uint16_t>(t.last_block + 1));
    if (t.last_received || ahead >= 0x8000) {
        // A block we have: the peer missed our ACK. Its repeat of the block we
        // acknowledged last is answered again, unless an ACK is still held back.
        if (block == t.last_block && !t.ack_pending) send_ack(t, t.last_block);
        return;
    }
    if (ahead != 0) {
        // A hole: blocks behind it are dropped, and one ACK tells where to go on from.
        if (!t.gap_answered && !t.ack_pending) send_ack(t, t.last_block);
        // Set even when an ACK is held back: that ACK will name the same last block, so it serves
        // for the hole too.
        t.gap_answered = true;
        return;
    }
    // Counted before the failure check so that fail_at 1 hits the first block. The failing block
    // is thus in blocks, but not in bytes or hash.
    ++t.blocks;
    // A short block fails too, or a file that ends before the chosen block would succeed.
    if (t.fail_at != 0 && (t.blocks >= t.fail_at || payload.size() < t.blksize))
        return fail(t, ERR_UNDEFINED, "Simulated failure at block " + std::to_string(t.blocks), "failed",
                    "simulated failure at block " + std::to_string(t.blocks));
    t.last_block = block;
    t.gap_answered = false;
    t.bytes += payload.size();
    t.hash = fnv1a64(t.hash, payload);
    // A file of 1024 bytes in blocks of 512 ends with an empty third block; without it the
    // transfer would not be complete.
    t.last_received = payload.size() < t.blksize;
    // With a window of 4, ACKs go after blocks 4 and 8; the last block does not wait for its
    // window to fill.
    if (t.last_received || t.blocks - t.acked_blocks >= t.windowsize) acknowledge_window(t);
}

void tftp_receiver::acknowledge_window(transfer& t) {
    // At a rate of 1000, 3000 bytes are due 3 seconds after the start. If they came sooner, the
    // ACK is only marked as pending; on_packet then arms the wake, and service sends it.
    if (cfg_.rate > 0) {
        // The ACK leaves when the bytes so far would have taken that long at
        // the rate, so the peer can send no faster.
        const auto due = t.started + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                                         static_cast<double>(t.bytes) / static_cast<double>(cfg_.rate)));
        if (due > clock::now()) {
            t.ack_pending = true;
            t.ack_due = due;
            return;
        }
    }
    send_ack(t, t.last_block);
    // Done comes after the ACK, so an upload is not logged as complete while its last ACK is still
    // held back.
    if (t.last_received) finish(t);
}

// Logs the upload and begins the wait for repeats. The transfer stays in transfers_ until service
// ends it, timeout_s after done_at.
void tftp_receiver::finish(transfer& t) {
    t.done = true;
    t.done_at = clock::now();
    const unsigned count = ++uploads_[t.device];
    json ev = transfer_line(t, "done");
    ev["count"] = count;
    ev["elapsed_ms"] = millis_since(t.started);
    log_.write(ev);
    // The socket stays a while to answer a repeat of the last block, whose
    // ACK the peer may have missed; from now on the transfer only dallies.
    by_peer_.erase({t.device, t.peer_ip, t.peer_port});
}

json tftp_receiver::transfer_line(const transfer& t, const char* outcome) const {
    json ev = {{"event", "tftp"},
               {"outcome", outcome},
               {"mac", mac_format(devices_[t.device].id.mac)},
               {"ip", ipv4_text(t.device_ip)},
               {"peer", ipv4_text(t.peer_ip)},
               {"peer_port", t.peer_port},
               {"file", t.file},
               {"bytes", t.bytes},
               {"hash", hash_text(t.hash)},
               {"blocks", t.blocks},
               {"blksize", t.blksize},
               {"windowsize", t.windowsize}};
    if (t.has_tsize) ev["tsize"] = t.tsize;
    return ev;
}

void tftp_receiver::fail(transfer& t, std::uint16_t code, const std::string& text, const char* outcome,
                         const std::string& reason) {
    // Must come before end, which closes the socket. The text goes to the peer, the reason to the
    // log.
    send(t, error_packet(code, text));
    end(t, outcome, reason);
}

void tftp_receiver::end(transfer& t, const char* outcome, const std::string& reason) {
    json ev = transfer_line(t, outcome);
    ev["reason"] = reason;
    ev["elapsed_ms"] = millis_since(t.started);
    // A finished transfer already has its "done" line, so its closing adds none.
    if (!t.done) log_.write(ev);
    const auto it = by_peer_.find({t.device, t.peer_ip, t.peer_port});
    // After finish, a newer transfer may hold the same key; comparing descriptors keeps its entry.
    if (it != by_peer_.end() && it->second == t.fd) by_peer_.erase(it);
    // Copied so that the map is not given a key that lies inside the object it destroys.
    const int fd = t.fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    transfers_.erase(fd);  // `t` is gone from here on
}

// Queues the next wake: the end of the wait when done, the due time of a held-back ACK, or else
// the earlier of resend and timeout. Older wakes stay queued, but the new serial makes them stale.
// Serials run across all transfers, so a wake of a closed socket cannot match a transfer that
// reuses its number.
void tftp_receiver::arm(transfer& t) {
    clock::time_point when = t.quiet_since + std::chrono::seconds(cfg_.timeout_s);
    if (t.done) when = t.done_at + std::chrono::seconds(cfg_.timeout_s);
    else if (t.ack_pending) when = t.ack_due;
    else when = std::min(when, std::max(t.last_sent, t.quiet_since) + RESEND_AFTER);
    t.serial = ++serial_;
    wakes_.emplace(when, t.fd, t.serial);
}

// Does what is due for one transfer, then arms it again; paths that end it return before that. If
// nothing is due yet, it is just armed again.
void tftp_receiver::service(transfer& t) {
    const auto now = clock::now();
    if (t.done) {
        // The empty texts are not logged, because the transfer is done.
        if (now >= t.done_at + std::chrono::seconds(cfg_.timeout_s)) return end(t, "", "");
    } else if (t.ack_pending) {
        // While an ACK is held back there is no timeout, since the peer is waiting for this side.
        if (now < t.ack_due) return arm(t);
        t.ack_pending = false;
        t.quiet_since = now;  // the peer waited for this ACK; its silence counts from here
        send_ack(t, t.last_block);
        if (t.last_received) finish(t);
    } else if (now >= t.quiet_since + std::chrono::seconds(cfg_.timeout_s)) {
        return end(t, "timeout",
                   "no packet from the peer for " + std::to_string(cfg_.timeout_s) + " s after block " +
                       std::to_string(t.blocks));
    } else if (now >= std::max(t.last_sent, t.quiet_since) + RESEND_AFTER) {
        // Both sides quiet: our last answer may be what was lost.
        if (t.blocks == 0) send_first_answer(t);
        else send_ack(t, t.last_block);
    }
    arm(t);
}

// Tells the event loop how long it may sleep. The top wake may be stale, which costs one needless
// wake-up; when is left untouched if nothing is queued.
bool tftp_receiver::next_due(clock::time_point& when) const {
    if (wakes_.empty()) return false;
    when = std::get<0>(wakes_.top());
    return true;
}

void tftp_receiver::run_due() {
    const auto now = clock::now();
    while (!wakes_.empty() && std::get<0>(wakes_.top()) <= now) {
        // A copy, because pop destroys the top entry and service may queue new ones.
        const auto [due, fd, serial] = wakes_.top();
        wakes_.pop();
        const auto it = transfers_.find(fd);
        // Skips wakes of ended transfers and those replaced by a later arm.
        if (it == transfers_.end() || it->second->serial != serial) continue;
        service(*it->second);
    }
}

void tftp_receiver::reply_from_listener(std::uint32_t from_ip, std::uint32_t peer_ip, std::uint16_t peer_port,
                                        std::span<const std::uint8_t> bytes) {
    // The answer leaves from the address the request was sent to.
    send_datagram(listener_, from_ip, peer_ip, peer_port, bytes);
}

}  // namespace sim
