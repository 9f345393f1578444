// The scanner's start and thread bookkeeping, without a network: the address
// table is made up, and its addresses are not this machine's, so every thread
// fails to bind and nothing is ever sent.
#include "net/device_scanner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include "net/event_queue.h"

namespace scanner_test {

namespace {

// Network byte order, the same as iface.net() and iface_ip, so the tests compare without
// converting. Pass valid dotted text only: inet_addr answers malformed text with the value of
// 255.255.255.255.
std::uint32_t ip(const char* dotted) { return ::inet_addr(dotted); }

// The primary flag decides whether the scanner takes the row at all. Members not listed here keep
// their defaults.
ipv4_addr_row row(const char* dotted, bool primary = true) {
    return {ip(dotted), 1, static_cast<std::uint16_t>(primary ? ADDR_ROW_PRIMARY : 0)};
}

// Replaces only the address reader; the other hooks stay as platform sets them up, so threads and
// binds are real unless a test changes them too.
device_scanner::platform table(std::vector<ipv4_addr_row> rows) {
    device_scanner::platform p;
    // Holds its own copy of the rows, so it stays valid after table() returns and can be read more
    // than once.
    p.read_addresses = [rows](std::vector<ipv4_addr_row>& out) {
        out = rows;
        return 0;
    };
    return p;
}

// Ends at the first wait that brings no event, so each call costs at least the quiet time, and an
// event that comes after a longer gap is not seen. An empty result therefore means silence for
// that long.
std::vector<worker_event> drain(event_queue& q, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<worker_event> out;
    while (auto n = q.next(quiet)) out.push_back(*n);
    return out;
}

}  // namespace

// Having nothing to scan is told through the result's cause and not through an event, so a caller
// has to look at what start returns.
TEST(ScannerStart, OnlyLoopbackStartsNothingAndReportsNothing) {
    event_queue q;
    device_scanner s(table({row("127.0.0.1")}));
    const scan_start_result r = s.start(&q, 1);
    EXPECT_EQ(r.threads, 0);
    EXPECT_EQ(r.cause, "This computer has no IPv4 interface to scan.");
    EXPECT_TRUE(drain(q).empty());
}

TEST(ScannerStart, OneThreadPerPrimaryAddressOtherThanAnyAndLoopback) {
    event_queue q;
    device_scanner s(table({row("0.0.0.0"), row("192.0.2.1"), row("127.0.0.1"), row("192.0.2.2", false),
                            row("198.51.100.7"), row("203.0.113.9")}));
    ASSERT_EQ(s.start(&q, 1).threads, 3);

    // Every thread binds an address that is not ours, fails, and says so.
    std::multiset<std::uint32_t> started, ended;
    // Counts ends, not starts, so the loop depends on a thread sending scan_done even when its
    // bind fails. Threads may interleave freely; the multisets ignore the order but would still
    // show an address reported twice.
    while (ended.size() < 3) {
        auto n = q.next(std::chrono::seconds(5));
        // Leaves the test after five seconds without an event, so a hung thread can't block the
        // run for good.
        ASSERT_TRUE(n) << "a thread did not finish";
        if (const auto* e = std::get_if<ev::scan_started>(&*n)) started.insert(e->iface.net());
        if (const auto* e = std::get_if<ev::scan_done>(&*n)) {
            ended.insert(e->iface.net());
            EXPECT_TRUE(e->error);
        }
    }
    const std::multiset<std::uint32_t> want = {ip("192.0.2.1"), ip("198.51.100.7"), ip("203.0.113.9")};
    EXPECT_EQ(started, want);
    EXPECT_EQ(ended, want);
    // The threads fail with the same code, so the text is the same whichever of them failed last.
    EXPECT_EQ(s.last_error(), "Can not create socket, code: " + std::to_string(EADDRNOTAVAIL));
    s.stop();
    // Stopping a scan whose threads have already reported their end must not add a second round of
    // events.
    EXPECT_TRUE(drain(q).empty());
}

// A single thread makes the order of events fixed, so here the whole sequence can be compared.
TEST(ScannerStart, ThreadMessagesComeInOrder) {
    event_queue q;
    device_scanner s(table({row("192.0.2.1")}));
    ASSERT_EQ(s.start(&q, 10).threads, 1);
    // By name and value: the interface of start and end, the percentage,
    // the error flag.
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& e : drain(q)) {
        // Stays 0 for an event of another kind, which would still show up in the comparison by its
        // name.
        std::uint32_t value = 0;
        if (const auto* v = std::get_if<ev::scan_started>(&e)) value = v->iface.net();
        if (const auto* v = std::get_if<ev::scan_progress>(&e)) value = static_cast<std::uint32_t>(v->percent);
        if (const auto* v = std::get_if<ev::scan_done>(&e)) value = v->iface.net() + (v->error ? 1 : 0);
        got.emplace_back(event_name(e), value);
    }
    // Progress goes from 0 to 100 even though the bind fails, so a listener sees the percentage
    // completed before the end arrives.
    const std::vector<std::pair<std::string, std::uint32_t>> want = {{"WM_SCAN_START", ip("192.0.2.1")},
                                                                     {"WM_SCAN_PROGRESS", 0},
                                                                     {"WM_SCAN_PROGRESS", 100},
                                                                     {"WM_SCAN_DONE", ip("192.0.2.1") + 1}};
    EXPECT_EQ(got, want);
}

