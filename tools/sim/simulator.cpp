/*
 * Plays a whole set of network devices from one epoll loop: it reads requests, checks them, and
 * answers in the name of the devices they concern. open() must succeed before run(), which hands
 * readable sockets to drain, and from there each datagram goes through on_datagram to the handler
 * for its command. Work meant for later is queued with at() and run by the same loop, which sleeps
 * no longer than the next due time. The handlers share the device list in cfg_: set-IP requests
 * change addresses in it and reboots mark devices silent, which alters how later requests are
 * answered. Queued tasks refer to devices by index, so the list must keep its order and size while
 * the loop runs.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "datagram.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/udp.h"
#include "netlink_addr.h"
#include "platform/addr_table.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// A site of a thousand devices answers one probe within microseconds: the
// buffers must hold such a burst in both directions.
constexpr int SOCKET_BUFFER_BYTES = 8 * 1024 * 1024;
constexpr std::size_t MAX_BATCH = 1024;      // messages per sendmmsg call
constexpr std::size_t LISTED_DEVICES = 16;   // a log line names at most this many devices
constexpr std::size_t JUNK_MAX_BYTES = 200;  // below the largest answer a locator reads
constexpr std::size_t BURST_REPORTED = 1000;  // bursts this large get a timing line

void grow_buffers(int sock) {
    const int bytes = SOCKET_BUFFER_BYTES;
    // The FORCE variants pass the system's ceiling and need privilege; without
    // it the plain ones take what the ceiling grants.
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (::setsockopt(sock, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Returns the socket, or -1 with `error` filled in. IP_PKTINFO makes the kernel report the
// destination address and arrival interface of each datagram, which on_probe needs to tell a
// unicast probe from a broadcast one.
int open_socket(std::uint16_t port, std::string& error) {
    const int s = udp_open(0, port);
    if (s < 0) {
        error = "cannot listen on 0.0.0.0:" + std::to_string(port) + ": " + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    if (udp_enable_broadcast(s) != 0 || ::setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        // The message is built before the close, which could overwrite errno.
        error = std::string("cannot set socket options: ") + std::strerror(errno);
        udp_close(s);
        return -1;
    }
    grow_buffers(s);
    return s;
}

const char* reply_name(setip_reply r) {
    switch (r) {
        case setip_reply::confirm:
            return "confirm";
        case setip_reply::silent:
            return "silent";
        case setip_reply::wrong_command:
            return "wrong-command";
        case setip_reply::bytes28:
            return "28-bytes";
        case setip_reply::other_port:
            return "other-port";
        case setip_reply::oversize:
            return "oversize";
    }
    return "?";
}

bool usable_unicast(std::uint32_t net_addr) {
    const std::uint32_t a = ntohl(net_addr);
    const std::uint32_t first = a >> 24;
    return a != 0 && first != 0 && first != 127 && first < 224;
}

}  // namespace

void event_log::write(const json& event) {
    // Names and types are bytes from the command line: what is not UTF-8
    // becomes U+FFFD rather than ending the program.
    const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    // Flushed per event, so that a reader following the log sees each line as soon as it happens.
    std::fflush(out_);
}

// Set-IP failures draw from a generator of their own, so the number of junk bytes or answer delays
// drawn from rng_ does not change which set-IP requests are dropped.
simulator::simulator(sim_config config, event_log& log)
    : cfg_(std::move(config)), log_(log), rng_(cfg_.seed), setip_rng_(cfg_.seed ^ 0x5e71bu) {}

simulator::~simulator() {
    // The receiver was given epoll_ in open(), so it goes while that descriptor is still open.
    tftp_.reset();
    for (const int s : {sock_, answer_sock_, wrong_port_sock_})
        if (s >= 0) udp_close(s);
    if (epoll_ >= 0) ::close(epoll_);
}

// On failure the sockets opened so far stay in their members, and the destructor closes them.
bool simulator::open(std::string& error) {
    rng_.seed(cfg_.seed);
    sock_ = open_socket(PROTO_PORT, error);
    if (sock_ < 0) return false;
    if (cfg_.answer_port != PROTO_PORT) {
        answer_sock_ = open_socket(cfg_.answer_port, error);
        if (answer_sock_ < 0) return false;
    }
    // Ordinary set-IP answers leave from sock_, so a separate answer socket already has a
    // different source port, and on_setip prefers it. An extra socket is needed only when there is
    // none.
    if (cfg_.setip == setip_reply::other_port && answer_sock_ < 0) {
        wrong_port_sock_ = open_socket(WRONG_PORT, error);
        if (wrong_port_sock_ < 0) return false;
    }
    // 0 stands for no interface, which is also what if_nametoindex returns for an unknown name.
    // take_address uses this value as a fallback when it cannot find the interface by address.
    ifindex_ = cfg_.iface.empty() ? 0 : if_nametoindex(cfg_.iface.c_str());
    // One wait covers every socket, those of thousands of uploads included.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    for (const int s : {sock_, answer_sock_, wrong_port_sock_}) {
        if (s < 0) continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = s;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &ev) != 0) {
            error = std::string("epoll: ") + std::strerror(errno);
            return false;
        }
    }
    if (cfg_.tftp.enabled) {
        tftp_ = std::make_unique<tftp_receiver>(cfg_.tftp, cfg_.devices, log_);
        if (!tftp_->open(epoll_, error)) return false;
    }
    return true;
}

// Milliseconds for epoll_wait until the earliest queued task or upload deadline, or -1 to wait
// without limit when there is neither.
int simulator::wait_ms() const {
    clock::time_point next = clock::time_point::max();
    if (!tasks_.empty()) next = tasks_.begin()->first;
    if (clock::time_point t; tftp_ && tftp_->next_due(t)) next = std::min(next, t);
    if (next == clock::time_point::max()) return -1;
    // Rounded up: with 0.3 ms left, rounding down would give 0 and the loop would spin until the
    // task is due. An overdue time is clamped to 0 and a distant one to a day, after which the
    // loop just works out the wait again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - clock::now());
    return static_cast<int>(std::clamp<long long>(wait.count(), 0, 24 * 3600 * 1000));
}

// Returns 0 once a signal arrives on signal_fd and 1 when epoll fails. signal_fd must be a
// signalfd, and its signals must be blocked, or they take their usual effect instead of being read
// here.
int simulator::run(int signal_fd) {
    epoll_event sig{};
    sig.events = EPOLLIN;
    sig.data.fd = signal_fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, signal_fd, &sig) != 0) {
        log_.write({{"event", "error"}, {"error", std::string("epoll: ") + std::strerror(errno)}});
        return 1;
    }
    epoll_event events[256];
    for (;;) {
        const int n = ::epoll_wait(epoll_, events, 256, wait_ms());
        // After EINTR n is -1, so the loop over events is skipped but the due tasks below still
        // run.
        if (n < 0 && errno != EINTR) {
            log_.write({{"event", "error"}, {"error", std::string("epoll_wait: ") + std::strerror(errno)}});
            return 1;
        }
        for (int k = 0; k < n; ++k) {
            const int fd = events[k].data.fd;
            // A signal ends the run at once: events later in this batch and tasks still queued are
            // not handled.
            if (fd == signal_fd) {
                signalfd_siginfo si{};
                const ssize_t got = ::read(signal_fd, &si, sizeof si);
                // sigabbrev_np gives "TERM" for SIGTERM, hence the "SIG" put in front below. A
                // short read or an unknown number is logged as "SIG?".
                const char* name = got == sizeof si ? sigabbrev_np(static_cast<int>(si.ssi_signo)) : nullptr;
                log_.write({{"event", "stop"},
                            {"signal", std::string("SIG") + (name != nullptr ? name : "?")},
                            {"received", received_}});
                return 0;
            }
            if (fd == sock_ || fd == answer_sock_ || fd == wrong_port_sock_) drain(fd);
            else if (tftp_) tftp_->on_readable(fd);
        }
        run_due_tasks();
        if (tftp_) tftp_->run_due();
    }
}

void simulator::drain(int sock) {
    // Larger than any UDP payload over IPv4, so no datagram is cut. The buffer is reused for each
    // one, so whatever outlives on_datagram must be copied out of it.
    static std::uint8_t buf[65536];
    while (const auto d = receive_datagram(sock, buf)) {
        ++received_;
        on_datagram({buf, d->len}, d->from_ip, d->from_port, d->to_ip, d->ifindex);
    }
}

// Builds one "recv" event and passes it on by reference; whichever branch settles the request adds
// the outcome and writes it, so a datagram gets one such line.
void simulator::on_datagram(std::span<const std::uint8_t> d, std::uint32_t from_ip, std::uint16_t from_port,
                            std::uint32_t to_ip, unsigned ifindex) {
    json ev = {{"event", "recv"},        {"from", ipv4_text(from_ip)},
               {"from_port", from_port}, {"to", ipv4_text(to_ip)},
               {"len", d.size()},        {"hex", to_hex(d)}};
    const request_view r = read_request(d);
    // Set before the checks below, so that an ignored datagram still shows which command it
    // carried.
    const char* kind = "other";
    if (r.complete && r.command == CMD_DISCOVER) kind = "probe";
    if (r.complete && r.command == CMD_SET_IP) kind = "setip";
    if (r.complete && r.command == CMD_REBOOT) kind = "reboot";
    ev["kind"] = kind;

    const auto ignore = [&](const char* reason) {
        ev["action"] = "ignored";
        ev["reason"] = reason;
        log_.write(ev);
    };
    // Completeness is tested first, because the later checks rely on header fields that a short
    // datagram does not have.
    if (!r.complete) return ignore("shorter than a header and command block");
    if (r.magic != PROTO_MAGIC) return ignore("wrong magic");
    if ((r.flags & PROTO_FLAG_REQUEST) == 0) return ignore("not a request: the request bit is clear");
    if (r.cmd_word != PROTO_CMD_WORD) return ignore("wrong command word");
    switch (r.command) {
        case CMD_DISCOVER:
            return on_probe(r, from_ip, from_port, to_ip, ifindex, ev);
        case CMD_SET_IP:
            return on_setip(r, from_ip, from_port, ev);
        case CMD_REBOOT:
            return on_reboot(r, ev);
        default:
            return ignore("unknown command");
    }
}

// The devices a request names, without those still rebooting. When none is left it puts the reason
// into `ev` but does not log it; the caller must write the event. "Rebooting" is given if at least
// one device matched, even though all of those are silent.
std::vector<std::size_t> simulator::awake_named_devices(const request_view& r, json& ev) const {
    std::vector<std::size_t> named = named_devices(r);
    const auto now = clock::now();
    const auto rebooting = std::erase_if(named, [&](std::size_t i) { return cfg_.devices[i].silent_until > now; });
    if (named.empty()) {
        ev["action"] = "ignored";
        ev["reason"] = rebooting != 0 ? "the device is rebooting" : "names no device of this simulator";
    }
    return named;
}

json simulator::listed_macs(const std::vector<std::size_t>& devices) const {
    json macs = json::array();
    for (std::size_t k = 0; k < devices.size() && k < LISTED_DEVICES; ++k)
        macs.push_back(mac_format(cfg_.devices[devices[k]].id.mac));
    return macs;
}

// Indices in list order. An address held by several devices yields each of them, a broadcast
// destination yields the whole list, and an unknown destination type yields nothing.
std::vector<std::size_t> simulator::named_devices(const request_view& r) const {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < cfg_.devices.size(); ++i) {
        const auto& id = cfg_.devices[i].id;
        if ((r.dst_type == ADDR_MAC && id.mac == block_mac(r.dst_block)) ||
            (r.dst_type == ADDR_IP && id.ip == block_ip(r.dst_block)) || r.dst_type == ADDR_BROADCAST)
            found.push_back(i);
    }
    return found;
}

void simulator::on_probe(const request_view& r, std::uint32_t from_ip, std::uint16_t from_port,
                         std::uint32_t probed_ip, unsigned ifindex, json& ev) {
    // The answer goes where the probe's source block says, the locator's
    // interface address; a probe that names no address is answered to its sender.
    std::uint32_t to_ip = from_ip;
    std::uint16_t to_port = from_port;
    if (r.src_type == ADDR_IP && block_ip(r.src_block) != 0) to_ip = block_ip(r.src_block);
    if (r.src_type == ADDR_IP && block_port(r.src_block) != 0) to_port = block_port(r.src_block);

    // A probe sent to one device's own address reaches that device alone
    // (and those that share its address); one sent to a broadcast address,
    // limited or subnet-directed, reaches every device.
    const bool unicast = std::any_of(cfg_.devices.begin(), cfg_.devices.end(),
                                     [&](const sim_device& d) { return probed_ip != 0 && d.id.ip == probed_ip; });
    // A device answers when its silence has ended, when the probe came in on its own interface if
    // per_iface is set, and when it holds the probed address if the probe was unicast.
    const auto now = clock::now();
    std::vector<std::size_t> awake;
    for (std::size_t i = 0; i < cfg_.devices.size(); ++i)
        if (cfg_.devices[i].silent_until <= now && (!cfg_.per_iface || cfg_.devices[i].ifindex == ifindex) &&
            (!unicast || cfg_.devices[i].id.ip == probed_ip))
            awake.push_back(i);
    ev["action"] = "answer";
    ev["answers"] = awake.size();
    ev["answer_to"] = ipv4_text(to_ip) + ":" + std::to_string(to_port);
    // Only without the interface and address filters is the shortfall due to rebooting alone: 990
    // awake out of 1000 then logs 10.
    if (!cfg_.per_iface && !unicast && awake.size() != cfg_.devices.size()) ev["rebooting"] = cfg_.devices.size() - awake.size();
    if (cfg_.junk > 0) ev["junk"] = cfg_.junk;
    log_.write(ev);

    if (cfg_.junk > 0) send_junk(to_ip, to_port);
    // Answers leave from the separate answer port when one is configured; junk goes out of sock_
    // either way.
    const int sock = answer_sock_ >= 0 ? answer_sock_ : sock_;
    const auto answer = [this, &r, to_ip, to_port](std::size_t i) {
        const auto& id = cfg_.devices[i].id;
        return outgoing{id.ip, to_ip, to_port, build_discovery_answer(r.src_block, id, cfg_.style)};
    };
    // Each answer becomes a task of its own, due 0 to spread_ms milliseconds from now, both ends
    // included. on_probe returns before any of them is sent.
    if (cfg_.spread_ms > 0) {
        std::uniform_int_distribution<int> delay(0, cfg_.spread_ms);
        for (const auto i : awake) {
            // The answer is built now and moved into the task, since `r` no longer exists when the
            // task runs.
            at(now + std::chrono::milliseconds(delay(rng_)), [this, sock, msg = answer(i)]() mutable {
                std::vector<outgoing> one{std::move(msg)};
                errno = 0;
                if (send_all(sock, one, false) != 0) report_send_failures("answer", 1, errno);
            });
        }
        return;
    }
    // Taken before the answers are built, so the logged time covers building them as well as
    // sending.
    const auto t0 = clock::now();
    std::vector<outgoing> batch;
    batch.reserve(awake.size());
    for (const auto i : awake)
        batch.push_back(answer(i));
    errno = 0;
    const int failed = send_all(sock, batch, cfg_.burst);
    if (failed != 0) report_send_failures("answer", failed, errno);
    // How long a large burst took to leave, so that a measurement can tell
    // whether the devices or the locator set its pace.
    if (cfg_.burst && batch.size() >= BURST_REPORTED) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t0).count();
        log_.write({{"event", "burst"}, {"answers", batch.size() - static_cast<std::size_t>(failed)}, {"us", us}});
    }
}

// Logs what was asked and what will be done, then answers and moves the devices, either at once or
// after setip_delay_ms. The settings go into the event before the devices are looked up, so a
// request that names none still shows them.
void simulator::on_setip(const request_view& r, std::uint32_t from_ip, std::uint16_t from_port, json& ev) {
    if (!r.has_setip_payload) {
        ev["action"] = "ignored";
        ev["reason"] = "shorter than a set-IP request";
        return log_.write(ev);
    }
    const auto& s = r.settings;
    ev["new_ip"] = ipv4_text(s.new_ip);
    ev["mask"] = ipv4_text(s.subnet);
    ev["gateway"] = ipv4_text(s.gateway);
    ev["dhcp"] = s.use_dhcp != 0;
    const std::vector<std::size_t> named = awake_named_devices(r, ev);
    if (named.empty()) return log_.write(ev);
    ev["devices"] = listed_macs(named);
    // One draw per request, not per device, and only for requests that reach an awake device;
    // others leave the sequence of failures unchanged.
    if (cfg_.setip_fail_rate > 0 && std::bernoulli_distribution(cfg_.setip_fail_rate)(setip_rng_)) {
        ev["action"] = "dropped";
        ev["reason"] = "--setip-fail-rate";
        return log_.write(ev);
    }
    ev["action"] = reply_name(cfg_.setip);
    if (cfg_.setip_delay_ms > 0 && cfg_.setip != setip_reply::silent) ev["delay_ms"] = cfg_.setip_delay_ms;
    log_.write(ev);
    if (cfg_.setip == setip_reply::silent) return;

    // Everything from the request is captured by value, as the task may run after on_datagram has
    // returned. The device itself is looked up when the task runs, so the answer leaves from the
    // address it holds by then. Of several named devices the first alone answers, but all of them
    // move.
    auto task = [this, named, s, from_ip, from_port] {
        const auto& id = cfg_.devices[named.front()].id;
        auto bytes = build_setip_answer(from_ip, from_port, id, cfg_.style.by_ip, cfg_.setip);
        int sock = sock_;
        // Any socket but sock_ will do here; open() made sure that one of these two exists in this
        // mode.
        if (cfg_.setip == setip_reply::other_port) sock = answer_sock_ >= 0 ? answer_sock_ : wrong_port_sock_;
        std::vector<outgoing> one{{id.ip, from_ip, from_port, std::move(bytes)}};
        errno = 0;
        if (send_all(sock, one, false) != 0) report_send_failures("setip answer", 1, errno);
        // The answer leaves from the old address; only then does the device move.
        if (cfg_.setip == setip_reply::confirm)
            for (const auto i : named)
                take_address(i, s);
    };
    if (cfg_.setip_delay_ms > 0)
        at(clock::now() + std::chrono::milliseconds(cfg_.setip_delay_ms), std::move(task));
    else
        task();
}

// Moves one device to a new address on the real interface and in cfg_, and logs the outcome in an
// "address" event. Every refusal comes before the device's record is touched, so a refused device
// keeps answering from its old address.
void simulator::take_address(std::size_t device, const setip_settings& s) {
    auto& id = cfg_.devices[device].id;
    json ev = {
        {"event", "address"}, {"mac", mac_format(id.mac)}, {"old", ipv4_text(id.ip)}, {"new", ipv4_text(s.new_ip)}};
    const auto refuse = [&](const std::string& reason) {
        ev["moved"] = false;
        ev["reason"] = reason;
        log_.write(ev);
    };
    if (s.use_dhcp != 0) return refuse("DHCP chosen and no DHCP server here: the address stays");
    const int prefix = mask_prefix(s.subnet);
    if (prefix <= 0) return refuse("the subnet mask " + ipv4_text(s.subnet) + " is not usable");
    if (!usable_unicast(s.new_ip)) return refuse("the address " + ipv4_text(s.new_ip) + " is not usable");
    if (s.new_ip == id.ip) return refuse("the device has that address already");

    // The new address goes where the old one is, so that the device stays on its link.
    std::vector<ipv4_addr_row> addrs;
    // The configured interface is used when the table cannot be read or does not list the old
    // address.
    unsigned ifindex = ifindex_;
    if (read_ipv4_addr_table(addrs) == 0) {
        for (const auto& a : addrs)
            if (a.addr == id.ip) ifindex = a.ifindex;
    }
    if (ifindex == 0) return refuse("no interface holds the device's address");
    // The new address is added before the old one is removed. One that is already on the interface
    // counts as added, so several devices can take the same address.
    if (add_address(ifindex, s.new_ip, static_cast<std::uint8_t>(prefix)) != 0)
        return refuse(std::string("cannot add the address: ") + std::strerror(errno));
    const std::uint32_t old = id.ip;
    id.ip = s.new_ip;
    const bool shared =
        std::any_of(cfg_.devices.begin(), cfg_.devices.end(), [old](const sim_device& d) { return d.id.ip == old; });
    // A failure here is just a warning: the device already holds its new address, so the move
    // stands.
    if (!shared && remove_address(ifindex, old) != 0)
        ev["warning"] = std::string("old address kept: ") + std::strerror(errno);
    ev["prefix"] = prefix;
    ev["moved"] = true;
    log_.write(ev);
}

// Sends no answer; the named devices simply fall silent for reboot_silence_s seconds. Devices
// already silent are filtered out, so a second request does not lengthen their silence.
void simulator::on_reboot(const request_view& r, json& ev) {
    const std::vector<std::size_t> named = awake_named_devices(r, ev);
    if (named.empty()) return log_.write(ev);
    const json macs = listed_macs(named);
    const auto back = clock::now() + std::chrono::seconds(cfg_.reboot_silence_s);
    for (const auto i : named)
        cfg_.devices[i].silent_until = back;
    ev["action"] = "reboot";
    ev["devices"] = macs;
    ev["silent_s"] = cfg_.reboot_silence_s;
    log_.write(ev);
    // This task only writes the log line. The devices come back because their silent_until has
    // passed, which the handlers compare with the clock themselves.
    at(back, [this, macs] { log_.write({{"event", "back"}, {"devices", macs}}); });
}

// Sends cfg_.junk datagrams of 1 to 200 random bytes to where the real answers go, ahead of them.
// They carry the first device's address as source, so the device list must not be empty.
void simulator::send_junk(std::uint32_t to_ip, std::uint16_t to_port) {
    std::uniform_int_distribution<std::size_t> length(1, JUNK_MAX_BYTES);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<outgoing> batch;
    batch.reserve(static_cast<std::size_t>(cfg_.junk));
    const std::uint32_t from = cfg_.devices.front().id.ip;
    for (int k = 0; k < cfg_.junk; ++k) {
        std::vector<std::uint8_t> bytes(length(rng_));
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(byte(rng_));
        batch.push_back({from, to_ip, to_port, std::move(bytes)});
    }
    errno = 0;
    if (const int failed = send_all(sock_, batch, true); failed != 0) report_send_failures("junk", failed, errno);
}

// Sends the whole batch and returns how many datagrams failed, with errno set to the last failure
// or 0. With `one_call` a slice goes out through sendmmsg, otherwise each datagram takes its own
// sendmsg.
int simulator::send_all(int sock, std::vector<outgoing>& batch, bool one_call) {
    int failed = 0;
    int last_error = 0;
    std::vector<outgoing_datagram> wire(std::min(batch.size(), MAX_BATCH));
    std::vector<mmsghdr> msgs(wire.size());
    // 2500 datagrams go as slices of 1024, 1024 and 452. The headers are reused, so each slice
    // must be sent or given up before the next is prepared.
    for (std::size_t start = 0; start < batch.size(); start += MAX_BATCH) {
        const std::size_t count = std::min(MAX_BATCH, batch.size() - start);
        for (std::size_t k = 0; k < count; ++k) {
            auto& o = batch[start + k];
            wire[k].prepare(msgs[k].msg_hdr, o.from_ip, o.to_ip, o.to_port, o.bytes);
        }
        std::size_t done = 0;
        while (done < count) {
            int sent = 0;
            if (one_call) {
                // sendmmsg may take fewer than it was offered: if 300 of 1024 go, the next call
                // starts at index 300. It returns -1 only when the first message offered fails, so
                // the failing one is always msgs[done].
                sent = ::sendmmsg(sock, msgs.data() + done, static_cast<unsigned>(count - done), 0);
            } else {
                sent = ::sendmsg(sock, &msgs[done].msg_hdr, 0) < 0 ? -1 : 1;
            }
            if (sent < 0) {
                if (errno == EINTR) continue;
                // This datagram cannot go; the rest may.
                last_error = errno;
                ++failed;
                ++done;
                continue;
            }
            done += static_cast<std::size_t>(sent);
        }
    }
    // Set last because successful calls leave errno alone and a retried EINTR would otherwise
    // remain in it; the callers report this value.
    errno = last_error;
    return failed;
}

void simulator::report_send_failures(const char* what, int failed, int err) {
    log_.write({{"event", "send_error"}, {"what", what}, {"failed", failed}, {"error", std::strerror(err)}});
}

// tasks_ is ordered by due time, and both wait_ms and run_due_tasks take its first entry as the
// next one due.
void simulator::at(clock::time_point when, std::function<void()> task) {
    tasks_.emplace(when, std::move(task));
}

void simulator::run_due_tasks() {
    // The clock is read again on each turn, so tasks that fall due while others run are taken in
    // the same pass.
    while (!tasks_.empty() && tasks_.begin()->first <= clock::now()) {
        // Taken out of the queue before it runs, because a task may itself call at() and so change
        // which entry is first.
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        task();
    }
}

}  // namespace sim
