// The reboot command in the lab, captured at the device side: the bytes, the
// addresses and ports, every subnet reached by MAC, nothing sent on failure;
// and pelodrix-cli reboot as a user runs it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/device_text.h"
#include "net/proto.h"
#include "net/reboot_command.h"
#include "net/udp.h"

namespace reboot_command_test {

using lab::addr;
using lab::hex_of;
using lab::lines;

namespace {

using json = nlohmann::json;

// Every datagram a sim logs (after its ready line): the first within `ms`,
// each further one within a short grace of the one before. The commands have
// been sent by then, so a second one would already be in the log: the grace
// covers the sim's writing it, and "none" still waits the whole `ms`.
std::vector<json> received(lab::process& sim, int ms) {
    // Applies only after a first datagram. With ms at 2000 and one datagram logged, the call
    // returns one entry after 300 quiet milliseconds rather than another 2000.
    constexpr int grace_ms = 300;
    std::vector<json> out;
    // An empty line from wait_for means that the time ran out, and it ends the loop. out.empty()
    // picks the long wait until something has arrived and the short one from then on.
    for (std::string line; !(line = sim.wait_for("\"event\":\"recv\"", out.empty() ? ms : grace_ms)).empty();)
        out.push_back(json::parse(line));
    return out;
}

// The same address that SetUp gives to far_dev. The two have to be changed together, or the by-MAC
// tests would name a device that is not in the lab.
const std::uint8_t far_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x20};

// The computer on two subnets; the default route goes out of the first only,
// and the first also has a secondary address. One device on each.
struct reboot_lab : ::testing::Test {
    // googletest makes a new fixture object for each test, so every test starts with a lab and
    // simulator logs of its own. The two pointers below are null until SetUp has run and refer to
    // simulators started through this network.
    std::unique_ptr<lab::network> net;
    lab::process* near_dev = nullptr;  // 10.91.1.10, 02:00:00:00:01:10, behind the default route
    lab::process* far_dev = nullptr;   // 10.91.2.10, 02:00:00:00:01:20, on the other subnet

    void SetUp() override {
        // Comes before the network is made, since building namespaces needs root.
        LAB_REQUIRE_ROOT();
        net = std::make_unique<lab::network>();
        const int s0 = net->add_subnet("10.91.1.1/24");
        const int s1 = net->add_subnet("10.91.2.1/24");
        // A second address on the same interface. It would show up as a second datagram at
        // near_dev if the command sent once per address instead of once per interface.
        net->add_computer_address(s0, "10.91.1.200/24");
        near_dev = &net->spawn_sim(net->add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:01:10"});
        // The silence of 30 seconds outlasts the two-second scan made after a reboot, so that scan
        // cannot catch the device answering again.
        far_dev = &net->spawn_sim(net->add_host(s1, {"10.91.2.10/24"}),
                                  {"--mac", "02:00:00:00:01:20", "--reboot-silence-s", "30"});
    }

    worker_result send_in_computer(const std::function<worker_result(reboot_command&)>& send) {
        // The guard is made before the command, so whatever the command opens belongs to the
        // computer's namespace. On return the command is destroyed first and the guard last.
        lab::network::enter inside(net->computer());
        reboot_command cmd;
        return send(cmd);
    }
};

}  // namespace

TEST_F(reboot_lab, ByMacReachesEverySubnetOnceFromItsInterfaceAddress) {
    ASSERT_TRUE(send_in_computer([](reboot_command& c) { return c.send_by_mac(far_mac); }).ok);
    // The sender's bytes are compared with what build_reboot_request gives for the same MAC. The
    // by-IP test compares with bytes written out instead, so a change of the format shows up
    // there.
    const std::string expected = hex_of(build_reboot_request(proto_addr::by_mac({0x02, 0, 0, 0, 0x01, 0x20}), 0));

    // Linux sends a limited broadcast by the default route unless told otherwise, and that route
    // leaves by the other subnet. A datagram here shows that the command covered this interface as
    // well.
    const auto far = received(*far_dev, 2000);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0]["hex"], expected);
    EXPECT_EQ(far[0]["to"], "255.255.255.255");
    EXPECT_EQ(far[0]["from"], "10.91.2.1");
    EXPECT_EQ(far[0]["from_port"], PROTO_PORT);
    EXPECT_EQ(far[0]["action"], "reboot");

    // The same bytes on the default route's subnet, once, though the
    // computer has two addresses there; that device is not the one named.
    const auto near = received(*near_dev, 500);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0]["hex"], expected);
    // The interface's first address, not the secondary 10.91.1.200.
    EXPECT_EQ(near[0]["from"], "10.91.1.1");
    EXPECT_EQ(near[0]["from_port"], PROTO_PORT);
    EXPECT_EQ(near[0]["action"], "ignored");
}

