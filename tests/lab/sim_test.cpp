// quorvatin-sim seen from the computer: what it answers, what it logs, how it
// misbehaves on request, and how it takes a new address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lab.h"
#include "lab_text.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/proto.h"
#include "net/udp.h"

namespace sim_test {

using lab::addr;
using lab::hex_of;

namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One datagram as received. `from` stays in network order so that it compares directly with
// addr(), while `port` is converted so that it compares with PROTO_PORT. `at` is taken just after
// the read, on the steady clock, and serves to measure the span of spread answers.
struct datagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t from = 0;  // network order
    std::uint16_t port = 0;  // host order
    steady::time_point at;
};

// A socket of the computer: bound to one of its addresses, port 17784.
class computer_socket {
public:
    // A failed open leaves `sock_` negative, which ok() reports and the destructor respects.
    // `broadcast` must be true for anything sent to a broadcast address, as the kernel refuses
    // such sends on a socket without the option.
    computer_socket(const std::string& ns, const char* local, bool broadcast) : local_(addr(local)) {
        lab::network::enter inside(ns);  // the socket stays in the namespace it was made in
        sock_ = udp_open(local_, PROTO_PORT);
        if (sock_ >= 0 && broadcast) udp_enable_broadcast(sock_);
        // Room for a burst of hundreds of answers, as the scanner makes.
        const int bytes = 4 * 1024 * 1024;
        // SO_RCVBUFFORCE may go beyond the system's limit for receive buffers, where SO_RCVBUF
        // would be capped, but it needs CAP_NET_ADMIN, which goes with the root check in SetUp.
        if (sock_ >= 0) ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    }
    ~computer_socket() {
        if (sock_ >= 0) udp_close(sock_);
    }
    bool ok() const { return sock_ >= 0; }

    // Uses the scanner's own send routine, so the simulator is tested with the probe the locator
    // really sends. To choose the destination, pass build_discovery_probe to send() instead.
    int probe() { return device_scanner::send_probe(sock_, local_); }

    int send(std::span<const std::uint8_t> bytes, const char* to) {
        return udp_send(sock_, udp_peer{addr(to), htons(PROTO_PORT)}, bytes.data(), static_cast<int>(bytes.size()));
    }

    // Everything that arrives within `ms`, or until `enough` datagrams came.
    std::vector<datagram> collect(int ms, std::size_t enough = SIZE_MAX) {
        std::vector<datagram> got;
        const auto deadline = steady::now() + std::chrono::milliseconds(ms);
        while (got.size() < enough) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            // The remainder is cut to whole milliseconds, so less than one counts as expired. This
            // must come before poll, which takes a negative timeout as waiting without end.
            if (left <= 0) break;
            pollfd p{sock_, POLLIN, 0};
            // A timeout or an interrupted wait both go back to the deadline check, so a signal
            // does not shorten the collection.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            // Larger than any UDP datagram, so nothing is truncated and the length received is the
            // length sent. The tests for oversized answers depend on that.
            std::vector<std::uint8_t> buf(65536);
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            buf.resize(static_cast<std::size_t>(n));
            got.push_back({std::move(buf), from.sin_addr.s_addr, ntohs(from.sin_port), steady::now()});
        }
        return got;
    }

    std::uint32_t local() const { return local_; }

private:
    std::uint32_t local_;
    int sock_ = -1;
};

// The answers among `got` that a locator on `iface` accepts.
std::vector<device_info> accepted(const std::vector<datagram>& got, std::uint32_t iface) {
    // Rejected datagrams are left out without a trace, so a test that must tell rejection from
    // silence has to look at the size of `got` as well. `info` starts empty for each datagram, so
    // fields missing from one answer are not filled from the one before.
    std::vector<device_info> out;
    for (const auto& d : got) {
        device_info info{};
        if (d.port == PROTO_PORT && d.bytes.size() <= DISCOVERY_BUF_SIZE &&
            decode_discovery_answer(d.bytes, d.from, iface, info))
            out.push_back(info);
    }
    return out;
}

