// The opt-in probes of pelodrix-cli scan, where a limited broadcast does not
// reach: --subnet-broadcast for a network that drops 255.255.255.255, and
// --ip for one device behind a router.
//
//   computer 10.84.1.1/24 lan0 --+-- 10.84.1.10 "Quiet gate": drops 255.255.255.255 on arrival
//                                +-- 10.84.1.20 "Plain valve"
//                                +-- 10.84.1.254 router 10.84.9.254 --- 10.84.9.10 "Far pump"
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lab.h"

namespace scan_probes_test {

namespace {

constexpr const char* QUIET = "02:00:00:00:84:10";
constexpr const char* PLAIN = "02:00:00:00:84:20";
constexpr const char* FAR = "02:00:00:00:84:90";

struct probes_case {
    const char* name;
    std::vector<std::string> args;   // after "scan --time 2 --json"
    std::set<std::string> found;     // MACs
    std::string far_interface;       // the interface column of the far device, when it is found
};

class scan_probes_lab : public ::testing::TestWithParam<probes_case> {
protected:
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        const int lan = net.add_subnet("10.84.1.1/24");
        const int far = net.add_segment();

        const std::string quiet = net.add_host(lan, {"10.84.1.10/24"});
        must(quiet, {"iptables", "-A", "INPUT", "-d", "255.255.255.255", "-j", "DROP"});
        net.spawn_sim(quiet, {"--name", "Quiet gate", "--mac", QUIET});
        net.spawn_sim(net.add_host(lan, {"10.84.1.20/24"}), {"--name", "Plain valve", "--mac", PLAIN});

        const std::string router = net.add_host(lan, {"10.84.1.254/24"});
        net.add_host_port(router, far, {"10.84.9.254/24"});
        must(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"});
        const std::string pump = net.add_host(far, {"10.84.9.10/24"});
        must(pump, {"ip", "route", "add", "default", "via", "10.84.9.254"});
        must(net.computer(), {"ip", "route", "add", "10.84.9.0/24", "via", "10.84.1.254"});
        net.spawn_sim(pump, {"--name", "Far pump", "--mac", FAR});
    }

    void must(const std::string& ns, const std::vector<std::string>& argv) {
        const lab::result r = net.run(ns, argv);
        ASSERT_EQ(r.status, 0) << argv.front() << ": " << r.err;
    }

    lab::network net;
};

}  // namespace

TEST_P(scan_probes_lab, FindsWhatItsProbesReach) {
    const auto& c = GetParam();
    std::vector<std::string> argv{lab::cli_path(), "scan", "--time", "2", "--json"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const lab::result r = net.run(net.computer(), argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    const auto list = nlohmann::json::parse(r.out);
    std::set<std::string> macs;
    for (const auto& d : list) {
        macs.insert(d.at("mac").get<std::string>());
        if (d.at("mac") == FAR) {
            EXPECT_EQ(d.at("interface"), c.far_interface);
        }
    }
    EXPECT_EQ(macs, c.found) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, scan_probes_lab,
    ::testing::Values(
        // The default scan stays as it is: neither the quiet gate nor the
        // device across the router hears it.
        probes_case{"default_reaches_only_who_takes_limited_broadcasts", {}, {PLAIN}, ""},
        probes_case{"subnet_broadcast_reaches_a_device_that_drops_limited_ones", {"--subnet-broadcast"},
                    {QUIET, PLAIN}, ""},
        // The router forwards unicast only: the far pump answers to the
        // address of the interface the route leaves from.
        probes_case{"ip_reaches_one_device_behind_a_router", {"--ip", "10.84.9.10"}, {FAR}, "10.84.1.1"},
        probes_case{"ip_on_the_subnet_reaches_that_device_alone", {"--ip", "10.84.1.10"}, {QUIET}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct unreachable_lab : ::testing::Test {
    lab::network net;
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net.add_subnet("10.85.1.1/24");
        // No default route: an address off every subnet has no way out.
        ASSERT_EQ(net.run(net.computer(), {"ip", "route", "del", "default"}).status, 0);
    }
};

}  // namespace

TEST_F(unreachable_lab, AnIpWithNoRouteIsAStartErrorThatSaysSo) {
    const lab::result r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "2", "--ip", "192.0.2.7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error starting device scan.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can not find a route to the device, code: 101 (Network is unreachable)"), std::string::npos)
        << r.err;
}

}  // namespace scan_probes_test