TEST_F(reboot_lab, ByIpGoesToTheDeviceAloneFromPort17784) {
    ASSERT_TRUE(send_in_computer([](reboot_command& c) { return c.send_by_ip(0, addr("10.91.2.10")); }).ok);
    const auto far = received(*far_dev, 2000);
    ASSERT_EQ(far.size(), 1u);
    // Written out in full rather than built, so that a change in the request's layout fails here.
    // The four literals join into one string of 54 hex digits, 27 bytes.
    EXPECT_EQ(far[0]["hex"],
              "00020a5b020a4578"
              "0002000000004578"
              "0100c0010100010001"
              "0004");
    EXPECT_EQ(far[0]["to"], "10.91.2.10");
    EXPECT_EQ(far[0]["from_port"], PROTO_PORT);
    EXPECT_EQ(far[0]["action"], "reboot");
    // Waits the whole 500 ms, because an empty result can only come from a timeout.
    EXPECT_TRUE(received(*near_dev, 500).empty());
}

TEST_F(reboot_lab, WithPort17784HeldNothingIsSent) {
    // Held for the whole test: the port must be taken in the same namespace in which the command
    // tries to open it, as each namespace has ports of its own.
    lab::network::enter inside(net->computer());
    const int holder = udp_open(addr("10.91.2.1"), PROTO_PORT);  // as a scanning thread holds it
    ASSERT_GE(holder, 0);
    reboot_command cmd;
    // The port is taken on one of the computer's addresses only, yet the send by MAC must fail as
    // a whole. The check of near_dev below shows that the free subnet got no datagram either.
    EXPECT_FALSE(cmd.send_by_mac(far_mac).ok);
    EXPECT_FALSE(cmd.send_by_ip(0, addr("10.91.2.10")).ok);
    udp_close(holder);
    EXPECT_TRUE(received(*far_dev, 1000).empty());
    // 100 ms will do here, as the second spent waiting for far_dev has passed for this device too.
    EXPECT_TRUE(received(*near_dev, 100).empty());
}