// Threads are started all or none: when one can't be made, those already made must return without
// scanning or reporting.
TEST(ScannerStart, FailingToCreateTheThirdThreadDiscardsTheOthersUnrun) {
    event_queue q;
    auto p = table({row("192.0.2.1"), row("192.0.2.2"), row("192.0.2.3")});
    // Atomic because ran is raised on the spawned threads while the test reads it on its own.
    std::atomic<int> made{0}, ran{0};
    p.spawn = [&](std::function<void()> body) {
        // The same exception type and code that std::thread throws when the system has no
        // resources for another thread.
        if (++made == 3) throw std::system_error(EAGAIN, std::generic_category());
        return std::thread([&ran, body] {
            body();
            // Counted after the body, so ran tells how many bodies returned, not how many were
            // started.
            ++ran;
        });
    };
    device_scanner s(p);
    EXPECT_FALSE(s.start(&q, 1).started());
    EXPECT_EQ(s.last_error(), "Can not create thread, code: " + std::to_string(EAGAIN));
    // Read straight after start, with no stop in between: the count is reliable only if start
    // waits for the threads it discards before it returns.
    EXPECT_EQ(ran.load(), 2);  // both bodies returned ...
    EXPECT_TRUE(drain(q).empty());  // ... without reporting a thing
}

// Unlike a table with nothing usable in it, a table that can't be read is a failure and leaves a
// text in last_error.
TEST(ScannerStart, UnreadableAddressTableFails) {
    event_queue q;
    device_scanner::platform p;
    p.read_addresses = [](std::vector<ipv4_addr_row>&) { return -1; };
    device_scanner s(p);
    EXPECT_FALSE(s.start(&q, 1).started());
    EXPECT_EQ(s.last_error(), "Can not read adapters informations");
    EXPECT_TRUE(drain(q).empty());
}

// A null queue is accepted: both threads still start and are counted, there is just nobody to
// tell.
TEST(ScannerStart, WithoutATargetThreadsRunSilently) {
    device_scanner s(table({row("192.0.2.1"), row("192.0.2.2")}));
    EXPECT_EQ(s.start(nullptr, 1).threads, 2);
    s.stop();
}

namespace {

struct directed_case {
    const char* name;
    const char* addr;
    int prefix;
    const char* want;  // "0.0.0.0" when the prefix leaves no broadcast address
};

class SubnetBroadcast : public ::testing::TestWithParam<directed_case> {};

}  // namespace

TEST_P(SubnetBroadcast, SetsEveryHostBit) {
    const auto& c = GetParam();
    EXPECT_EQ(subnet_broadcast_of(ip(c.addr), c.prefix), ip(c.want));
}

