// The scanner in a lab computer with two subnets (one interface carrying a
// secondary address) and simulated devices behind each.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/proto.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace scanner_test {

using lab::addr;

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// What one scan reported, read from the queue as the window would.
struct scan_report {
    std::vector<worker_event> events;    // in arrival order
    std::vector<device_info> delivered;  // every record queued, in order
    std::map<std::uint32_t, std::intptr_t> done;  // interface -> error flag
    steady::duration took{};
    std::string last_error;
};

scan_report run_scan(event_queue& queue, int threads, std::chrono::seconds limit = 30s) {
    scan_report r;
    const auto t0 = steady::now();
    int pending = threads;
    while (pending > 0 && steady::now() - t0 < limit) {
        auto n = queue.next(200ms);
        if (!n) continue;
        if (const auto* f = std::get_if<ev::device_found>(&*n)) r.delivered.push_back(f->record);
        if (const auto* d = std::get_if<ev::scan_done>(&*n)) {
            r.done[d->iface.net()] = d->error ? 1 : 0;
            --pending;
        }
        r.events.push_back(*n);
    }
    r.took = steady::now() - t0;
    return r;
}

// One record per MAC, first one wins: the registry's rule, applied to a report.
std::vector<device_info> first_per_mac(const std::vector<device_info>& all) {
    std::vector<device_info> out;
    std::set<std::string> seen;
    for (const auto& d : all)
        if (seen.insert(mac_format(d.mac)).second) out.push_back(d);
    return out;
}

std::set<std::string> names(const std::vector<device_info>& ds) {
    std::set<std::string> out;
    for (const auto& d : ds) out.insert(d.name);
    return out;
}

// The probes a simulated device heard, from its JSON log.
std::vector<nlohmann::json> probes_heard(lab::process& sim) {
    std::vector<nlohmann::json> out;
    for (const auto& line : sim.lines_so_far()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("event", "") == "recv" && j.value("kind", "") == "probe") out.push_back(j);
    }
    return out;
}

// The computer: lan0 10.81.1.1/24 with the secondary 10.81.1.200/24, lan1
// 10.81.2.1/24, and loopback.
struct scanner_lab : ::testing::Test {
    lab::network net;
    int s0 = -1, s1 = -1;
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        s0 = net.add_subnet("10.81.1.1/24");
        net.add_computer_address(s0, "10.81.1.200/24");
        s1 = net.add_subnet("10.81.2.1/24");
    }
    lab::process& device(int subnet, const std::string& cidr, std::vector<std::string> args) {
        return net.spawn_sim(net.add_host(subnet, {cidr}), std::move(args));
    }
    // Starts the scanner in the computer, reads the scan to its end as the
    // window would, and stops it. `threads` is what start returned.
    scan_report scan(int listen_time, int* threads = nullptr) {
        event_queue q;
        device_scanner scanner;
        int started = 0;
        {
            lab::network::enter computer(net.computer());
            started = scanner.start(&q, listen_time).threads;
        }
        if (threads != nullptr) *threads = started;
        auto report = run_scan(q, started);
        scanner.stop();
        report.last_error = scanner.last_error();
        return report;
    }
};

}  // namespace

