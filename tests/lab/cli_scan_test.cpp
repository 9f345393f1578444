// pelodrix-cli scan, run in a lab computer as a user would run it.
#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/proto.h"
#include "net/udp.h"

using lab::lines;

namespace {

struct cli_scan_lab : ::testing::Test {
    lab::network net;
    int s0 = -1, s1 = -1;
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        s0 = net.add_subnet("10.82.1.1/24");
        s1 = net.add_subnet("10.82.2.1/24");
        net.spawn_sim(net.add_host(s0, {"10.82.1.10/24"}),
                      {"--name", "  Gate\\x1b[31m controller \\t", "--type", "QV-200", "--mac", "02:00:00:00:00:10"});
        net.spawn_sim(net.add_host(s1, {"10.82.2.10/24"}),
                      {"--name", "Pump \\xff", "--type", "QV-100", "--mac", "02:00:00:00:00:20"});
    }
};

}  // namespace

TEST_F(cli_scan_lab, PrintsOneRowPerDeviceThenTheStatus) {
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].rfind("Name", 0), 0u);
    for (const char* heading : {"Type", "Local interface", "Device MAC", "Device IP"})
        EXPECT_NE(out[0].find(heading), std::string::npos) << heading;
    const std::string all = out[1] + "\n" + out[2];
    // Trimmed, and the escape character shown, not sent to the terminal.
    EXPECT_NE(all.find("Gate\\x1B[31m controller  QV-200"), std::string::npos) << all;
    EXPECT_NE(all.find("Pump \\xFF"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_NE(all.find("10.82.1.1 "), std::string::npos);
    EXPECT_NE(all.find("02:00:00:00:00:10  10.82.1.10"), std::string::npos) << all;
    EXPECT_NE(all.find("02:00:00:00:00:20  10.82.2.10"), std::string::npos) << all;
    EXPECT_EQ(out[3], "Scan finished.");
}

TEST_F(cli_scan_lab, JsonOnStdoutStatusOnStderr) {
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    std::map<std::string, nlohmann::json> by_mac;
    for (const auto& d : list) by_mac[d.at("mac").get<std::string>()] = d;
    const auto& gate = by_mac.at("02:00:00:00:00:10");
    EXPECT_EQ(gate.at("name"), "Gate\x1b[31m controller");
    EXPECT_EQ(gate.at("type"), "QV-200");
    EXPECT_EQ(gate.at("interface"), "10.82.1.1");
    EXPECT_EQ(gate.at("ip"), "10.82.1.10");
    EXPECT_EQ(by_mac.at("02:00:00:00:00:20").at("name"), "Pump \xEF\xBF\xBD") << "a byte that is not UTF-8 becomes U+FFFD";
}

// A thread that fails makes the scan an error whichever thread ends last, and
// the reason names the interface. lan0's thread cannot bind (another socket
// holds its address and port) and ends at once; lan1's runs its course.
struct failing_scan {
    const char* name;
    bool second_interface;
    bool json;
};

class CliScanFailure : public ::testing::TestWithParam<failing_scan> {};

TEST_P(CliScanFailure, AnyThreadInErrorGivesScanErrorWithItsInterfaceAndExit1) {
    LAB_REQUIRE_ROOT();
    const auto& row = GetParam();
    lab::network net;
    const int s0 = net.add_subnet("10.83.1.1/24");
    if (row.second_interface) {
        const int s1 = net.add_subnet("10.83.2.1/24");
        net.spawn_sim(net.add_host(s1, {"10.83.2.10/24"}), {"--name", "fine"});
    }
    net.spawn_sim(net.add_host(s0, {"10.83.1.10/24"}), {});
    int holder = -1;
    {
        lab::network::enter computer(net.computer());
        holder = udp_open(lab::addr("10.83.1.1"), PROTO_PORT);
    }
    ASSERT_GE(holder, 0);
    std::vector<std::string> argv{lab::cli_path(), "scan", "--time", "2"};
    if (row.json) argv.push_back("--json");
    const auto r = net.run(net.computer(), argv);
    udp_close(holder);
    EXPECT_EQ(r.status, 1);
    const auto status_lines = lines(row.json ? r.err : r.out);
    ASSERT_FALSE(status_lines.empty());
    EXPECT_EQ(status_lines.back(), "Scan error.");
    EXPECT_NE(r.err.find("Scan error on 10.83.1.1: Can not create socket, code: " + std::to_string(EADDRINUSE)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("10.83.2.1"), std::string::npos) << "only the failed interface is named";
    if (row.second_interface) {
        EXPECT_NE(r.out.find("fine"), std::string::npos) << "lan1's device is listed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CliScanFailure,
                         ::testing::Values(failing_scan{"only_interface_fails", false, false},
                                           failing_scan{"first_of_two_fails_early", true, false},
                                           failing_scan{"first_of_two_fails_early_json", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliScan, ADeviceWithTheLongestNameAndTypeIsListed) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.83.3.1/24");
    const std::string name(255, 'N'), type(255, 'T');
    net.spawn_sim(net.add_host(s0, {"10.83.3.10/24"}), {"--name", name, "--type", type});
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "3", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), name);
    EXPECT_EQ(list[0].at("type"), type);
}

TEST(CliScan, NoUsableInterfaceCannotStart) {
    LAB_REQUIRE_ROOT();
    // A namespace of its own with nothing but loopback.
    const auto r = lab::run_here({"unshare", "--net", lab::cli_path(), "scan", "--time", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).back(), "Error starting device scan.");
}

struct usage_case {
    const char* name;
    std::vector<std::string> args;
};

class CliUsage : public ::testing::TestWithParam<usage_case> {};

INSTANTIATE_TEST_SUITE_P(Table, CliUsage,
                         ::testing::Values(usage_case{"no_command", {}}, usage_case{"unknown_command", {"find"}},
                                           usage_case{"time_zero", {"scan", "--time", "0"}},
                                           usage_case{"time_not_a_number", {"scan", "--time", "soon"}},
                                           usage_case{"unknown_option", {"scan", "--fast"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CliUsage, IsRefusedWithOneLineAndExit2) {
    LAB_REQUIRE_ROOT();
    std::vector<std::string> argv{"unshare", "--net", lab::cli_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = lab::run_here(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}