std::string mac_of(const device_info& d) {
    return mac_format(d.mac);
}

// The next log line of the sim for a datagram of this kind.
json next_event(lab::process& sim, const std::string& kind, int timeout_ms = 3000) {
    // Returns a JSON null when the time runs out, since parsing the empty line would throw. The
    // search is on raw text, so the kind must appear exactly as the simulator writes it, without a
    // space after the colon.
    const std::string line = sim.wait_for("\"kind\":\"" + kind + "\"", timeout_ms);
    if (line.empty()) return json();
    return json::parse(line);
}

// One subnet, the computer at 10.71.1.1 (and 10.71.1.200), one device host at 10.71.1.10.
class SimLab : public ::testing::Test {
protected:
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net_ = std::make_unique<lab::network>();
        subnet_ = net_->add_subnet("10.71.1.1/24");
        // A second address on the same subnet, needed to show that an answer goes to the address
        // that probed rather than to the computer's first one.
        net_->add_computer_address(subnet_, "10.71.1.200/24");
        host_ = net_->add_host(subnet_, {"10.71.1.10/24"});
    }

    lab::process& sim(std::vector<std::string> args) { return net_->spawn_sim(host_, std::move(args)); }

    std::vector<std::string> host_addresses() {
        const lab::result r = net_->run(host_, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
        std::vector<std::string> out;
        std::istringstream in(r.out);
        for (std::string word; in >> word;)
            if (word == "inet" && in >> word) out.push_back(word);
        return out;
    }

    std::unique_ptr<lab::network> net_;
    int subnet_ = 0;
    std::string host_;
};

TEST_F(SimLab, AnswersAProbeByMacAndLogsIt) {
    auto& s = sim({"--mac", "02:00:00:00:00:11", "--name", "Gate controller %n", "--type", "QV-200"});
    // The ready line must be the first one in the log, and it must already be there when spawn_sim
    // returns, as front() needs at least one line.
    const json ready = json::parse(s.lines_so_far().front());
    EXPECT_EQ(ready["event"], "ready");
    EXPECT_EQ(ready["first_ip"], "10.71.1.10");
    EXPECT_EQ(ready["iface"], "eth0");

    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_TRUE(pc.ok());
    ASSERT_EQ(pc.probe(), 0);
    const auto got = pc.collect(1500, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].from, addr("10.71.1.10"));
    EXPECT_EQ(got[0].port, PROTO_PORT);
    const auto devices = accepted(got, pc.local());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(mac_of(devices[0]), "02:00:00:00:00:11");
    // %n in the name given above stands for the device's number, which starts at 1 unless
    // --number-from says otherwise.
    EXPECT_STREQ(devices[0].name, "Gate controller 1");
    EXPECT_STREQ(devices[0].type, "QV-200");
    EXPECT_EQ(std::uint32_t{devices[0].device_ip}, addr("10.71.1.10"));

    const json ev = next_event(s, "probe");
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["event"], "recv");
    EXPECT_EQ(ev["from"], "10.71.1.1");
    EXPECT_EQ(ev["from_port"], PROTO_PORT);
    EXPECT_EQ(ev["to"], "255.255.255.255");
    EXPECT_EQ(ev["len"], 27);
    EXPECT_EQ(ev["hex"], hex_of(build_discovery_probe(addr("10.71.1.1"))));
    EXPECT_EQ(ev["answers"], 1);
}