TEST_F(scanner_lab, ProbesLeaveThroughTheirOwnInterfaceOneThreadPerPrimaryAddress) {
    auto& left = device(s0, "10.81.1.10/24", {"--name", "left"});
    auto& right = device(s1, "10.81.2.10/24", {"--name", "right", "--mac", "02:00:00:00:02:01"});
    int threads = 0;
    const auto report = scan(3, &threads);
    ASSERT_EQ(threads, 2) << "10.81.1.1 and 10.81.2.1; not the secondary, not loopback";

    std::set<std::uint32_t> started;
    for (const auto& e : report.events)
        if (const auto* v = std::get_if<ev::scan_started>(&e)) started.insert(v->iface.net());
    EXPECT_EQ(started, (std::set<std::uint32_t>{addr("10.81.1.1"), addr("10.81.2.1")}));
    EXPECT_EQ(report.done, (std::map<std::uint32_t, std::intptr_t>{{addr("10.81.1.1"), 0}, {addr("10.81.2.1"), 0}}));

    // Each device heard exactly its own interface's probes, byte for byte:
    // one a second from the first second on, three for a listening time of 3
    // (two when a pass straddled two clock ticks and the count skipped one).
    for (auto [sim, iface] : {std::pair{&left, "10.81.1.1"}, std::pair{&right, "10.81.2.1"}}) {
        const auto probes = probes_heard(*sim);
        ASSERT_GE(probes.size(), 2u) << iface;
        ASSERT_LE(probes.size(), 3u) << iface;
        const std::string want_hex = lab::hex_of(build_discovery_probe(addr(iface)));
        for (const auto& p : probes) {
            EXPECT_EQ(p["hex"], want_hex);
            EXPECT_EQ(p["from"], iface);
            EXPECT_EQ(p["from_port"], 17784);
            EXPECT_EQ(p["to"], "255.255.255.255");
        }
    }
    const auto found = first_per_mac(report.delivered);
    ASSERT_EQ(found.size(), 2u);
    for (const auto& d : found) {
        const bool is_left = std::string(d.name) == "left";
        EXPECT_EQ(std::uint32_t{d.iface_ip}, addr(is_left ? "10.81.1.1" : "10.81.2.1"));
        EXPECT_EQ(std::uint32_t{d.device_ip}, addr(is_left ? "10.81.1.10" : "10.81.2.10"));
        EXPECT_STREQ(d.type, "QV-SIM");
    }
}

TEST_F(scanner_lab, AQuietInterfaceReportsTheDocumentedSequence) {
    // With no device anywhere, each thread reports 0, 33, 66, 100, then 100
    // and done. A pass that straddles two clock ticks (a loaded machine)
    // counts two seconds and skips a value, or reports 133 at the end;
    // nothing else varies.
    int threads = 0;
    const auto report = scan(3, &threads);
    ASSERT_EQ(threads, 2);
    std::map<std::string, int> count;
    std::vector<int> progress;
    for (const auto& e : report.events) {
        ++count[event_name(e)];
        if (const auto* v = std::get_if<ev::scan_progress>(&e)) progress.push_back(v->percent);
    }
    EXPECT_EQ(count["WM_SCAN_START"], 2);
    EXPECT_EQ(count["WM_SCAN_DONE"], 2);
    const std::multiset<int> values(progress.begin(), progress.end());
    for (const auto v : values) EXPECT_TRUE(v == 0 || v == 33 || v == 66 || v == 100 || v == 133) << v;
    EXPECT_EQ(values.count(0), 2u);
    EXPECT_LE(values.count(33), 2u);
    EXPECT_LE(values.count(66), 2u);
    // Per thread: the pass that reaches the listening time, then the closing 100.
    EXPECT_EQ(values.count(100) + values.count(133), 4u);
    EXPECT_GE(values.count(100), 2u);
    EXPECT_TRUE(report.delivered.empty());
}

