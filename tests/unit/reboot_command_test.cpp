// The reboot command on loopback, in a network namespace per test: what goes
// out, from where, and that a failed call sends nothing and keeps no socket.
#include "net/reboot_command.h"

#include "hex.h"
#include "private_net.h"
#include "net/udp.h"

namespace reboot_command_test {

using namespace private_net;

namespace {

// The same six bytes appear after 00 01 in the expected datagrams, so both must change together.
const std::uint8_t example_mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Two subnets on one link; 192.168.1.20 is nobody.
const std::vector<std::string> two_subnets_on_one_link =
    veth_link({"10.77.0.1/24", "192.168.1.1/24"}, {"192.168.1.20"});

struct reboot_test : isolated {};

struct worked_example {
    const char* name;
    bool by_mac;
    const char* from;
    const char* to;
    const char* bytes;
};

// Found by argument-dependent lookup, so it must stay in the type's own namespace. Without it
// GoogleTest prints the raw bytes of the struct in failure messages.
void PrintTo(const worked_example& c, std::ostream* os) { *os << c.name; }

// The isolated fixture already derives from testing::Test, so only the parameter interface is
// added. TestWithParam would bring in a second Test base.
class reboot_worked_example : public isolated, public ::testing::WithParamInterface<worked_example> {};

}  // namespace

TEST_P(reboot_worked_example, SendsTheDocumentedBytesOnceFromPort17784) {
    const auto& c = GetParam();
    run_isolated(two_subnets_on_one_link, [&] {
        // Opened before the send, because a packet socket sees only what passes after it is bound.
        link_capture cap;
        reboot_command cmd;
        const worker_result r = c.by_mac ? cmd.send_by_mac(example_mac) : cmd.send_by_ip(0, ip_of("192.168.1.20"));
        ASSERT_TRUE(r.ok) << r.reason;
        // Both subnets sit on one link, so a broadcast goes out once.
        const auto sent = cap.rest(300);
        // rest() returns only after 300 ms of silence, so a second copy sent shortly after the
        // first would be counted.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload, hex(c.bytes));
        EXPECT_EQ(sent[0].src, ip_of(c.from));
        EXPECT_EQ(sent[0].dst, ip_of(c.to));
        EXPECT_EQ(sent[0].sport, 17784);
        EXPECT_EQ(sent[0].dport, 17784);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Reboot, reboot_worked_example,
    ::testing::Values(
        worked_example{"by_mac", true, "10.77.0.1", "255.255.255.255",
                       "00 01 00 1A 2B 3C 4D 5E, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 04"},
        worked_example{"by_ip", false, "192.168.1.1", "192.168.1.20",
                       "00 02 C0 A8 01 14 45 78, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 04"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(reboot_test, ByIpNamesTheBoundLocalAddressAsSource) {
    run_isolated(two_subnets_on_one_link, [&] {
        link_capture cap;
        reboot_command cmd;
        // The named local address shows up twice, as 0A 4D 00 01 in the payload and as the IP
        // source, although the device lies in the other subnet.
        ASSERT_TRUE(cmd.send_by_ip(ip_of("10.77.0.1"), ip_of("192.168.1.20")).ok);
        auto d = cap.next(1000);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->payload, hex("00 02 C0 A8 01 14 45 78, 00 02 0A 4D 00 01 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 04"));
        EXPECT_EQ(d->src, ip_of("10.77.0.1"));
    });
}

TEST_F(reboot_test, AllZeroMacIsSentAsGiven) {
    run_isolated(two_subnets_on_one_link, [&] {
        link_capture cap;
        // A real array of zeros, unlike the null pointer in the refusal table, which is turned
        // down before anything goes out.
        const std::uint8_t zero[6] = {};
        ASSERT_TRUE(reboot_command().send_by_mac(zero).ok);
        auto d = cap.next(1000);
        ASSERT_TRUE(d);
        EXPECT_EQ(std::vector<std::uint8_t>(d->payload.begin(), d->payload.begin() + 8),
                  hex("00 01 00 00 00 00 00 00"));
    });
}

namespace {

struct refusal {
    const char* name;
    const char* holder;  // address a socket holds port 17784 on; null for none
    // A callable lets each row pick the call and its arguments while the test body stays the same
    // for all of them.
    std::function<worker_result(reboot_command&)> send;
};

void PrintTo(const refusal& c, std::ostream* os) { *os << c.name; }

class reboot_refusal : public isolated, public ::testing::WithParamInterface<refusal> {};

}  // namespace

TEST_P(reboot_refusal, FailsWithAReasonSendsNothingAndKeepsNoSocket) {
    const auto& c = GetParam();
    run_isolated(two_subnets_on_one_link, [&] {
        int holder = -1;
        if (c.holder != nullptr) {
            // Stays open across the call under test, so that the command finds its port taken.
            holder = udp_open(ip_of(c.holder), 17784);
            ASSERT_GE(holder, 0);
        }
        link_capture cap;
        // Counted after the holder and the capture are open, so both are in the figure and only a
        // socket left by the command can change it.
        const int fds = open_fd_count();
        reboot_command cmd;
        const worker_result r = c.send(cmd);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.reason.empty());
        // The command object is still alive here, so the failed call itself must have closed its
        // socket, not the destructor.
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_TRUE(cap.rest(300).empty());
        if (holder >= 0) udp_close(holder);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Reboot, reboot_refusal,
    ::testing::Values(
        refusal{"by_mac_port_held_on_any_address", "0.0.0.0", [](reboot_command& c) { return c.send_by_mac(example_mac); }},
        refusal{"by_ip_port_held_on_any_address", "0.0.0.0",
                [](reboot_command& c) { return c.send_by_ip(0, ip_of("192.168.1.20")); }},
        refusal{"by_mac_port_held_by_a_scanner_socket", "10.77.0.1",
                [](reboot_command& c) { return c.send_by_mac(example_mac); }},
        refusal{"by_ip_port_held_by_a_scanner_socket", "10.77.0.1",
                [](reboot_command& c) { return c.send_by_ip(0, ip_of("192.168.1.20")); }},
        refusal{"no_mac", nullptr, [](reboot_command& c) { return c.send_by_mac(nullptr); }},
        // On Linux 0.0.0.0 as a destination means this host.
        refusal{"device_address_0_0_0_0", nullptr, [](reboot_command& c) { return c.send_by_ip(0, 0); }},
        // A unicast socket may not broadcast.
        refusal{"device_address_255_255_255_255", nullptr,
                [](reboot_command& c) { return c.send_by_ip(0, ip_of("255.255.255.255")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(reboot_test, ByMacWithNoUsableInterfaceFailsAndKeepsNoSocket) {
    // With no setup commands the namespace has only lo, which must not count as an interface to
    // broadcast on. There is no v0 here, so the capture listens on lo instead.
    run_isolated({}, [&] {
        link_capture cap("lo");
        const int fds = open_fd_count();
        EXPECT_FALSE(reboot_command().send_by_mac(example_mac).ok);
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_TRUE(cap.rest(300).empty());
    });
}

}  // namespace reboot_command_test
