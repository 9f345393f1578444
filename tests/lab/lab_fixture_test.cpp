// The lab fixture itself: the namespaces it builds, the children it runs, and
// that nothing of it outlives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lab.h"
#include "net/device_text.h"
#include "platform/addr_table.h"

namespace lab_fixture_test {

namespace {

// Builds real lab networks and checks them from inside, through address tables and commands run in
// their namespaces, and from outside, through what is left after teardown. addresses_in() enters a
// namespace, reads its IPv4 table and reduces each row to this type, whose defaulted == lets whole
// lists be compared in order. Every test first requires a usable lab, and those that need a
// network make their own and leave the cleanup to its destructor.
struct addr_seen {
    std::string text;
    bool primary;
    bool operator==(const addr_seen&) const = default;
};

std::vector<addr_seen> addresses_in(const std::string& ns) {
    // Moves this thread into the namespace until the function returns, so the read below sees that
    // namespace's addresses.
    lab::network::enter inside(ns);
    std::vector<ipv4_addr_row> rows;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(read_ipv4_addr_table(rows), 0);
    std::vector<addr_seen> out;
    for (const auto& r : rows)
        out.push_back({ipv4_text(r.addr), (r.type_flags & ADDR_ROW_PRIMARY) != 0});
    return out;
}

TEST(LabNetwork, ComputerHasTwoSubnetsAndASecondaryAddress) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int first = net.add_subnet("10.71.1.1/24");
    const int second = net.add_subnet("10.71.2.1/24");
    net.add_computer_address(first, "10.71.1.200/24");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(net.computer_iface(second), "lan1");

    const auto seen = addresses_in(net.computer());
    const std::vector<addr_seen> expected = {
        {"127.0.0.1", true}, {"10.71.1.1", true}, {"10.71.1.200", false}, {"10.71.2.1", true}};
    EXPECT_EQ(seen, expected);
}

TEST(LabNetwork, HostGetsItsAddressesOnEth0) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s = net.add_subnet("10.71.1.1/24");
    const std::string host = net.add_host(s, {"10.71.1.10/24", "10.71.1.11/24"});
    // namespaces_with_prefix() finds a lab's namespaces by this same prefix and dash.
    EXPECT_EQ(host.rfind(net.prefix() + "-", 0), 0u) << host;

    const lab::result r = net.run(host, {"ip", "-4", "-o", "addr", "show", "dev", "eth0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("inet 10.71.1.10/24"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("inet 10.71.1.11/24"), std::string::npos) << r.out;
    // IPv6 stays off on lab links.
    const lab::result v6 = net.run(host, {"ip", "-6", "-o", "addr", "show"});
    EXPECT_EQ(v6.out, "");
}

TEST(LabNetwork, EnterTakesTheThreadAndItsNewThreadsInAndBack) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    net.add_subnet("10.71.1.1/24");
    const auto outside_before = addresses_in(net.computer());  // entering and leaving once
    const auto has_lab_address = [](const std::vector<ipv4_addr_row>& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [](const ipv4_addr_row& r) { return ipv4_text(r.addr) == "10.71.1.1"; });
    };
    std::vector<ipv4_addr_row> rows;
    // The baseline: the address must be absent outside, or finding it inside would prove nothing.
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    EXPECT_FALSE(has_lab_address(rows));
    {
        lab::network::enter inside(net.computer());
        ASSERT_EQ(read_ipv4_addr_table(rows), 0);
        EXPECT_TRUE(has_lab_address(rows));
        // A thread started meanwhile is inside too.
        bool seen_by_thread = false;
        // On Linux a new thread starts in the network namespace of the thread that creates it. The
        // join makes sure the result is written before it is checked, and while this thread is
        // still inside.
        std::thread([&] {
            std::vector<ipv4_addr_row> r;
            seen_by_thread = read_ipv4_addr_table(r) == 0 && has_lab_address(r);
        }).join();
        EXPECT_TRUE(seen_by_thread);
    }
    // rows still holds the lab's addresses here, so the check below also needs the read to replace
    // them.
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    EXPECT_FALSE(has_lab_address(rows));
    EXPECT_FALSE(outside_before.empty());
}