TEST_F(reboot_lab, CliRebootsByMacAndTheDeviceFallsSilent) {
    const auto r = net->run(net->computer(), {lab::cli_path(), "reboot", "--mac", "02:00:00:00:01:20"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "standard output is kept for data";
    EXPECT_EQ(r.err, "Reboot packet sent to: 02:00:00:00:01:20\n");
    // Also sets the order: the scan below starts only after the device has logged the reboot
    // request, so it cannot overtake it.
    ASSERT_EQ(received(*far_dev, 2000).size(), 1u);

    // While it reboots it answers no probe; the other device still does.
    const auto scan = net->run(net->computer(), {lab::cli_path(), "scan", "--time", "2"});
    EXPECT_EQ(scan.out.find("02:00:00:00:01:20"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("02:00:00:00:01:10"), std::string::npos) << scan.out;
}

namespace {

// One way of typing the MAC of far_dev. All rows name the same device, so the expected message and
// action are the same for each.
struct mac_form_case {
    const char* name;
    const char* typed;
};

// googletest calls this to show a parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const mac_form_case& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from reboot_lab.
class reboot_mac_form : public reboot_lab, public ::testing::WithParamInterface<mac_form_case> {};

}  // namespace

TEST_P(reboot_mac_form, CliReadsItAndRebootsTheDevice) {
    const auto r = net->run(net->computer(), {lab::cli_path(), "reboot", "--mac", GetParam().typed});
    EXPECT_EQ(r.status, 0) << r.err;
    // The message has the colon form whatever was typed: 020000000120 is reported as
    // 02:00:00:00:01:20.
    EXPECT_EQ(r.err, "Reboot packet sent to: 02:00:00:00:01:20\n");
    const auto far = received(*far_dev, 2000);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0]["action"], "reboot");
}

// The row names become part of the test names, where googletest takes only letters, digits and
// underscores, hence twelve_digits.
INSTANTIATE_TEST_SUITE_P(Table, reboot_mac_form,
                         ::testing::Values(mac_form_case{"colons", "02:00:00:00:01:20"},
                                           mac_form_case{"dashes", "02-00-00-00-01-20"},
                                           mac_form_case{"twelve_digits", "020000000120"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(reboot_lab, CliRebootsByIpAndNamesTheAddress) {
    const auto r = net->run(net->computer(), {lab::cli_path(), "reboot", "--ip", "10.91.2.10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Reboot packet sent to: 10.91.2.10\n");
    const auto far = received(*far_dev, 2000);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0]["action"], "reboot");
}

TEST_F(reboot_lab, CliSaysWhenTheRequestCouldNotBeSent) {
    lab::network::enter inside(net->computer());
    // Address 0 is the wildcard, so the port is taken on all the computer's addresses. It must
    // stay open until both commands have ended; closing it earlier would let the second one send.
    const int holder = udp_open(0, PROTO_PORT);
    ASSERT_GE(holder, 0);
    // The child runs in the computer's namespace too, where the port is held.
    const auto by_mac = lab::run_here({lab::cli_path(), "reboot", "--mac", "02:00:00:00:01:20"});
    const auto by_ip = lab::run_here({lab::cli_path(), "reboot", "--ip", "10.91.2.10"});
    udp_close(holder);
    // The outcome and its cause are messages: standard output stays empty.
    const std::string cause = "cannot open UDP port 17784: Address already in use (held by ";
    EXPECT_EQ(by_mac.status, 1);
    EXPECT_EQ(by_mac.out, "");
    const auto mac_lines = lines(by_mac.err);
    // One line for the outcome and one for its cause. The fatal check guards the two indexes
    // below.
    ASSERT_EQ(mac_lines.size(), 2u) << by_mac.err;
    EXPECT_EQ(mac_lines[0], "Error sending reboot packet to: 02:00:00:00:01:20");
    // Only the beginning is compared, since the text after "held by" depends on the process that
    // holds the port.
    EXPECT_TRUE(mac_lines[1].starts_with(cause)) << mac_lines[1];
    EXPECT_EQ(by_ip.status, 1);
    EXPECT_EQ(by_ip.out, "");
    const auto ip_lines = lines(by_ip.err);
    ASSERT_EQ(ip_lines.size(), 2u) << by_ip.err;
    EXPECT_EQ(ip_lines[0], "Error sending reboot packet to: 10.91.2.10");
    EXPECT_TRUE(ip_lines[1].starts_with(cause)) << ip_lines[1];
    EXPECT_TRUE(received(*far_dev, 1000).empty());
}

namespace {

// A send that the computer's own firewall refuses: the socket opens and
// binds, and the datagram is turned away on its way out (EPERM).
struct refused_send_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> err;
};

void PrintTo(const refused_send_case& c, std::ostream* os) { *os << c.name; }

class reboot_refused_send : public reboot_lab, public ::testing::WithParamInterface<refused_send_case> {};

}  // namespace

TEST_P(reboot_refused_send, CliNamesTheCauseOnStandardError) {
    // The rule lives in the computer's own namespace and goes with the lab, so it needs no
    // undoing. A DROP in OUTPUT makes the send call itself fail with EPERM, which the sender can
    // report; a drop further along would go unnoticed.
    const auto drop = net->run(net->computer(), {"iptables", "-A", "OUTPUT", "-p", "udp", "--dport", "17784", "-j", "DROP"});
    ASSERT_EQ(drop.status, 0) << drop.err;
    std::vector<std::string> argv{lab::cli_path(), "reboot"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = net->run(net->computer(), argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compares the whole list, so an extra or missing line fails as well as a wrong one.
    EXPECT_EQ(lines(r.err), GetParam().err);
    EXPECT_TRUE(received(*far_dev, 1000).empty());
}

// By IP the cause names the one address tried. By MAC the rule refuses the broadcast on both
// subnets, so the cause speaks of every local network instead of an address.
INSTANTIATE_TEST_SUITE_P(
    Table, reboot_refused_send,
    ::testing::Values(refused_send_case{"by_ip",
                                        {"--ip", "10.91.2.10"},
                                        {"Error sending reboot packet to: 10.91.2.10",
                                         "cannot send to 10.91.2.10: Operation not permitted"}},
                      refused_send_case{"by_mac_on_every_network",
                                        {"--mac", "02:00:00:00:01:20"},
                                        {"Error sending reboot packet to: 02:00:00:00:01:20",
                                         "cannot broadcast on any local network: Operation not permitted"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(reboot_lab, EachSendSaysWhyItFailed) {
    lab::network::enter inside(net->computer());
    // One object serves all the calls, so the test also shows that a failed send does not stop a
    // later one and that its reason does not stay on in the next result.
    reboot_command cmd;
    worker_result r = cmd.send_by_ip(0, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "0.0.0.0 is no device's address");
    // A null pointer is a case the command answers with a reason of its own, so callers may pass
    // one.
    r = cmd.send_by_mac(nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "no MAC address given");
    {
        const int holder = udp_open(0, PROTO_PORT);
        ASSERT_GE(holder, 0);
        r = cmd.send_by_ip(0, addr("10.91.2.10"));
        EXPECT_FALSE(r.ok);
        // Must be closed before the last send below, which needs the same port and is expected to
        // succeed.
        udp_close(holder);
        EXPECT_TRUE(r.reason.starts_with("cannot open UDP port 17784: Address already in use")) << r.reason;
    }
    r = cmd.send_by_ip(0, addr("10.91.2.10"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.reason, "");
    // The count covers the whole test: the failed send to this same address left no datagram, only
    // the successful one did.
    EXPECT_EQ(received(*far_dev, 2000).size(), 1u);
}

namespace {

// A command line that must be refused before anything goes out, and words that its message has to
// contain.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    const char* says;  // part of the one line on standard error
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class cli_command_usage : public ::testing::TestWithParam<usage_case> {};

}  // namespace

TEST_P(cli_command_usage, IsRefusedWithOneLineAndExit2AndNothingSent) {
    LAB_REQUIRE_ROOT();
    // Each row gets a small lab of its own with one device, at the MAC and address that many rows
    // name. A request sent in spite of the refusal would have a device there to log it.
    lab::network net;
    const int s0 = net.add_subnet("10.91.3.1/24");
    auto& dev = net.spawn_sim(net.add_host(s0, {"10.91.3.10/24"}), {"--mac", "02:00:00:00:01:30"});
    std::vector<std::string> argv{lab::cli_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = net.run(net.computer(), argv);
    // Status 2 marks a command line that was refused; a request that was accepted but could not be
    // sent ends with 1, as in the tests above.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_TRUE(received(dev, 500).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, cli_command_usage,
    ::testing::Values(
        usage_case{"reboot_without_a_device", {"reboot"}, "--mac or --ip is required"},
        usage_case{"reboot_with_both", {"reboot", "--mac", "02:00:00:00:01:30", "--ip", "10.91.3.10"}, "excludes"},
        usage_case{"reboot_mac_of_five_numbers", {"reboot", "--mac", "02:00:00:00:01"}, "Invalid MAC address format."},
        usage_case{"reboot_mac_with_dots", {"reboot", "--mac", "0200.0000.0130"},
                   "Type it as 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E."},
        usage_case{"reboot_mac_number_above_FF", {"reboot", "--mac", "02:00:00:00:01:100"}, "Invalid MAC address value."},
        usage_case{"reboot_mac_negative", {"reboot", "--mac", "02:00:00:00:01:-1"}, "Invalid MAC address value."},
        usage_case{"reboot_ip_three_parts", {"reboot", "--ip", "10.91.3"}, "not a dotted IPv4 address"},
        usage_case{"reboot_ip_a_name", {"reboot", "--ip", "device.local"}, "not a dotted IPv4 address"},
        usage_case{"reboot_ip_any", {"reboot", "--ip", "0.0.0.0"}, "names no single device"},
        usage_case{"reboot_ip_broadcast", {"reboot", "--ip", "255.255.255.255"}, "names no single device"},
        usage_case{"setip_without_new_ip", {"setip", "--mac", "02:00:00:00:01:30"}, "--new-ip is required"},
        usage_case{"setip_new_ip_any", {"setip", "--mac", "02:00:00:00:01:30", "--new-ip", "0.0.0.0"},
                   "0.0.0.0 names no host"},
        usage_case{"setip_new_ip_broadcast", {"setip", "--ip", "10.91.3.10", "--new-ip", "255.255.255.255"},
                   "255.255.255.255 is the broadcast address"},
        usage_case{"setip_new_ip_multicast", {"setip", "--ip", "10.91.3.10", "--new-ip", "224.0.0.251"},
                   "224.0.0.251 is a multicast address"},
        usage_case{"setip_new_ip_loopback", {"setip", "--ip", "10.91.3.10", "--new-ip", "127.0.0.1"},
                   "127.0.0.1 is a loopback address"},
        usage_case{"setip_new_ip_reserved", {"setip", "--ip", "10.91.3.10", "--new-ip", "240.1.2.3"},
                   "240.1.2.3 is a reserved address"},
        usage_case{"setip_without_a_device", {"setip", "--new-ip", "10.91.3.11"}, "--mac or --ip is required"},
        usage_case{"setip_bad_mac", {"setip", "--mac", "", "--new-ip", "10.91.3.11"}, "Invalid MAC address format."},
        usage_case{"setip_bad_new_ip", {"setip", "--ip", "10.91.3.10", "--new-ip", "10.91.3.256"},
                   "not a dotted IPv4 address"},
        usage_case{"setip_bad_gateway", {"setip", "--ip", "10.91.3.10", "--new-ip", "10.91.3.11", "--gateway", "x"},
                   "not a dotted IPv4 address"},
        usage_case{"setip_mask_with_a_hole",
                   {"setip", "--ip", "10.91.3.10", "--new-ip", "10.91.3.11", "--mask", "255.0.255.0"},
                   "is not a subnet mask"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace reboot_command_test