TEST_F(SimLab, AnswersByIpFromEachDevicesOwnAddress) {
    // Three devices count up from the given address, .20, .21 and .22, and --add-addresses puts
    // those on the host, which has only .10 at first.
    sim({"--count", "3", "--ip", "10.71.1.20", "--distinct-ips", "--add-addresses", "--answer-by", "ip"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto devices = accepted(pc.collect(1500, 3), pc.local());
    std::set<std::string> from;
    for (const auto& d : devices) {
        from.insert(ipv4_text(d.device_ip));
        EXPECT_EQ(mac_of(d), "00:00:00:00:00:00");  // answers by IP name no MAC
    }
    EXPECT_EQ(from, (std::set<std::string>{"10.71.1.20", "10.71.1.21", "10.71.1.22"}));
}

TEST_F(SimLab, AnswersTheSecondaryAddressThatProbed) {
    sim({});
    computer_socket pc(net_->computer(), "10.71.1.200", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto devices = accepted(pc.collect(1500, 1), pc.local());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(std::uint32_t{devices[0].iface_ip}, addr("10.71.1.200"));
}

TEST_F(SimLab, NamesCarryEscapedBytesAndAttributesCanBeLeftOut) {
    // The raw string hands the backslashes to the simulator untouched. There \xE9 becomes one
    // byte, %n becomes 7 from --number-from, the double backslash becomes one, %% becomes a
    // percent sign and \x01 becomes the byte 1.
    sim({"--name", R"(Caf\xE9 %n\\%%\x01)", "--no-type", "--number-from", "7"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto devices = accepted(pc.collect(1500, 1), pc.local());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(std::string(devices[0].name), "Caf\xE9 7\\%\x01");
    EXPECT_STREQ(devices[0].type, "");
}

TEST_F(SimLab, BurstOfManyDevicesArrivesWhole) {
    // The last byte starts at FE, so the third device already carries: FE, FF, then 01:00. The
    // 300th is 0xFE + 299 = 553 = 0x229, which gives the ending 02:29 checked below.
    sim({"--count", "300", "--burst", "--mac", "02:10:00:00:00:fe"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto devices = accepted(pc.collect(3000, 300), pc.local());
    std::set<std::string> macs;
    for (const auto& d : devices)
        macs.insert(mac_of(d));
    // A set keeps each MAC once, so a lost answer or two devices with the same MAC would both
    // bring the count under 300.
    EXPECT_EQ(macs.size(), 300u);
    EXPECT_TRUE(macs.contains("02:10:00:00:00:FE"));
    EXPECT_TRUE(macs.contains("02:10:00:00:01:00"));  // the MAC carries into the next byte
    EXPECT_TRUE(macs.contains("02:10:00:00:02:29"));
}

TEST_F(SimLab, SpreadAnswersComeOverTheDelay) {
    // The fixed seed keeps the random delays the same from run to run. Only 100 of the 400 ms are
    // demanded below, because random delays need not reach both ends of the range.
    sim({"--count", "20", "--spread-ms", "400", "--seed", "7"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto got = pc.collect(3000, 20);
    ASSERT_EQ(accepted(got, pc.local()).size(), 20u);
    EXPECT_GE(got.back().at - got.front().at, 100ms);
}

// One misbehaviour per row, and what the computer sees of it.
struct misbehaviour {
    const char* name;
    std::vector<std::string> args;
    // Gets the raw datagrams rather than the accepted ones, because most of these answers are
    // meant to be rejected and would otherwise be invisible to the check.
    std::function<void(const std::vector<datagram>&, std::uint32_t iface)> check;
};

class SimMisbehaviour : public SimLab, public ::testing::WithParamInterface<misbehaviour> {};

TEST_P(SimMisbehaviour, ComputerSeesWhatWasAskedFor) {
    sim(GetParam().args);
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    GetParam().check(pc.collect(1000), pc.local());
}

// Requires exactly one arrival before looking at acceptance: an empty accepted list alone would
// also result from a simulator that sent nothing.
void one_rejected(const std::vector<datagram>& got, std::uint32_t iface) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(accepted(got, iface).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimMisbehaviour,
    ::testing::Values(misbehaviour{"wrong_magic",
                                   {"--wrong-magic"},
                                   [](const auto& got, auto iface) {
                                       one_rejected(got, iface);
                                       // Only the second of the two bytes is wrong, so a locator
                                       // that looked at the first alone would take this answer.
                                       EXPECT_EQ(got[0].bytes[18], 0xC0);
                                       EXPECT_NE(got[0].bytes[19], 0x01);
                                   }},
                      misbehaviour{"request_bit",
                                   {"--request-bit"},
                                   [](const auto& got, auto iface) {
                                       one_rejected(got, iface);
                                       EXPECT_EQ(got[0].bytes[20], PROTO_FLAG_REQUEST);
                                   }},
                      misbehaviour{"wrong_src_port",
                                   {"--wrong-src-port"},
                                   [](const auto& got, auto iface) {
                                       one_rejected(got, iface);
                                       EXPECT_EQ(got[0].bytes[9], ADDR_IP);
                                       // The port written inside the packet is high byte first:
                                       // 0x45 and 0x79 give 17785, one more than 17784. This field
                                       // is wrong in the contents; the answer_port row changes the
                                       // UDP port the datagram is sent from.
                                       EXPECT_EQ(got[0].bytes[14] << 8 | got[0].bytes[15], PROTO_PORT + 1);
                                   }},
                      misbehaviour{"tlv_overrun",
                                   {"--tlv-overrun", "--name", "Pump", "--type", "QV-310"},
                                   [](const auto& got, auto iface) {
                                       const auto devices = accepted(got, iface);
                                       // The answer as a whole is still accepted: an overrunning
                                       // attribute ends the reading of attributes but keeps what
                                       // was read before it.
                                       ASSERT_EQ(devices.size(), 1u);
                                       EXPECT_STREQ(devices[0].name, "Pump");  // read before the overrun
                                       EXPECT_STREQ(devices[0].type, "");      // the overrunning one is not used
                                   }},
                      misbehaviour{"oversize",
                                   {"--oversize", "300"},
                                   [](const auto& got, auto) {
                                       ASSERT_EQ(got.size(), 1u);
                                       EXPECT_EQ(got[0].bytes.size(), 300u);
                                       EXPECT_EQ(got[0].port, PROTO_PORT);
                                   }},
                      misbehaviour{"answer_port",
                                   {"--answer-port", "17800"},
                                   [](const auto& got, auto iface) {
                                       ASSERT_EQ(got.size(), 1u);
                                       EXPECT_EQ(got[0].port, 17800);
                                       // accepted() drops this one for its UDP source port, before
                                       // its contents are decoded.
                                       EXPECT_TRUE(accepted(got, iface).empty());
                                   }},
                      misbehaviour{"junk",
                                   {"--junk", "50", "--seed", "3"},
                                   [](const auto& got, auto iface) {
                                       // Fifty junk datagrams and the one real answer. The junk
                                       // comes from the right port and within the size limit, so
                                       // it gets past the first two checks in accepted() and has
                                       // to be rejected by the decoder.
                                       EXPECT_EQ(got.size(), 51u);
                                       for (const auto& d : got) {
                                           EXPECT_EQ(d.port, PROTO_PORT);
                                           EXPECT_LE(d.bytes.size(), DISCOVERY_BUF_SIZE);
                                       }
                                       EXPECT_EQ(accepted(got, iface).size(), 1u);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

std::array<std::uint8_t, SETIP_REQUEST_SIZE> setip_to(const proto_addr& dst, const char* new_ip, const char* mask) {
    return build_setip_request(dst, 0, setip_settings{addr(new_ip), addr(mask), addr("10.71.1.254"), 0});
}

TEST_F(SimLab, SetIpByIpConfirmsAndMovesTheDevice) {
    auto& s = sim({"--answer-by", "ip"});
    {
        // The inner block closes this socket before the one further down binds the same address
        // and port. Broadcast is off because the request goes straight to the device's address.
        computer_socket pc(net_->computer(), "10.71.1.1", false);
        ASSERT_EQ(pc.send(setip_to(proto_addr::by_ip(addr("10.71.1.10")), "10.71.1.77", "255.255.255.0"), "10.71.1.10"),
                  0);
        const auto got = pc.collect(2000, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes.size(), SETIP_ANSWER_SIZE);
        EXPECT_TRUE(is_setip_answer(got[0].bytes));
        EXPECT_EQ(got[0].from, addr("10.71.1.10"));  // answered before moving
    }
    const json ev = next_event(s, "setip");
    EXPECT_EQ(ev["action"], "confirm");
    EXPECT_EQ(ev["new_ip"], "10.71.1.77");
    EXPECT_EQ(ev["to"], "10.71.1.10");
    // The answer leaves before the address changes, so the event has to be awaited; asking the
    // host right after the answer could still find the old address.
    const json moved = json::parse(s.wait_for("\"event\":\"address\"", 2000));
    EXPECT_EQ(moved["moved"], true);
    EXPECT_EQ(host_addresses(), (std::vector<std::string>{"10.71.1.77/24"}));

    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_EQ(pc.probe(), 0);
    const auto devices = accepted(pc.collect(1500, 1), pc.local());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(std::uint32_t{devices[0].device_ip}, addr("10.71.1.77"));
}

TEST_F(SimLab, SetIpByMacMovesOnlyThatDeviceAndHonoursTheMask) {
    auto& s =
        sim({"--count", "2", "--mac", "02:00:00:00:00:01", "--ip", "10.71.1.30", "--distinct-ips", "--add-addresses"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    mac_bytes second{0x02, 0, 0, 0, 0, 0x02};
    ASSERT_EQ(pc.send(setip_to(proto_addr::by_mac(second), "10.71.1.130", "255.255.255.128"), "255.255.255.255"), 0);
    const auto got = pc.collect(2000, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is_setip_answer(got[0].bytes));
    ASSERT_FALSE(s.wait_for("\"event\":\"address\"", 2000).empty());
    const auto now = host_addresses();
    EXPECT_NE(std::find(now.begin(), now.end(), "10.71.1.130/25"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "10.71.1.30/24"), now.end());  // the first device stays
    EXPECT_EQ(std::find(now.begin(), now.end(), "10.71.1.31/24"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "10.71.1.10/24"), now.end());  // the host's primary stays
}

// How the sim answers set-IP requests by option, and what the computer gets.
struct setip_row {
    const char* name;
    const char* mode;
    std::size_t length;  // 0: nothing arrives
    std::uint16_t port;
    bool valid_answer;  // the bytes pass the set-IP answer checks
    bool moves;         // the device takes the new address
};

class SimSetIpModes : public SimLab, public ::testing::WithParamInterface<setip_row> {};

TEST_P(SimSetIpModes, AnswerAndAddress) {
    const auto& row = GetParam();
    auto& s = sim({"--setip", row.mode});
    computer_socket pc(net_->computer(), "10.71.1.1", false);
    ASSERT_EQ(pc.send(setip_to(proto_addr::by_ip(addr("10.71.1.10")), "10.71.1.88", "255.255.255.0"), "10.71.1.10"), 0);
    // Silence can only be shown by listening for the full second; an expected answer ends the wait
    // as soon as it arrives, within 2 seconds.
    const auto got = pc.collect(row.length == 0 ? 1000 : 2000, 1);
    if (row.length == 0) {
        EXPECT_TRUE(got.empty());
    } else {
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes.size(), row.length);
        EXPECT_EQ(got[0].port, row.port);
        EXPECT_EQ(is_setip_answer(got[0].bytes), row.valid_answer);
    }
    // Only a device that confirms takes the new address, once its answer is out.
    if (row.moves) {
        ASSERT_FALSE(s.wait_for("\"event\":\"address\"", 2000).empty());
    }
    EXPECT_EQ(host_addresses(), (std::vector<std::string>{row.moves ? "10.71.1.88/24" : "10.71.1.10/24"}));
}

// Each failing row breaks one thing: wrong_command keeps the right length of 27, bytes_28 is one
// byte too long, and other_port sends a valid answer from 17785. That last row shows that correct
// bytes do not make the device move; only the confirm mode does.
INSTANTIATE_TEST_SUITE_P(Rows, SimSetIpModes,
                         ::testing::Values(setip_row{"confirm", "confirm", 27, PROTO_PORT, true, true},
                                           setip_row{"silent", "silent", 0, 0, false, false},
                                           setip_row{"wrong_command", "wrong-command", 27, PROTO_PORT, false, false},
                                           setip_row{"bytes_28", "28-bytes", 28, PROTO_PORT, false, false},
                                           setip_row{"other_port", "other-port", 27, PROTO_PORT + 1, true, false},
                                           setip_row{"oversize", "oversize", 1100, PROTO_PORT, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLab, SetIpAnswerWaitsForTheDelay) {
    sim({"--setip-delay-ms", "1200"});
    computer_socket pc(net_->computer(), "10.71.1.1", false);
    ASSERT_EQ(pc.send(setip_to(proto_addr::by_ip(addr("10.71.1.10")), "10.71.1.89", "255.255.255.0"), "10.71.1.10"), 0);
    // The first 600 ms fall well inside the 1200 ms delay. The answer is then due about 600 ms
    // into the second wait, which leaves it ample room.
    EXPECT_TRUE(pc.collect(600, 1).empty());
    EXPECT_EQ(pc.collect(3000, 1).size(), 1u);
}

TEST_F(SimLab, RebootedDeviceIsSilentForAWhile) {
    auto& s = sim({"--count", "2", "--mac", "02:00:00:00:00:01", "--reboot-silence-s", "2"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    const mac_bytes first{0x02, 0, 0, 0, 0, 0x01};
    const auto reboot = build_reboot_request(proto_addr::by_mac(first), 0);
    ASSERT_EQ(pc.send(reboot, "255.255.255.255"), 0);
    const json ev = next_event(s, "reboot");
    EXPECT_EQ(ev["action"], "reboot");
    EXPECT_EQ(ev["devices"], json::array({"02:00:00:00:00:01"}));

    ASSERT_EQ(pc.probe(), 0);
    // No count is given, so the whole 800 ms are listened to and a late answer from the rebooted
    // device would show up. The time stays well inside its 2 seconds of silence.
    auto devices = accepted(pc.collect(800), pc.local());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(mac_of(devices[0]), "02:00:00:00:00:02");

    // Probing again before this event could fall into the silence, and only one device would
    // answer.
    ASSERT_FALSE(s.wait_for("\"event\":\"back\"", 4000).empty());
    ASSERT_EQ(pc.probe(), 0);
    EXPECT_EQ(accepted(pc.collect(1500, 2), pc.local()).size(), 2u);
}

TEST_F(SimLab, SetIpFailRateOneLeavesEveryRequestUnanswered) {
    auto& s = sim({"--setip-fail-rate", "1", "--seed", "9"});
    computer_socket pc(net_->computer(), "10.71.1.1", false);
    // Two requests show that the first failure does not let the next one through. The "dropped"
    // action in the log separates a request that was received and discarded from one that never
    // arrived.
    for (const char* new_ip : {"10.71.1.91", "10.71.1.92"}) {
        ASSERT_EQ(pc.send(setip_to(proto_addr::by_ip(addr("10.71.1.10")), new_ip, "255.255.255.0"), "10.71.1.10"), 0);
        EXPECT_TRUE(pc.collect(800, 1).empty()) << new_ip;
        const json ev = next_event(s, "setip");
        EXPECT_EQ(ev["action"], "dropped") << new_ip;
    }
    EXPECT_EQ(host_addresses(), (std::vector<std::string>{"10.71.1.10/24"}));
}

// A reboot named either way silences the device for probes and uploads alike.
struct reboot_row {
    const char* name;
    bool by_mac;
};

class SimRebootSilence : public SimLab, public ::testing::WithParamInterface<reboot_row> {};

TEST_P(SimRebootSilence, NeitherProbeNorUploadIsAnswered) {
    const mac_bytes mac{0x02, 0, 0, 0, 0, 0x41};
    // Sixty seconds of silence outlast the waits of this test, so the device cannot come back
    // between the probe and the upload. The MAC here must match `mac` above, which the by_mac row
    // uses as its target.
    auto& s = sim({"--mac", "02:00:00:00:00:41", "--tftp", "--reboot-silence-s", "60"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    const bool by_mac = GetParam().by_mac;
    const auto target = by_mac ? proto_addr::by_mac(mac) : proto_addr::by_ip(addr("10.71.1.10"));
    ASSERT_EQ(pc.send(build_reboot_request(target, 0), by_mac ? "255.255.255.255" : "10.71.1.10"), 0);
    EXPECT_EQ(next_event(s, "reboot")["action"], "reboot");

    ASSERT_EQ(pc.probe(), 0);
    EXPECT_TRUE(accepted(pc.collect(800), pc.local()).empty());

    int wrq_sock = -1;
    {
        lab::network::enter inside(net_->computer());
        // Port 0 lets the system pick a free port, since `pc` still holds PROTO_PORT on this
        // address. The namespace is left again at the end of the block, but the socket stays bound
        // to it.
        wrq_sock = udp_open(addr("10.71.1.1"), 0);
    }
    ASSERT_GE(wrq_sock, 0);
    // A TFTP write request: opcode 2 in two bytes, the file name, a NUL, the mode and a last NUL.
    // That is 2 + 6 + 1 + 5 + 1 = 15 bytes, which sizeof counts; strlen would stop at the first
    // byte and give 0.
    const char wrq[] = "\0\2fw.bin\0octet";  // and the closing NUL of the literal
    EXPECT_EQ(udp_send(wrq_sock, udp_peer{addr("10.71.1.10"), htons(69)}, wrq, sizeof wrq), 0);
    const std::string line = s.wait_for("\"event\":\"tftp\"", 3000);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(json::parse(line)["outcome"], "ignored");
    EXPECT_EQ(json::parse(line)["reason"], "the device is rebooting");
    pollfd p{wrq_sock, POLLIN, 0};
    // poll returns 0 when its time runs out. The log line awaited above shows that the request did
    // arrive, so this silence is the device's choice and not a lost datagram.
    EXPECT_EQ(::poll(&p, 1, 500), 0);  // nothing came back
    udp_close(wrq_sock);
}

INSTANTIATE_TEST_SUITE_P(Rows, SimRebootSilence,
                         ::testing::Values(reboot_row{"by_mac", true}, reboot_row{"by_ip", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLab, ForeignDatagramsAreLoggedAndIgnored) {
    auto& s = sim({});
    computer_socket pc(net_->computer(), "10.71.1.1", false);
    const std::uint8_t junk[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(pc.send(junk, "10.71.1.10"), 0);
    const json ev = next_event(s, "other");
    EXPECT_EQ(ev["len"], 5);
    EXPECT_EQ(ev["hex"], "0102030405");
    EXPECT_EQ(ev["action"], "ignored");
    EXPECT_TRUE(pc.collect(300).empty());
}

TEST_F(SimLab, StopsCleanlyOnSigterm) {
    auto& s = sim({});
    EXPECT_EQ(s.stop(), 0);
    // The log is read after the process has ended, so its last line is final and has to be the
    // stop event.
    const auto lines = s.lines_so_far();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(json::parse(lines.back())["event"], "stop");
    EXPECT_EQ(json::parse(lines.back())["signal"], "SIGTERM");
}

// Bad command lines end at once with a message that says what is wrong.
struct usage_row {
    const char* name;
    std::vector<std::string> args;
    // Two values occur in the rows: 1 for a name, MAC or address that cannot be used, and 2 for an
    // unknown mode, a rate out of range or options that do not go together.
    int status;
    const char* message;
};

class SimUsage : public SimLab, public ::testing::WithParamInterface<usage_row> {};

TEST_P(SimUsage, RefusedWithAMessage) {
    std::vector<std::string> argv{lab::sim_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // Runs the program to its end with a limit of 10 seconds, unlike sim(), which starts one that
    // keeps running. If a bad command line were accepted, the simulator would stay up until that
    // limit.
    const lab::result r = net_->run(host_, argv, 10);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // The log goes to standard output, so an empty one shows that the simulator was refused before
    // it reported itself ready.
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimUsage,
    ::testing::Values(usage_row{"bad_escape", {"--name", R"(a\q)"}, 1, "unknown escape \\q"},
                      usage_row{"name_too_long", {"--name", std::string(256, 'x')}, 1, "at most 255"},
                      usage_row{"address_not_here", {"--ip", "10.71.1.50"}, 1, "give --add-addresses"},
                      usage_row{"bad_mac", {"--mac", "02:00"}, 1, "--mac"},
                      usage_row{"bad_setip_mode", {"--setip", "maybe"}, 2, "--setip"},
                      usage_row{"burst_and_spread", {"--burst", "--spread-ms", "5"}, 2, "--burst"},
                      usage_row{"tftp_rate_without_tftp", {"--tftp-rate", "1000"}, 2, "--tftp"},
                      usage_row{"tftp_fail_rate_above_one", {"--tftp", "--tftp-fail-rate", "1.5"}, 2, "--tftp-fail-rate"},
                      usage_row{"setip_fail_rate_below_zero", {"--setip-fail-rate", "-0.1"}, 2, "--setip-fail-rate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimLab, TwoSubnetsDoNotHearEachOther) {
    const int second = net_->add_subnet("10.71.2.1/24");
    const std::string far_host = net_->add_host(second, {"10.71.2.10/24"});
    net_->spawn_sim(far_host, {"--mac", "02:00:00:00:02:01"});
    sim({"--mac", "02:00:00:00:01:01"});

    for (const auto& [local, mac] :
         {std::pair{"10.71.1.1", "02:00:00:00:01:01"}, std::pair{"10.71.2.1", "02:00:00:00:02:01"}}) {
        computer_socket pc(net_->computer(), local, true);
        ASSERT_EQ(pc.probe(), 0);
        // Listens for the full second on each subnet, so an answer from the other subnet's device
        // would raise the count to two.
        const auto devices = accepted(pc.collect(1000), pc.local());
        ASSERT_EQ(devices.size(), 1u) << local;
        EXPECT_EQ(mac_of(devices[0]), mac) << local;
    }
}

// Where a probe is sent decides which devices hear it; each one that hears it
// answers to the address in its source block, wherever it was sent.
struct probe_destination_row {
    const char* name;
    const char* to;
    std::set<std::string> answering;  // device addresses
};

class SimProbeDestination : public SimLab, public ::testing::WithParamInterface<probe_destination_row> {};

TEST_P(SimProbeDestination, AnswersComeFromTheDevicesThatHeardIt) {
    const auto& row = GetParam();
    auto& s = sim({"--count", "3", "--ip", "10.71.1.20", "--distinct-ips", "--add-addresses"});
    computer_socket pc(net_->computer(), "10.71.1.1", true);
    ASSERT_TRUE(pc.ok());
    ASSERT_EQ(pc.send(build_discovery_probe(pc.local()), row.to), 0);
    std::set<std::string> from;
    // The host's own address .10 never belongs in this set, since the devices sit at .20 to .22. A
    // set also hides a repeated answer, which is why the count in the log is compared further
    // down.
    for (const auto& d : accepted(pc.collect(1500), pc.local())) from.insert(ipv4_text(d.device_ip));
    EXPECT_EQ(from, row.answering);

    const json ev = next_event(s, "probe");
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["to"], row.to);
    EXPECT_EQ(ev["answer_to"], "10.71.1.1:17784");
    EXPECT_EQ(ev["answers"], row.answering.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SimProbeDestination,
    ::testing::Values(
        probe_destination_row{"limited_broadcast", "255.255.255.255", {"10.71.1.20", "10.71.1.21", "10.71.1.22"}},
        probe_destination_row{"subnet_broadcast", "10.71.1.255", {"10.71.1.20", "10.71.1.21", "10.71.1.22"}},
        probe_destination_row{"one_devices_address", "10.71.1.21", {"10.71.1.21"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace sim_test