TEST(LabNetwork, EnteringAMissingNamespaceThrows) {
    LAB_REQUIRE_ROOT();
    EXPECT_THROW(lab::network::enter("plab-no-such-namespace"), std::runtime_error);
}

TEST(LabNetwork, RunReportsExitCodeOutputAndTimeout) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const lab::result ok = net.run(net.computer(), {"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(ok.status, 3);
    EXPECT_EQ(ok.out, "out\n");
    EXPECT_EQ(ok.err, "err\n");
    // The last argument is the time limit. sleep is killed long before its 30 seconds are over,
    // which gives 128 + 9 = 137.
    const lab::result slow = net.run(net.computer(), {"sleep", "30"}, 1);
    EXPECT_EQ(slow.status, 128 + SIGKILL);
}

TEST(LabNetwork, SpawnReadsLinesAndStopsTheChild) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    // spawn returns once a line containing "ready" has come. The exec replaces the shell with
    // sleep, so the signal from stop() reaches the sleeping process itself.
    auto& p = net.spawn(net.computer(), {"sh", "-c", "echo one; echo ready two; echo three; exec sleep 60"}, "ready");
    EXPECT_EQ(p.read_line(2000), "three");
    // Returns lines already consumed as well, by the wait for "ready" or by read_line.
    EXPECT_EQ(p.lines_so_far(), (std::vector<std::string>{"one", "ready two", "three"}));
    EXPECT_EQ(p.read_line(100), "");  // nothing more comes
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.stop(), 128 + SIGTERM);
    EXPECT_FALSE(p.running());
    // Signal 0 only tests whether the process exists. An ended child that was not reaped would
    // still be found, so this also shows that stop() reaped it.
    EXPECT_EQ(::kill(p.pid, 0), -1);
}

TEST(LabNetwork, SpawnThrowsWhenTheReadyLineNeverComes) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    // This child prints other text and exits; the one below stays alive and silent until the 300
    // ms are over. Both must end in an exception.
    EXPECT_THROW(net.spawn(net.computer(), {"sh", "-c", "echo not yet; echo oops >&2; exit 4"}, "ready", 2000),
                 std::runtime_error);
    try {
        net.spawn(net.computer(), {"sleep", "60"}, "ready", 300);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("did not print 'ready'"), std::string::npos) << e.what();
    }
}

TEST(LabNetwork, TeardownLeavesNoNamespaceAndNoProcess) {
    LAB_REQUIRE_ROOT();
    std::string prefix;
    pid_t child = -1;
    {
        lab::network net;
        prefix = net.prefix();
        const int s = net.add_subnet("10.71.1.1/24");
        const std::string host = net.add_host(s, {"10.71.1.10/24"});
        // Keeps only the pid, since the process object belongs to the network and must not be used
        // after the block.
        child = net.spawn(host, {"sh", "-c", "echo up; exec sleep 60"}, "up").pid;
        // Shows that the prefix does match something, so that the zero after teardown has a
        // meaning.
        EXPECT_GT(namespaces_with_prefix(prefix), 0u);
    }
    EXPECT_EQ(namespaces_with_prefix(prefix), 0u);
    EXPECT_EQ(::kill(child, 0), -1);
    // ESRCH means that no such process exists; a process that merely could not be signalled would
    // give EPERM.
    EXPECT_EQ(errno, ESRCH);
}

TEST(LabNetwork, TeardownAlsoWhenTheTestThrows) {
    LAB_REQUIRE_ROOT();
    std::string prefix;
    try {
        lab::network net;
        // Copied out before anything throws, because net is already destroyed when the handler
        // runs.
        prefix = net.prefix();
        net.add_host(net.add_subnet("10.71.1.1/24"), {"10.71.1.10/24"});
        // Only subnet 0 exists, so this throws with a host already in place, and unwinding has to
        // remove a lab that is partly built.
        net.add_host(7, {"10.71.9.9/24"});  // no such subnet
        FAIL() << "no exception";
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(namespaces_with_prefix(prefix), 0u);
}

}  // namespace

}  // namespace lab_fixture_test
