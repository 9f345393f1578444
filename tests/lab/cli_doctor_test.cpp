// pelodrix-cli doctor in a lab computer: each finding it reports, made to
// happen in the lab and read back from its JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab.h"
#include "net/udp.h"

namespace cli_doctor_test {

namespace {

// gtest builds a new fixture for each test, so each starts with its own `net` and two subnets,
// lan0 on s0 and lan1 on s1. Tests change that computer or add devices first and then call
// doctor(), which reports the state at the time of the call.
struct cli_doctor_lab : ::testing::Test {
    lab::network net;
    int s0 = -1, s1 = -1;
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        s0 = net.add_subnet("10.91.1.1/24");
        s1 = net.add_subnet("10.91.2.1/24");
    }
    // Findings are no failure: the doctor is expected to exit with 0 whatever it reports. EXPECT
    // is used because ASSERT cannot return from a function with a result; output that is not JSON
    // makes parse throw, which fails the test.
    nlohmann::json doctor() {
        const auto r = net.run(net.computer(), {lab::cli_path(), "doctor", "--format", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    // A device whose address lies in no subnet of the computer; it reaches
    // the computer through a route that goes straight out of its link.
    void spawn_outsider(const char* cidr, const char* mac) {
        const std::string host = net.add_host(s0, {cidr});
        // The route names a device and no gateway, as no gateway would lie in the host's own
        // subnet. Without it the host would have no route for answers to 10.91.1.1.
        const auto r = net.run(host, {"ip", "route", "add", "default", "dev", "eth0"});
        ASSERT_EQ(r.status, 0) << r.err;
        net.spawn_sim(host, {"--mac", mac});
    }
    void in_computer(std::vector<std::string> argv) {
        const auto r = net.run(net.computer(), std::move(argv));
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// The entry of `list` whose `key` is `value`; fails the test when none is.
nlohmann::json entry(const nlohmann::json& list, const char* key, const std::string& value) {
    // Entries whose value is not a string, such as null, are skipped, as get<std::string> would
    // throw on them. The key itself must be present in each entry visited. The first match wins.
    for (const auto& e : list)
        if (e.at(key).is_string() && e.at(key).get<std::string>() == value) return e;
    ADD_FAILURE() << "no entry with " << key << " " << value << " in " << list.dump();
    // With the failure already recorded, the empty object makes the caller's next at() throw and
    // so ends the test.
    return nlohmann::json::object();
}

}  // namespace

TEST_F(cli_doctor_lab, SecondaryAddressIsNotScannedAndSaysWhy) {
    in_computer({"ip", "addr", "add", "10.91.1.9/24", "dev", "lan0"});
    const auto out = doctor();
    const auto primary = entry(out.at("interfaces"), "address", "10.91.1.1");
    EXPECT_EQ(primary.at("name"), "lan0");
    EXPECT_EQ(primary.at("prefix"), 24);
    EXPECT_TRUE(primary.at("primary").get<bool>());
    EXPECT_TRUE(primary.at("scanned").get<bool>());
    EXPECT_TRUE(primary.at("reason").is_null());
    const auto secondary = entry(out.at("interfaces"), "address", "10.91.1.9");
    EXPECT_FALSE(secondary.at("primary").get<bool>());
    EXPECT_FALSE(secondary.at("scanned").get<bool>());
    EXPECT_EQ(secondary.at("reason"), "secondary");
    EXPECT_EQ(entry(out.at("interfaces"), "address", "127.0.0.1").at("reason"), "loopback");
}

// The scanner gives a primary address on a link that is down a thread all
// the same: its probes go to that link and are dropped there (sendto
// succeeds), so the scan ends without an error and that address hears
// nothing, even from a device on its subnet.
TEST_F(cli_doctor_lab, InterfaceDownIsScannedAndSaysWhyItHearsNothing) {
    // A device that would answer is put on lan1's subnet, so that the silence below comes from the
    // link and not from an empty subnet.
    net.spawn_sim(net.add_host(s1, {"10.91.2.10/24"}), {"--mac", "02:00:00:00:00:20"});
    in_computer({"ip", "link", "set", "lan1", "down"});
    const auto out = doctor();
    const auto down = entry(out.at("interfaces"), "address", "10.91.2.1");
    EXPECT_FALSE(down.at("up").get<bool>());
    // "scanned" and a reason can stand together: the address had its probe, and the reason
    // explains why the answers are 0.
    EXPECT_TRUE(down.at("scanned").get<bool>());
    EXPECT_EQ(down.at("reason"), "down: the probe cannot leave this interface");
    EXPECT_EQ(down.at("answers"), 0);
    EXPECT_EQ(out.at("probe").at("status"), "Scan finished.");
    EXPECT_TRUE(out.at("devices").empty()) << out.at("devices").dump();
    const auto up = entry(out.at("interfaces"), "address", "10.91.1.1");
    EXPECT_TRUE(up.at("up").get<bool>());
    EXPECT_TRUE(up.at("reason").is_null());
}

TEST_F(cli_doctor_lab, PortHeldNamesTheProgramAndItsPid) {
    // A simulator in the computer's own namespace holds the devices' port.
    auto& holder = net.spawn_sim(net.computer(), {"--ip", "10.91.1.1"});
    const auto out = doctor();
    EXPECT_FALSE(out.at("port_17784").at("free").get<bool>());
    const std::string who = out.at("port_17784").at("holder").get<std::string>();
    // The pid is not known here, so only the start of the text is compared.
    EXPECT_EQ(who.rfind("quorvatin-sim (pid ", 0), 0u) << who;
    // The port must be let go before the second run, which checks that "free" follows the present
    // state.
    holder.stop();
    const auto after = doctor();
    EXPECT_TRUE(after.at("port_17784").at("free").get<bool>());
    EXPECT_TRUE(after.at("port_17784").at("holder").is_null());
}

// This test itself holds the devices' port in the computer: the doctor names
// it with what to do, and marks the addresses the probe could not use as not
// scanned instead of reporting that they heard nothing.
TEST_F(cli_doctor_lab, PortHeldSaysWhatToDoAndMarksTheAddressesNotScanned) {
    // Closes the socket also when an ASSERT leaves the test early. release() sets sock back to -1,
    // so the destructor does nothing after the explicit call further down.
    struct held_port {
        int sock = -1;
        void release() {
            if (sock >= 0) udp_close(sock);
            sock = -1;
        }
        ~held_port() { release(); }
    } port;
    {
        // A socket belongs to the network namespace it was opened in, so it has to be opened
        // inside the computer's to hold the port there. The block keeps `in` from outliving the
        // open.
        lab::network::enter in(net.computer());
        port.sock = udp_open(0, 17784);
    }
    ASSERT_GE(port.sock, 0);
    // The expected text has this test program's own name and pid, so renaming the lab_tests
    // program breaks the comparison.
    const std::string holder = "lab_tests (pid " + std::to_string(::getpid()) + ")";
    const std::string hint = "close " + holder + ", or stop the other locator";

    const auto out = doctor();
    EXPECT_EQ(out.at("port_17784").at("holder"), holder);
    EXPECT_EQ(out.at("port_17784").at("hint"), hint);
    for (const char* address : {"10.91.1.1", "10.91.2.1"}) {
        const auto i = entry(out.at("interfaces"), "address", address);
        EXPECT_FALSE(i.at("scanned").get<bool>()) << i.dump();
        EXPECT_EQ(i.at("reason"), "port 17784 is held") << i.dump();
        // The key is absent, not 0: an address that was never probed differs from one that was
        // probed and heard nothing, as on a link that is down.
        EXPECT_FALSE(i.contains("answers")) << i.dump();
    }

    const auto text = net.run(net.computer(), {lab::cli_path(), "doctor"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Each expected text ends in a newline, which pins the end of the line as well; the third also
    // pins the hint to the line right below the holder.
    const std::vector<std::string> lines = {"  lan0  10.91.1.1/24  primary  up  not scanned: port 17784 is held\n",
                                            "  lan1  10.91.2.1/24  primary  up  not scanned: port 17784 is held\n",
                                            "UDP port 17784: held by " + holder + "\n  " + hint + "\n"};
    for (const std::string& line : lines) EXPECT_NE(text.out.find(line), std::string::npos) << line << "in\n" << text.out;
    // Has to come before the next doctor run, or the port would still be held.
    port.release();

    const auto after = doctor();
    EXPECT_TRUE(after.at("port_17784").at("hint").is_null());
    EXPECT_TRUE(entry(after.at("interfaces"), "address", "10.91.1.1").at("scanned").get<bool>());
}

TEST_F(cli_doctor_lab, FirewallDropRuleIsListed) {
    const auto before = doctor();
    // An empty rule list proves something only if the rules could be read, so that is settled
    // first.
    ASSERT_TRUE(before.at("firewall").at("readable").get<bool>()) << before.at("firewall").dump();
    EXPECT_TRUE(before.at("firewall").at("rules").empty()) << before.at("firewall").dump();
    in_computer({"iptables", "-A", "INPUT", "-p", "udp", "--dport", "17784", "-j", "DROP"});
    const auto out = doctor();
    bool listed = false;
    // Matches the tail of the rule, leaving open how the part before --dport is written.
    for (const auto& r : out.at("firewall").at("rules"))
        listed = listed || r.get<std::string>().find("--dport 17784 -j DROP") != std::string::npos;
    EXPECT_TRUE(listed) << out.at("firewall").dump();
    // The rule does what it says: the probe hears nobody.
    net.spawn_sim(net.add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:00:10"});
    // Needs a new run: the device was added after `out` was taken, when an empty list would have
    // shown nothing about the rule.
    EXPECT_TRUE(doctor().at("devices").empty());
}

TEST_F(cli_doctor_lab, DeviceOutsideItsSubnetGetsTheSetIpHint) {
    spawn_outsider("192.168.77.10/24", "02:00:00:00:00:10");
    net.spawn_sim(net.add_host(s1, {"10.91.2.10/24"}), {"--mac", "02:00:00:00:00:20"});
    const auto out = doctor();
    // ASSERT, since the lookups below need both devices.
    ASSERT_EQ(out.at("devices").size(), 2u) << out.dump();
    const auto outside = entry(out.at("devices"), "mac", "02:00:00:00:00:10");
    EXPECT_EQ(outside.at("ip"), "192.168.77.10");
    // The address fits neither subnet, so the interface reported is the one on whose link the
    // device sits.
    EXPECT_EQ(outside.at("interface"), "lan0");
    EXPECT_FALSE(outside.at("in_subnet").get<bool>());
    EXPECT_EQ(outside.at("hint"), "answers only by broadcast: give it an address in 10.91.1.0/24 with Set IP");
    const auto inside = entry(out.at("devices"), "mac", "02:00:00:00:00:20");
    EXPECT_TRUE(inside.at("in_subnet").get<bool>());
    EXPECT_TRUE(inside.at("hint").is_null());
    // The outsider counts as an answer on lan0 despite its foreign address, while the device on
    // lan1 is not added to this count.
    EXPECT_EQ(entry(out.at("interfaces"), "address", "10.91.1.1").at("answers"), 1);
}

TEST_F(cli_doctor_lab, SharedAddressMarksBothDevices) {
    // Two separate hosts with the same address on one link; the MACs alone tell them apart, so
    // both must be listed and are looked up by MAC.
    net.spawn_sim(net.add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:00:10"});
    net.spawn_sim(net.add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:00:11"});
    const auto out = doctor();
    ASSERT_EQ(out.at("devices").size(), 2u) << out.dump();
    for (const char* mac : {"02:00:00:00:00:10", "02:00:00:00:00:11"}) {
        const auto d = entry(out.at("devices"), "mac", mac);
        EXPECT_TRUE(d.at("shared").get<bool>()) << mac;
        EXPECT_EQ(d.at("hint"), "shares the address 10.91.1.10 with another device: give each its own with Set IP");
    }
}

TEST_F(cli_doctor_lab, TextReportNamesEachFinding) {
    in_computer({"ip", "addr", "add", "10.91.1.9/24", "dev", "lan0"});
    spawn_outsider("192.168.77.10/24", "02:00:00:00:00:10");
    const auto r = net.run(net.computer(), {lab::cli_path(), "doctor"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Fragments are searched for one by one, so their order in the report is not checked. The last
    // spans two lines, which ties the hint to its device. One device on lan0 gives "1 answer" in
    // the singular.
    for (const char* text : {"lan0  10.91.1.1/24  primary  up  scanned, 1 answer\n",
                             "lan0  10.91.1.9/24  secondary  up  not scanned: secondary\n", "UDP port 17784: free\n",
                             "Firewall: no rule drops UDP 17784 or 69\n",
                             "  02:00:00:00:00:10  192.168.77.10  lan0\n"
                             "    answers only by broadcast: give it an address in 10.91.1.0/24 with Set IP\n"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin\n" << r.out;
}

TEST_F(cli_doctor_lab, WithoutRootTheFirewallIsSaidUnreadable) {
    // Puts a rule in place first, so the empty list below goes with a rule that does exist and the
    // note has to explain it.
    in_computer({"iptables", "-A", "INPUT", "-p", "udp", "--dport", "17784", "-j", "DROP"});
    // Runs the doctor under an unprivileged user and group with no extra groups. doctor() cannot
    // be used here, as it runs the program without setpriv.
    const auto r = net.run(net.computer(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                            lab::cli_path(), "doctor", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto fw = nlohmann::json::parse(r.out).at("firewall");
    EXPECT_FALSE(fw.at("readable").get<bool>());
    EXPECT_EQ(fw.at("note"), "cannot read the firewall rules without root");
    // Empty here means unknown, not that no rule exists; "readable" is what tells the two apart.
    EXPECT_TRUE(fw.at("rules").empty());
}

}  // namespace cli_doctor_test
