// pelodrix-cli scan, run in a lab computer as a user would run it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"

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

TEST(CliScan, LastThreadInErrorGivesScanErrorAndExit1) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.83.1.1/24");
    net.spawn_sim(net.add_host(s0, {"10.83.1.10/24"}), {"--oversize", "300"});
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).back(), "Scan error.");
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