TEST_F(scanner_lab, EveryAnswerCheckDropsExactlyWhatItShould) {
    device(s0, "10.81.1.11/24", {"--name", "by mac", "--mac", "02:00:00:00:00:11"});
    device(s0, "10.81.1.12/24", {"--name", "by ip", "--answer-by", "ip"});
    device(s0, "10.81.1.13/24", {"--name", "short last attribute", "--mac", "02:00:00:00:00:13", "--tlv-overrun"});
    device(s0, "10.81.1.14/24", {"--name", "wrong magic", "--mac", "02:00:00:00:00:14", "--wrong-magic"});
    device(s0, "10.81.1.15/24", {"--name", "request bit", "--mac", "02:00:00:00:00:15", "--request-bit"});
    device(s0, "10.81.1.16/24", {"--name", "src port", "--wrong-src-port"});
    device(s0, "10.81.1.17/24", {"--name", "udp port", "--mac", "02:00:00:00:00:17", "--answer-port", "17785"});
    device(s0, "10.81.1.18/24", {"--name", "junk", "--mac", "02:00:00:00:00:18", "--junk", "50"});
    const auto report = scan(3);
    EXPECT_EQ(names(first_per_mac(report.delivered)),
              (std::set<std::string>{"by mac", "by ip", "short last attribute", "junk"}));
    for (const auto& d : report.delivered) {
        if (std::string(d.name) == "by ip") {
            EXPECT_EQ(mac_format(d.mac), "00:00:00:00:00:00");
            EXPECT_EQ(std::uint32_t{d.device_ip}, addr("10.81.1.12"));
        }
        if (std::string(d.name) == "short last attribute") {
            EXPECT_STREQ(d.type, "") << "the overrunning attribute is not used";
        }
    }
    for (const auto& [iface, error] : report.done) EXPECT_EQ(error, 0);
}

TEST_F(scanner_lab, TheSameMacOnTwoSubnetsIsDeliveredTwiceAndKeptOnce) {
    device(s0, "10.81.1.20/24", {"--name", "twin", "--mac", "02:00:00:00:00:AA"});
    device(s1, "10.81.2.20/24", {"--name", "twin", "--mac", "02:00:00:00:00:AA"});
    const auto report = scan(3);
    std::set<std::uint32_t> heard_on;
    for (const auto& d : report.delivered) heard_on.insert(std::uint32_t{d.iface_ip});
    EXPECT_EQ(heard_on.size(), 2u);
    EXPECT_EQ(first_per_mac(report.delivered).size(), 1u);
}

// A datagram from the protocol's port that is no answer, or longer than any
// answer can be, sent to lan0 in the middle of a scan: it is dropped and the
// thread listens on, so every device behind lan0 is still found.
struct stray_datagram {
    const char* name;
    std::size_t length;
};

class scanner_stray : public scanner_lab, public ::testing::WithParamInterface<stray_datagram> {};

