// The findings of pelodrix-cli doctor, over made-up address tables, firewall
// listings and answers.
#include "diag/doctor.h"
#include "diag/doctor_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/device_text.h"

namespace doctor_test {

namespace {

// EXPECT is used because ASSERT can only return from a void function; the dotted text is streamed
// so that a mistyped address in a table can be found.
std::uint32_t ip(const char* dotted) {
    std::uint32_t a = 0;
    EXPECT_TRUE(ipv4_parse(dotted, a)) << dotted;
    return a;
}

// Builds one address-table entry as the system would list it. A row is primary unless told
// otherwise; clearing the flag is what makes an address secondary. strncpy fills the rest of
// ifname with zeros after a short name.
ipv4_addr_row row(const char* name, std::uint32_t ifindex, const char* dotted, int prefix, bool primary = true) {
    ipv4_addr_row r;
    r.addr = ip(dotted);
    r.ifindex = ifindex;
    r.prefix = static_cast<std::uint8_t>(prefix);
    r.type_flags = primary ? ADDR_ROW_PRIMARY : 0;
    std::strncpy(r.ifname, name, sizeof r.ifname - 1);
    return r;
}

// Makes a device as if it had answered on the interface whose own address is iface. Passing 0 for
// mac_last leaves the MAC all zeros, which the findings treat as no MAC; 1 gives
// 02:00:00:00:00:01.
device answer(const char* iface, const char* address, std::uint8_t mac_last) {
    device_info d{};
    d.iface_ip = ip(iface);
    d.device_ip = ip(address);
    if (mac_last != 0) {
        const std::uint8_t mac[6] = {2, 0, 0, 0, 0, mac_last};
        std::memcpy(d.mac, mac, sizeof mac);
    }
    return device::from(d);
}

// ---- interfaces ----

struct interface_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from row to row.
    const char* name;
    ipv4_addr_row row;
    // The state of lan0 only; lo is up in every row.
    bool link_up;
    bool scanned;
    // Not simply the opposite of scanned: a primary address on a down link is scanned and still
    // carries a reason.
    const char* reason;
};

class DoctorInterface : public ::testing::TestWithParam<interface_case> {};

// One address is checked against two links, so the result has two entries: the address first, then
// the link that has none. For the loopback row the roles swap and lan0 becomes the second entry.
TEST_P(DoctorInterface, ScannedOrWhyNot) {
    const auto& c = GetParam();
    const std::vector<doctor_link> links = {{"lo", 1, true}, {"lan0", 2, c.link_up}};
    const auto out = doctor_interfaces({c.row}, links);
    // ASSERT rather than EXPECT, since out[0] and out[1] are read below.
    ASSERT_EQ(out.size(), 2u);  // the other link has no IPv4 address
    const auto& i = out[0];
    EXPECT_EQ(i.address, c.row.addr);
    EXPECT_EQ(i.prefix, c.row.prefix);
    EXPECT_EQ(i.name, c.row.ifname);
    EXPECT_EQ(i.up, c.link_up);
    EXPECT_EQ(i.scanned, c.scanned);
    EXPECT_EQ(i.reason, c.reason);
    EXPECT_EQ(out[1].reason, DOCTOR_REASON_NO_IPV4);
    EXPECT_FALSE(out[1].scanned);
    EXPECT_EQ(out[1].address, 0u);
}

// The two secondary rows show that being secondary is reported before the link state: the reason
// stays the same with the link down. Only a primary address that is not loopback gets as far as
// the down message.
INSTANTIATE_TEST_SUITE_P(
    Rows, DoctorInterface,
    ::testing::Values(interface_case{"PrimaryUp", row("lan0", 2, "10.71.1.1", 24), true, true, ""},
                      interface_case{"Secondary", row("lan0", 2, "10.71.1.9", 24, false), true, false, "secondary"},
                      interface_case{"SecondaryOnADownLink", row("lan0", 2, "10.71.1.9", 24, false), false, false,
                                     "secondary"},
                      // The scanner gives it a thread all the same.
                      interface_case{"PrimaryDown", row("lan0", 2, "10.71.1.1", 24), false, true,
                                     "down: the probe cannot leave this interface"},
                      interface_case{"Loopback", row("lo", 1, "127.0.0.1", 8), true, false, "loopback"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoctorInterfaces, ListsLinksWithoutIpv4AfterTheAddressesAndTakesAnUnknownLinkAsUp) {
    const std::vector<ipv4_addr_row> table = {row("lan0", 2, "10.71.1.1", 24), row("lan9", 9, "10.79.1.1", 24)};
    const std::vector<doctor_link> links = {{"lan0", 2, true}, {"wlan0", 3, false}};
    const auto out = doctor_interfaces(table, links);
    // Two addresses plus wlan0, the only link without one; lan0 is in both lists but is not
    // repeated.
    ASSERT_EQ(out.size(), 3u);
    // An address whose link is not listed is still worth probing, so it is taken as up and scanned
    // rather than dropped.
    EXPECT_TRUE(out[1].up) << "lan9 is missing from the link list";
    EXPECT_TRUE(out[1].scanned);
    EXPECT_EQ(out[2].name, "wlan0");
    EXPECT_FALSE(out[2].up);
    EXPECT_EQ(out[2].reason, "no IPv4");
}

// ---- firewall ----

struct firewall_case {
    const char* name;
    // One rule as the tool prints it; a rule that is found has to come back exactly like this.
    const char* text;
    bool found;
};

class IptablesRule : public ::testing::TestWithParam<firewall_case> {};

// The rule is placed after two policy lines, which must not be reported themselves; a matching
// rule therefore gives exactly one entry.
TEST_P(IptablesRule, DropOfOurPortsFoundAndNothingElse) {
    const auto& c = GetParam();
    const std::string listing = std::string("-P INPUT ACCEPT\n-P OUTPUT ACCEPT\n") + c.text + "\n";
    const auto found = iptables_drop_rules(listing);
    if (c.found) {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.text);
    } else {
        // The streamed part runs only when the expectation fails, that is when found has an entry,
        // so front() is never called on an empty vector.
        EXPECT_TRUE(found.empty()) << found.front();
    }
}

// The ports that matter are 17784 and 69, as source or destination, over UDP. A range counts when
// it contains one of them: 17000:18000 holds 17784, while 70:17783 fits exactly between the two
// and holds neither. In the multiport list 69 alone is enough. REJECT counts like DROP, and a port
// written as a name is not translated to its number.
INSTANTIATE_TEST_SUITE_P(
    Rows, IptablesRule,
    ::testing::Values(
        firewall_case{"DeviceDportDrop", "-A INPUT -p udp -m udp --dport 17784 -j DROP", true},
        firewall_case{"TftpReject", "-A OUTPUT -p udp -m udp --dport 69 -j REJECT --reject-with icmp-port-unreachable",
                      true},
        firewall_case{"SourcePort", "-A INPUT -p udp -m udp --sport 17784 -j DROP", true},
        firewall_case{"Range", "-A INPUT -p udp -m udp --dport 17000:18000 -j DROP", true},
        firewall_case{"Multiport", "-A INPUT -p udp -m multiport --dports 53,69,123 -j DROP", true},
        firewall_case{"OtherPort", "-A INPUT -p udp -m udp --dport 17785 -j DROP", false},
        firewall_case{"RangeBesideOurs", "-A INPUT -p udp -m udp --dport 70:17783 -j DROP", false},
        firewall_case{"Tcp", "-A INPUT -p tcp -m tcp --dport 69 -j DROP", false},
        firewall_case{"Accept", "-A INPUT -p udp -m udp --dport 17784 -j ACCEPT", false},
        firewall_case{"Negated", "-A INPUT -p udp -m udp ! --dport 17784 -j DROP", false},
        firewall_case{"PortAsText", "-A INPUT -p udp -m udp --dport tftp -j DROP", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the same kind of rows as IptablesRule, with the rule in nft syntax.
class NftRule : public ::testing::TestWithParam<firewall_case> {};

// The rule sits inside a table and a chain, indented by tabs, and has to come back without the
// indentation. The chain's own line with its hook and policy must not count as a rule.
TEST_P(NftRule, DropOfOurPortsFoundAndNothingElse) {
    const auto& c = GetParam();
    const std::string ruleset = std::string("table inet filter {\n\tchain input {\n\t\ttype filter hook input "
                                            "priority filter; policy accept;\n\t\t") +
                                c.text + "\n\t}\n}\n";
    const auto found = nft_drop_rules(ruleset);
    if (c.found) {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.text);
    } else {
        EXPECT_TRUE(found.empty()) << found.front();
    }
}

// "th dport" does not name a protocol, so it has to be taken from "meta l4proto" earlier in the
// rule: udp counts, tcp does not. A counter between the port and the verdict must not hide the
// verdict. 60-80 is found because it contains 69, and the set because one of its members is 17784.
INSTANTIATE_TEST_SUITE_P(Rows, NftRule,
                         ::testing::Values(firewall_case{"Dport", "udp dport 17784 drop", true},
                                           firewall_case{"Counted", "udp dport 69 counter packets 3 bytes 90 reject", true},
                                           firewall_case{"Set", "udp dport { 53, 17784 } drop", true},
                                           firewall_case{"Range", "udp dport 60-80 drop", true},
                                           firewall_case{"Th", "meta l4proto udp th dport 17784 drop", true},
                                           firewall_case{"ThOfTcp", "meta l4proto tcp th dport 69 drop", false},
                                           firewall_case{"OtherPort", "udp dport 17785 drop", false},
                                           firewall_case{"Accept", "udp dport 17784 accept", false},
                                           firewall_case{"NotEqual", "udp dport != 17784 drop", false},
                                           firewall_case{"Tcp", "tcp dport 69 drop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- devices ----

TEST(DoctorDevices, OutsideItsSubnetGetsTheBroadcastHintWithThatInterfacesSubnet) {
    const auto ifs = doctor_interfaces({row("lan0", 2, "10.71.1.1", 24), row("lan1", 3, "10.72.0.1", 16)}, {});
    const auto out = doctor_devices({answer("10.71.1.1", "192.168.0.50", 1), answer("10.72.0.1", "10.72.9.9", 2)}, ifs);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].in_subnet);
    EXPECT_EQ(out[0].interface, "lan0");
    // The suggested subnet is that of the receiving interface with the host bits cleared, not the
    // device's own.
    EXPECT_EQ(out[0].hint, "answers only by broadcast: give it an address in 10.71.1.0/24 with Set IP");
    EXPECT_TRUE(out[1].in_subnet);
    EXPECT_EQ(out[1].interface, "lan1");
    EXPECT_EQ(out[1].hint, "");
    // A device outside the subnet still counts as an answer on the interface that heard it.
    EXPECT_EQ(doctor_answers(out, ip("10.71.1.1")), 1u);
}

// Four answers become three devices: the second repeats both MAC and address of the first and is
// dropped, while the third has the same address under another MAC and stays as a separate device.
TEST(DoctorDevices, RepeatedAnswersCountOnceAndASharedAddressMarksBoth) {
    const auto ifs = doctor_interfaces({row("lan0", 2, "10.71.1.1", 24)}, {});
    const auto out = doctor_devices({answer("10.71.1.1", "10.71.1.10", 1), answer("10.71.1.1", "10.71.1.10", 1),
                                     answer("10.71.1.1", "10.71.1.10", 2), answer("10.71.1.1", "10.71.1.11", 3)},
                                    ifs);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].shared);
    EXPECT_TRUE(out[1].shared);
    EXPECT_FALSE(out[2].shared);
    EXPECT_EQ(out[0].hint, "shares the address 10.71.1.10 with another device: give each its own with Set IP");
    // Counts the devices left after merging, so the repeated answer does not make it four.
    EXPECT_EQ(doctor_answers(out, ip("10.71.1.1")), 3u);
}

TEST(DoctorDevices, ADeviceWithoutMacIsNamedSoAndHintsJoin) {
    const auto ifs = doctor_interfaces({row("lan0", 2, "10.71.1.1", 24)}, {});
    const auto out = doctor_devices({answer("10.71.1.1", "10.9.9.9", 0)}, ifs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].has_mac);
    EXPECT_EQ(out[0].mac, "");
    // Hints are joined by "; " with the subnet one first, so a device with several problems still
    // has a single text.
    EXPECT_EQ(out[0].hint,
              "answers only by broadcast: give it an address in 10.71.1.0/24 with Set IP; "
              "answers without a MAC: it can be told apart only by its address");
}

// ---- the report's text ----

struct text_case {
    const char* name;
    std::vector<ipv4_addr_row> table;
    std::vector<doctor_link> links;
    // A default doctor_probe means that none ran. The second flag marks a probe stopped early; the
    // two texts are its closing status and the error detail.
    doctor_probe probe;
    std::vector<device> heard;
    const char* line;  // a whole line of the report
};

class DoctorText : public ::testing::TestWithParam<text_case> {};

// Builds the findings piece by piece from the row and looks for a single line in the report, so a
// change elsewhere in the text does not break every row.
TEST_P(DoctorText, HasTheLine) {
    const auto& c = GetParam();
    doctor_findings f;
    f.interfaces = doctor_interfaces(c.table, c.links);
    f.firewall.readable = true;
    f.probe = c.probe;
    // Needs f.interfaces filled first: the subnet check and the hints are worked out from it.
    f.devices = doctor_devices(c.heard, f.interfaces);
    const std::string text = doctor_text(f);
    // The added newlines force a match on a whole line, and the one put before the text lets the
    // very first line match too. Without them "scanned, 0 answers" would also be found inside the
    // longer line of a down link.
    EXPECT_NE(("\n" + text).find(std::string("\n") + c.line + "\n"), std::string::npos) << c.line << "\nin\n" << text;
}

// A probe that ran to its end without an error.
const doctor_probe finished{true, false, "Scan finished.", ""};

// Empty links leave an address up, as the secondary row shows. An early stop replaces the status
// text, so "Scan finished." must not appear although it is set. After a failure the status comes
// first, then the detail, then the device count. Counts take the singular for one: "1 device" but
// "0 devices" and "2 answers".
INSTANTIATE_TEST_SUITE_P(
    Rows, DoctorText,
    ::testing::Values(
        text_case{"ScannedWithAnswers", {row("lan0", 2, "10.71.1.1", 24)}, {{"lan0", 2, true}}, finished,
                  {answer("10.71.1.1", "10.71.1.10", 1), answer("10.71.1.1", "10.71.1.11", 2)},
                  "  lan0  10.71.1.1/24  primary  up  scanned, 2 answers"},
        text_case{"ScannedOnADownLinkSaysWhyItHearsNothing",
                  {row("lan1", 3, "10.71.2.1", 24)},
                  {{"lan1", 3, false}},
                  finished,
                  {},
                  "  lan1  10.71.2.1/24  primary  down  scanned, 0 answers (down: the probe cannot leave this "
                  "interface)"},
        text_case{"SecondaryNotScanned", {row("lan0", 2, "10.71.1.9", 24, false)}, {}, {}, {},
                  "  lan0  10.71.1.9/24  secondary  up  not scanned: secondary"},
        text_case{"NoProbeWithoutAScannedAddress", {row("lo", 1, "127.0.0.1", 8)}, {}, {}, {},
                  "Probe: no interface to scan"},
        text_case{"ProbeStoppedEarly", {row("lan0", 2, "10.71.1.1", 24)}, {}, {true, true, "Scan finished.", ""},
                  {answer("10.71.1.1", "10.71.1.10", 1)}, "Probe (2 s): stopped before its end. 1 device"},
        text_case{"ProbeFailedSaysWhy", {row("lan0", 2, "10.71.1.1", 24)}, {},
                  {true, false, "Scan error.", "10.71.1.1: Can not create socket, code: 98 (Address already in use)"},
                  {}, "Probe (2 s): Scan error. 10.71.1.1: Can not create socket, code: 98 (Address already in use) 0 devices"},
        text_case{"OddDeviceWithItsHint", {row("lan0", 2, "10.71.1.1", 24)}, {}, finished,
                  {answer("10.71.1.1", "192.168.77.10", 1)},
                  "    answers only by broadcast: give it an address in 10.71.1.0/24 with Set IP"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the devices' port held by another program ----

TEST(DoctorPortHint, NamesTheHolderWhenItIsKnown) {
    EXPECT_EQ(doctor_port_hint("python3 (pid 20773)"), "close python3 (pid 20773), or stop the other locator");
    // An empty holder means that the program could not be named; the advice has to read well
    // without it.
    EXPECT_EQ(doctor_port_hint(""), "close the program that holds it, or stop the other locator");
}

// A probe that could not bind the port on lan0: what the report and the
// findings say of it.
doctor_findings port_held_findings(const std::string& holder) {
    doctor_findings f;
    f.interfaces = doctor_interfaces({row("lan0", 2, "10.71.1.1", 24)}, {{"lan0", 2, true}});
    // doctor_interfaces sees only addresses and links and would call lan0 scanned, so the effect
    // of the held port is written over its result. Index 0 exists because the table has one row.
    f.interfaces[0].scanned = false;
    f.interfaces[0].reason = DOCTOR_REASON_PORT_HELD;
    // The false says the port could not be had; the holder may be empty, and the hint is made from
    // the same holder so that the two agree.
    f.port = {false, holder, doctor_port_hint(holder)};
    f.firewall.readable = true;
    f.probe = {true, false, "Scan error.", "10.71.1.1: Can not create socket, code: 98 (Address already in use)"};
    return f;
}

// The second text spans two lines, so the advice has to follow directly under the line that names
// the holder.
TEST(DoctorPortHeld, TheReportSaysWhatToDoAndMarksTheAddressNotScanned) {
    const std::string text = doctor_text(port_held_findings("python3 (pid 20773)"));
    for (const char* line : {"  lan0  10.71.1.1/24  primary  up  not scanned: port 17784 is held\n",
                             "UDP port 17784: held by python3 (pid 20773)\n"
                             "  close python3 (pid 20773), or stop the other locator\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    // Nothing was scanned, so an answer count such as "0 answers" would suggest a silent network;
    // the word must not occur anywhere in the report.
    EXPECT_EQ(text.find("answers"), std::string::npos) << text;
}

// ---- the findings first, for the window ----

struct summary_case {
    const char* name;
    doctor_findings findings;
    const char* text;  // the whole summary
};

class DoctorSummary : public ::testing::TestWithParam<summary_case> {};

// Compares the whole summary, so an extra finding fails a row just as a missing one does.
TEST_P(DoctorSummary, ListsWhatIsWrongWithWhatToDo) { EXPECT_EQ(doctor_summary(GetParam().findings), GetParam().text); }

// A lan0 that was scanned, with readable firewall listings and no rules; rows vary the probe, the
// devices heard and, through up, the link state.
doctor_findings scanned_lan0(const doctor_probe& probe, const std::vector<device>& heard, bool up = true) {
    doctor_findings f;
    f.interfaces = doctor_interfaces({row("lan0", 2, "10.71.1.1", 24)}, {{"lan0", 2, up}});
    f.firewall.readable = true;
    f.probe = probe;
    f.devices = doctor_devices(heard, f.interfaces);
    return f;
}

// Takes the findings by value, so the rule is added to a copy and the caller's set stays as it
// was.
doctor_findings with_rule(doctor_findings f) {
    f.firewall.rules = {"iptables: -A INPUT -p udp --dport 17784 -j DROP"};
    return f;
}

// A held port is the only finding in its rows: the failed probe and the lack of devices follow
// from it and are not listed again. A down link with silence gives two findings, the link first. A
// firewall rule is only counted here, and an odd device is named by MAC and address ahead of its
// hint.
INSTANTIATE_TEST_SUITE_P(
    Rows, DoctorSummary,
    ::testing::Values(
        summary_case{"NothingWrong", scanned_lan0(finished, {answer("10.71.1.1", "10.71.1.10", 1)}),
                     "Findings:\n  Nothing wrong found\n"},
        summary_case{"PortHeld", port_held_findings("python3 (pid 20773)"),
                     "Findings:\n  UDP port 17784 is held by python3 (pid 20773): close python3 (pid 20773), or stop "
                     "the other locator\n"},
        summary_case{"PortHeldByWhomWeCannotTell", port_held_findings(""),
                     "Findings:\n  UDP port 17784 is held by another program: close the program that holds it, or "
                     "stop the other locator\n"},
        summary_case{"LinkDownAndSilence", scanned_lan0(finished, {}, false),
                     "Findings:\n  lan0  10.71.1.1: down: the probe cannot leave this interface\n"
                     "  No device answered the probe\n"},
        summary_case{"FirewallRule", with_rule(scanned_lan0(finished, {answer("10.71.1.1", "10.71.1.10", 1)})),
                     "Findings:\n  Firewall: 1 rule drops UDP 17784 or 69 (below)\n"},
        summary_case{"OddDevice", scanned_lan0(finished, {answer("10.71.1.1", "192.168.77.10", 1)}),
                     "Findings:\n  02:00:00:00:00:01  192.168.77.10: answers only by broadcast: give it an address "
                     "in 10.71.1.0/24 with Set IP\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubnetText, MasksTheHostBits) {
    EXPECT_EQ(subnet_text(ip("10.71.1.77"), 24), "10.71.1.0/24");
    EXPECT_EQ(subnet_text(ip("172.16.5.4"), 12), "172.16.0.0/12");
    EXPECT_EQ(subnet_text(ip("10.0.0.5"), 32), "10.0.0.5/32");
    EXPECT_EQ(subnet_text(ip("10.0.0.5"), 0), "0.0.0.0/0");
}

}  // namespace

}  // namespace doctor_test