INSTANTIATE_TEST_SUITE_P(Rows, SubnetBroadcast,
                         ::testing::Values(directed_case{"slash24", "10.71.1.1", 24, "10.71.1.255"},
                                           directed_case{"slash16", "172.16.4.9", 16, "172.16.255.255"},
                                           directed_case{"slash23_low_half", "10.71.2.7", 23, "10.71.3.255"},
                                           directed_case{"slash30", "192.0.2.9", 30, "192.0.2.11"},
                                           directed_case{"slash8", "10.1.2.3", 8, "10.255.255.255"},
                                           directed_case{"slash31_has_none", "192.0.2.8", 31, "0.0.0.0"},
                                           directed_case{"slash32_has_none", "192.0.2.8", 32, "0.0.0.0"},
                                           directed_case{"slash0", "192.0.2.8", 0, "255.255.255.255"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScannerStart, AUnicastScanRunsOneThreadOnTheRoutesAddressWithoutTheTable) {
    event_queue q;
    device_scanner::platform p;
    bool table_read = false;
    // Records the call and also fails, so a scan that consulted the table would be caught twice.
    p.read_addresses = [&](std::vector<ipv4_addr_row>&) {
        table_read = true;
        return -1;
    };
    std::uint32_t asked = 0;
    // Stands in for the routing lookup: gets the device's address, writes the local address to
    // send from, and returns 0 for success.
    p.route_source = [&](std::uint32_t dst, std::uint32_t& src) {
        asked = dst;
        src = ip("192.0.2.1");
        return 0;
    };
    device_scanner s(p);
    scan_probes probes;
    probes.unicast = ip("198.51.100.20");
    ASSERT_EQ(s.start(&q, 1, probes).threads, 1);
    EXPECT_EQ(asked, ip("198.51.100.20"));
    EXPECT_FALSE(table_read);
    // The route's address is not this machine's: the thread cannot bind, and
    // says so for that address.
    std::vector<std::uint32_t> started;
    // Draining first also gives the thread time to finish, so the failures read below are
    // complete.
    for (const auto& e : drain(q))
        if (const auto* v = std::get_if<ev::scan_started>(&e)) started.push_back(v->iface.net());
    EXPECT_EQ(started, std::vector<std::uint32_t>{ip("192.0.2.1")});
    ASSERT_EQ(s.failures().size(), 1u);
    EXPECT_EQ(s.failures()[0].iface_ip, ip("192.0.2.1"));
}

TEST(ScannerStart, AUnicastScanWithNoRouteStartsNothing) {
    event_queue q;
    device_scanner::platform p;
    p.route_source = [](std::uint32_t, std::uint32_t&) {
        // The code has to be set before returning -1, because start takes it from the socket error
        // to build its message.
        set_socket_error(SOCKET_ERR_UNREACHABLE);
        return -1;
    };
    device_scanner s(p);
    scan_probes probes;
    probes.unicast = ip("198.51.100.20");
    EXPECT_FALSE(s.start(&q, 1, probes).started());
    EXPECT_EQ(s.last_error(), "Can not find a route to the device, code: " + std::to_string(SOCKET_ERR_UNREACHABLE));
    EXPECT_TRUE(drain(q).empty());
}

// Whether a scan could listen anywhere, before any thread is made. The
// made-up addresses are not this machine's, so a bind of one fails as a
// held port would, and nothing is left bound.
namespace {

struct port_case {
    const char* name;
    // False swaps the table's reader for one that fails, and rows is then not used.
    bool readable;
    std::vector<ipv4_addr_row> rows;
    bool free;
    std::string error;  // last_error afterwards
};

class PortFree : public ::testing::TestWithParam<port_case> {};

}  // namespace

// True means that a bind worked or that there was nothing to try, so a caller can't take it as
// proof that a scan will start. Only when every usable address refuses the bind is the answer
// false, with the code in last_error.
TEST_P(PortFree, SaysWhetherAnyInterfaceCanBindThePort) {
    const auto& c = GetParam();
    auto p = table(c.rows);
    if (!c.readable) p.read_addresses = [](std::vector<ipv4_addr_row>&) { return -1; };
    device_scanner s(p);
    EXPECT_EQ(s.port_free(), c.free);
    EXPECT_EQ(s.last_error(), c.error);
    EXPECT_TRUE(s.failures().empty());  // no thread ran
}

// A function and not a list inside the macro, because a preprocessor condition within macro
// arguments is undefined behaviour.
std::vector<port_case> port_cases() {
    std::vector<port_case> rows = {
        // No usable interface, or no table: start says why, not this.
        {"only_any_and_loopback", true, {row("0.0.0.0"), row("127.0.0.1")}, true, ""},
        {"only_a_secondary_address", true, {row("192.0.2.1", false)}, true, ""},
        {"no_address_table", false, {}, true, ""},
    };
#ifndef _WIN32
    // Wine's sockets bind an address that is not the machine's; there the
    // held port is proven by the window's lab tests on Linux only.
    rows.push_back({"bound_on_none", true, {row("192.0.2.1"), row("198.51.100.7")}, false,
                    "Can not create socket, code: " + std::to_string(EADDRNOTAVAIL)});
#endif
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, PortFree, ::testing::ValuesIn(port_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace scanner_test