TEST_P(scanner_stray, OneDatagramCannotEndAScan) {
    const std::string stray_host = net.add_host(s0, {"10.81.1.31/24"});
    device(s0, "10.81.1.30/24", {"--count", "5", "--burst", "--mac", "02:00:00:00:01:30"});
    device(s1, "10.81.2.30/24", {"--name", "fine", "--mac", "02:00:00:00:02:30"});
    const std::size_t length = GetParam().length;
    std::thread stray([&] {
        // Between the first probe's answers and the second probe.
        std::this_thread::sleep_for(1500ms);
        lab::network::enter host(stray_host);
        const int sock = udp_open(addr("10.81.1.31"), PROTO_PORT);
        ASSERT_GE(sock, 0);
        const std::vector<std::uint8_t> junk(length, 0xAB);
        EXPECT_EQ(udp_send(sock, udp_peer{addr("10.81.1.1"), htons(PROTO_PORT)}, junk.data(),
                           static_cast<int>(junk.size())),
                  0);
        udp_close(sock);
    });
    const auto report = scan(3);
    stray.join();
    EXPECT_EQ(report.done, (std::map<std::uint32_t, std::intptr_t>{{addr("10.81.1.1"), 0}, {addr("10.81.2.1"), 0}}));
    EXPECT_EQ(report.last_error, "");
    std::size_t behind_lan0 = 0;
    for (const auto& d : first_per_mac(report.delivered)) behind_lan0 += d.iface_ip == addr("10.81.1.1");
    EXPECT_EQ(behind_lan0, 5u);
    EXPECT_EQ(first_per_mac(report.delivered).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, scanner_stray,
                         ::testing::Values(stray_datagram{"of_300_bytes", 300},
                                           stray_datagram{"of_2000_bytes", 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(scanner_lab, ADeviceWithTheLongestNameAndTypeIsFound) {
    const std::string name(255, 'N'), type(255, 'T');
    device(s0, "10.81.1.32/24", {"--name", name, "--type", type, "--mac", "02:00:00:00:01:32"});
    device(s0, "10.81.1.33/24", {"--name", "neighbour", "--mac", "02:00:00:00:01:33"});
    const auto report = scan(3);
    const auto found = first_per_mac(report.delivered);
    ASSERT_EQ(found.size(), 2u);
    for (const auto& d : found) {
        if (mac_format(d.mac) != "02:00:00:00:01:32") continue;
        EXPECT_EQ(std::string(d.name), name);
        EXPECT_EQ(std::string(d.type), type);
        EXPECT_EQ(d.name[255], '\0');
        EXPECT_EQ(d.type[255], '\0');
    }
    for (const auto& [iface, error] : report.done) EXPECT_EQ(error, 0);
}

TEST_F(scanner_lab, AThreadThatCannotBindFailsAloneAndNamesItsInterface) {
    // Another socket holds lan0's address and port, so that thread cannot bind.
    int holder = -1;
    {
        lab::network::enter computer(net.computer());
        holder = udp_open(addr("10.81.1.1"), PROTO_PORT);
    }
    ASSERT_GE(holder, 0);
    device(s1, "10.81.2.34/24", {"--name", "fine", "--mac", "02:00:00:00:02:34"});
    event_queue q;
    device_scanner scanner;
    int threads = 0;
    {
        lab::network::enter computer(net.computer());
        threads = scanner.start(&q, 3).threads;
    }
    ASSERT_EQ(threads, 2);
    const auto report = run_scan(q, threads);
    scanner.stop();
    udp_close(holder);
    EXPECT_EQ(report.done, (std::map<std::uint32_t, std::intptr_t>{{addr("10.81.1.1"), 1}, {addr("10.81.2.1"), 0}}));
    const std::string text = "Can not create socket, code: " + std::to_string(EADDRINUSE);
    ASSERT_EQ(scanner.failures().size(), 1u);
    EXPECT_EQ(scanner.failures()[0].iface_ip, addr("10.81.1.1"));
    EXPECT_EQ(scanner.failures()[0].text, text);
    EXPECT_EQ(scanner.failure_text(), "10.81.1.1: " + text);
    EXPECT_EQ(names(first_per_mac(report.delivered)), (std::set<std::string>{"fine"}));
}

TEST_F(scanner_lab, StopEndsEveryThreadWithinAboutASecond) {
    device(s0, "10.81.1.40/24", {"--count", "20"});
    event_queue q;
    device_scanner scanner;
    int threads = 0;
    {
        lab::network::enter computer(net.computer());
        threads = scanner.start(&q, 60).threads;
    }
    ASSERT_EQ(threads, 2);
    // Read for a while like the window does, then stop.
    const auto until = steady::now() + 2500ms;
    while (steady::now() < until) {
        q.next(50ms);
    }
    const auto t0 = steady::now();
    scanner.stop();
    EXPECT_LT(steady::now() - t0, 30s) << "the threads listened out their 60 s, not stopped";
    std::vector<worker_event> tail;
    while (auto n = q.next(100ms)) tail.push_back(*n);
    int done = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const auto* d = std::get_if<ev::scan_done>(&tail[i]);
        if (d == nullptr) continue;
        ++done;
        EXPECT_FALSE(d->error) << "a stopped thread ends like one whose time is up";
        ASSERT_GT(i, 0u);
    }
    EXPECT_EQ(done, 2);
}

TEST_F(scanner_lab, StopReturnsWhileThreadsWaitForRoomAndStillReportTheirEnd) {
    device(s0, "10.81.1.50/24", {"--count", "5", "--burst"});
    // Room for a few events only, and nobody reads: both threads are soon
    // waiting for room, and this thread, the one that would make it, stops
    // the scan.
    event_queue q(8);
    device_scanner scanner;
    {
        lab::network::enter computer(net.computer());
        ASSERT_EQ(scanner.start(&q, 60).threads, 2);
    }
    while (q.size() < 4) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2500ms);
    const auto t0 = steady::now();
    scanner.stop();
    EXPECT_LT(steady::now() - t0, 30s) << "the threads listened out their 60 s, not stopped";
    // What fitted came first, then every thread's end, from the room each
    // set aside: a final 100 and its scan_done.
    std::vector<worker_event> tail;
    while (auto n = q.next(100ms)) tail.push_back(*n);
    ASSERT_FALSE(tail.empty());
    EXPECT_TRUE(std::holds_alternative<ev::scan_started>(tail.front()));
    std::set<std::uint32_t> ended;
    int full = 0;
    for (const auto& e : tail) {
        if (const auto* v = std::get_if<ev::scan_progress>(&e)) full += v->percent == 100 ? 1 : 0;
        if (const auto* v = std::get_if<ev::scan_done>(&e)) {
            EXPECT_FALSE(v->error) << "a stopped thread ends like one whose time is up";
            ended.insert(v->iface.net());
        }
    }
    EXPECT_EQ(ended, (std::set<std::uint32_t>{addr("10.81.1.1"), addr("10.81.2.1")}));
    EXPECT_EQ(full, 2);
    EXPECT_TRUE(std::holds_alternative<ev::scan_done>(tail.back()));
}

TEST_F(scanner_lab, OneSimulatorPlaysDevicesOnTwoInterfacesEachAnsweringOnItsOwn) {
    const std::string host = net.add_host(s0, {"10.81.1.36/24"});
    net.add_host_port(host, s1, {"10.81.2.36/24"});
    net.spawn_sim(host, {"--count", "3", "--burst", "--ip", "10.81.1.36", "--also-ip", "10.81.2.36", "--mac",
                         "02:00:00:00:03:00"});
    const auto report = scan(3);
    std::map<std::string, std::uint32_t> heard_on;  // MAC -> interface
    for (const auto& d : report.delivered) {
        const auto [at, fresh] = heard_on.emplace(mac_format(d.mac), std::uint32_t{d.iface_ip});
        EXPECT_EQ(at->second, std::uint32_t{d.iface_ip}) << at->first << " answered on two interfaces";
        EXPECT_EQ(std::uint32_t{d.device_ip}, addr(d.iface_ip == addr("10.81.1.1") ? "10.81.1.36" : "10.81.2.36"));
    }
    const std::map<std::string, std::uint32_t> want = {
        {"02:00:00:00:03:00", addr("10.81.1.1")}, {"02:00:00:00:03:01", addr("10.81.1.1")},
        {"02:00:00:00:03:02", addr("10.81.1.1")}, {"02:00:00:00:03:03", addr("10.81.2.1")},
        {"02:00:00:00:03:04", addr("10.81.2.1")}, {"02:00:00:00:03:05", addr("10.81.2.1")}};
    EXPECT_EQ(heard_on, want);
}

TEST_F(scanner_lab, HundredsOfDevicesAnsweringInOneBurstAreAllFound) {
    device(s0, "10.81.1.60/24", {"--count", "500", "--burst", "--mac", "02:00:00:01:00:00"});
    const auto report = scan(3);
    EXPECT_EQ(first_per_mac(report.delivered).size(), 500u);
}

TEST_F(scanner_lab, WithoutATargetAScanStillProbes) {
    auto& sim = device(s0, "10.81.1.70/24", {});
    device_scanner scanner;
    {
        lab::network::enter computer(net.computer());
        ASSERT_EQ(scanner.start(nullptr, 2).threads, 2);
    }
    std::this_thread::sleep_for(3500ms);
    scanner.stop();
    const auto probes = probes_heard(sim).size();
    EXPECT_GE(probes, 1u);  // 2, or 1 when a pass straddled two clock ticks
    EXPECT_LE(probes, 2u);
}

}  // namespace scanner_test
