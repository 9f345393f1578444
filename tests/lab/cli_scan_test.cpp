// pelodrix-cli scan, run in a lab computer as a user would run it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/proto.h"
#include "net/udp.h"

namespace cli_scan_test {

using lab::lines;

namespace {

// Two subnets with one simulated device on each, built anew for each test. The device names carry
// outer blanks, a tab, an escape character and a byte that is not UTF-8, so the tests can check
// trimming and escaping in each output format, while the second subnet shows whether results and
// probes stay with the right interface.
struct cli_scan_lab : ::testing::Test {
    lab::network net;
    int s0 = -1, s1 = -1;
    // Refers to a process that net hands out by reference; the fixture neither owns nor frees it.
    lab::process* gate = nullptr;  // on lan0, 10.82.1.10
    lab::process* pump = nullptr;  // on lan1, 10.82.2.10
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        s0 = net.add_subnet("10.82.1.1/24");
        s1 = net.add_subnet("10.82.2.1/24");
        gate = &net.spawn_sim(net.add_host(s0, {"10.82.1.10/24"}), {"--name", "  Gate\\x1b[31m controller \\t", "--type",
                                                                    "QV-200", "--mac", "02:00:00:00:00:10"});
        pump = &net.spawn_sim(net.add_host(s1, {"10.82.2.10/24"}),
                              {"--name", "Pump \\xff", "--type", "QV-100", "--mac", "02:00:00:00:00:20"});
    }
    // Puts the program and its command before the options. The arguments are taken by value, so a
    // table row passed in stays unchanged for later use.
    std::vector<std::string> scan(std::vector<std::string> args) const {
        args.insert(args.begin(), {lab::cli_path(), "scan"});
        return args;
    }
};

// The probes a simulator has logged so far.
std::size_t probes_heard(lab::process& sim) {
    // The log keeps growing while the simulator runs, so a caller that wants the probes of one
    // scan must count before and after it.
    std::size_t n = 0;
    for (const auto& line : sim.lines_so_far(300))
        if (line.find("\"event\":\"recv\"") != std::string::npos && line.find("\"kind\":\"probe\"") != std::string::npos)
            ++n;
    return n;
}

}  // namespace

TEST_F(cli_scan_lab, PrintsOneRowPerDeviceAndTheStatusOnStderr) {
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // `pelodrix-cli scan | wc -l` counts the heading and the devices alone.
    EXPECT_EQ(r.err, "Scan finished.\n");
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0].rfind("Name", 0), 0u);
    for (const char* heading : {"Type", "Local interface", "Device MAC", "Device IP"})
        EXPECT_NE(out[0].find(heading), std::string::npos) << heading;
    // The two device rows are joined because either may come first.
    const std::string all = out[1] + "\n" + out[2];
    // Trimmed, and the escape character shown, not sent to the terminal.
    EXPECT_NE(all.find("Gate\\x1B[31m controller  QV-200"), std::string::npos) << all;
    EXPECT_NE(all.find("Pump \\xFF"), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos);
    EXPECT_NE(all.find("10.82.1.1 "), std::string::npos);
    // MAC and address are searched as one string, which proves that they stand in the same row.
    EXPECT_NE(all.find("02:00:00:00:00:10  10.82.1.10"), std::string::npos) << all;
    EXPECT_NE(all.find("02:00:00:00:00:20  10.82.2.10"), std::string::npos) << all;
}

TEST_F(cli_scan_lab, JsonOnStdoutStatusOnStderr) {
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    // Indexed by MAC so that the checks do not depend on the order of the list.
    std::map<std::string, nlohmann::json> by_mac;
    for (const auto& d : list) by_mac[d.at("mac").get<std::string>()] = d;
    const auto& gate = by_mac.at("02:00:00:00:00:10");
    // After parsing, the name holds the real escape character, where the table shows the four
    // characters \x1B. The outer blanks are gone in both.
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
    // Adds a second subnet whose device is named "fine"; its listing proves that the working
    // thread ran on after the other had failed.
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
        // A socket stays in the network namespace where it was created, so the port remains taken
        // on the lab computer after this block ends.
        lab::network::enter computer(net.computer());
        holder = udp_open(lab::addr("10.83.1.1"), PROTO_PORT);
    }
    // Without the holder the scan would bind normally, and the test would be checking a scan that
    // succeeds.
    ASSERT_GE(holder, 0);
    std::vector<std::string> argv{lab::cli_path(), "scan", "--time", "2"};
    if (row.json) argv.push_back("--json");
    const auto r = net.run(net.computer(), argv);
    // Closed only after the scan has ended, and before the assertions, so that a failing one
    // cannot leave the socket open for later tests.
    udp_close(holder);
    EXPECT_EQ(r.status, 1);
    // The status, then why, on stderr whatever the format: the port, and who
    // holds it (this test program).
    const auto status_lines = lines(r.err);
    ASSERT_EQ(status_lines.size(), 2u) << r.err;
    EXPECT_EQ(status_lines[0], "Scan error.");
    // The expected text is built from EADDRINUSE and strerror, so it follows the platform's number
    // and wording. The pid is this process's own because the holder was opened here, which also
    // means the test program must be called lab_tests.
    EXPECT_EQ(status_lines[1], "Scan error on 10.83.1.1: Can not create socket, code: " + std::to_string(EADDRINUSE) +
                                   " (" + std::strerror(EADDRINUSE) + "): UDP port 17784 is held by lab_tests (pid " +
                                   std::to_string(::getpid()) + ")");
    EXPECT_EQ(r.out.find("Scan"), std::string::npos) << "stdout lists devices only: " << r.out;
    EXPECT_EQ(r.err.find("10.83.2.1"), std::string::npos) << "only the failed interface is named";
    if (row.second_interface) {
        EXPECT_NE(r.out.find("fine"), std::string::npos) << "lan1's device is listed";
    }
}

// The JSON row repeats the two-interface case because the status and its reason must stay on
// stderr there too, leaving the list on stdout.
INSTANTIATE_TEST_SUITE_P(Table, CliScanFailure,
                         ::testing::Values(failing_scan{"only_interface_fails", false, false},
                                           failing_scan{"first_of_two_fails_early", true, false},
                                           failing_scan{"first_of_two_fails_early_json", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// JSON is used because the name and type can then be compared in full as values, without column
// padding. With a single device on the subnet, the first entry must be this one.
TEST(CliScan, ADeviceWithTheLongestNameAndTypeIsListed) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.83.3.1/24");
    const std::string name(255, 'N'), type(255, 'T');
    net.spawn_sim(net.add_host(s0, {"10.83.3.10/24"}), {"--name", name, "--type", type});
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "2", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("name"), name);
    EXPECT_EQ(list[0].at("type"), type);
}

TEST(CliScan, NoUsableInterfaceCannotStart) {
    LAB_REQUIRE_ROOT();
    // A namespace of its own with nothing but loopback.
    const auto r = lab::run_here({"unshare", "--net", lab::cli_path(), "scan", "--time", "2"});
    // Exit status 1 stands for a scan that could not do its work; a command line that is refused
    // gives 2, as the usage table below expects.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{"Error starting device scan.",
                                                       "This computer has no IPv4 interface to scan."}));
    EXPECT_EQ(lines(r.out).size(), 1u) << "the table's heading alone: " << r.out;
}

// One command line that must be refused. The arguments are those after the program's name, so an
// empty list runs the program bare.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
};

class CliUsage : public ::testing::TestWithParam<usage_case> {};

// The time rows sit just outside the range: 1 is refused while the scans in this file run with 2,
// and 3601 is one second above an hour. Other rows pair options that are fine alone but contradict
// each other, such as --json beside --format, or --interval without --watch.
INSTANTIATE_TEST_SUITE_P(Table, CliUsage,
                         ::testing::Values(usage_case{"no_command", {}}, usage_case{"unknown_command", {"find"}},
                                           usage_case{"time_zero", {"scan", "--time", "0"}},
                                           usage_case{"time_not_a_number", {"scan", "--time", "soon"}},
                                           usage_case{"unknown_option", {"scan", "--fast"}},
                                           usage_case{"time_one", {"scan", "--time", "1"}},
                                           usage_case{"time_above_an_hour", {"scan", "--time", "3601"}},
                                           usage_case{"format_unknown", {"scan", "--format", "xml"}},
                                           usage_case{"json_beside_format", {"scan", "--json", "--format", "csv"}},
                                           usage_case{"interval_without_watch", {"scan", "--interval", "5"}},
                                           usage_case{"interval_negative", {"scan", "--watch", "--interval", "-1"}},
                                           usage_case{"watch_as_json", {"scan", "--watch", "--json"}},
                                           usage_case{"watch_as_csv", {"scan", "--watch", "--format", "csv"}},
                                           usage_case{"interface_unknown", {"scan", "--interface", "wlan9"}},
                                           usage_case{"interface_loopback", {"scan", "--interface", "lo"}},
                                           usage_case{"ip_not_an_address", {"scan", "--ip", "10.84.9"}},
                                           usage_case{"ip_limited_broadcast", {"scan", "--ip", "255.255.255.255"}},
                                           usage_case{"ip_any", {"scan", "--ip", "0.0.0.0"}},
                                           usage_case{"ip_beside_subnet_broadcast",
                                                      {"scan", "--ip", "10.84.9.10", "--subnet-broadcast"}},
                                           usage_case{"ip_beside_interface",
                                                      {"scan", "--ip", "10.84.9.10", "--interface", "lo"}},
                                           usage_case{"help_unknown_command", {"help", "find"}},
                                           usage_case{"help_two_commands", {"help", "scan", "reboot"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CliUsage, IsRefusedWithOneLineAndExit2) {
    LAB_REQUIRE_ROOT();
    // unshare gives the program a network namespace of its own with nothing but loopback. A
    // command line accepted by mistake therefore cannot probe the real network, and "lo" is sure
    // to exist for the rows that name it.
    std::vector<std::string> argv{"unshare", "--net", lab::cli_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = lab::run_here(argv);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Exactly one line: the reason for the refusal, not the whole help text.
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
}

// ---- conventions: version, help, streams ----

struct convention_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> out_has;  // each must be in stdout
};

// These commands need no network. Like the refused ones they run with loopback alone, which shows
// that help and version do not depend on an interface to scan.
class CliConvention : public ::testing::TestWithParam<convention_case> {};

// The "130" looked for in the scan help is the exit status that the Ctrl-C tests below expect, so
// the help must mention it.
INSTANTIATE_TEST_SUITE_P(
    Table, CliConvention,
    ::testing::Values(convention_case{"version", {"--version"}, {"pelodrix-cli 3.1\n"}},
                      convention_case{"help", {"help"}, {"Usage: pelodrix-cli", "scan", "upload", "help"}},
                      convention_case{"help_scan", {"help", "scan"}, {"pelodrix-cli scan", "--interface", "--watch"}},
                      convention_case{"help_upload", {"help", "upload"}, {"pelodrix-cli upload", "--blksize"}},
                      convention_case{"scan_help_flag", {"scan", "--help"}, {"--format", "130"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CliConvention, AnswersOnStdoutWithExit0) {
    LAB_REQUIRE_ROOT();
    std::vector<std::string> argv{"unshare", "--net", lab::cli_path()};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = lab::run_here(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const auto& text : GetParam().out_has) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    // The search above would accept extra text around the version. This row demands that the line
    // be the whole output, so that a script can read it.
    if (GetParam().args == std::vector<std::string>{"--version"}) {
        EXPECT_EQ(r.out, "pelodrix-cli 3.1\n");
    }
}

// ---- formats and interfaces ----

struct format_case {
    const char* name;
    std::vector<std::string> args;
    // Returns nothing because the ASSERT macros need a void function. A failed one leaves only
    // this check, and the loop goes on to the next format.
    std::function<void(const std::string& out)> check;
};

// Parses each line as a document of its own, so a line that is not JSON makes it throw. A repeated
// MAC replaces the earlier entry. The map is sorted by MAC, which the interface test relies on.
std::map<std::string, nlohmann::json> ndjson_by_mac(const std::string& out) {
    std::map<std::string, nlohmann::json> by_mac;
    for (const auto& l : lines(out)) {
        const auto d = nlohmann::json::parse(l);
        by_mac[d.at("mac").get<std::string>()] = d;
    }
    return by_mac;
}

// These rows run one after another against the same lab, so they must not change it. The arguments
// leave out the program and "scan", which the fixture's scan() puts in front.
const format_case format_cases[] = {
    {"table_wide",
     {"--wide"},
     [](const std::string& out) {
         const auto l = lines(out);
         ASSERT_EQ(l.size(), 3u) << out;
         EXPECT_NE(l[0].find("Local interface  Interface name  Device MAC"), std::string::npos) << l[0];
         const std::string rows = l[1] + "\n" + l[2];
         EXPECT_NE(rows.find("10.82.1.1        lan0            02:00:00:00:00:10"), std::string::npos) << rows;
         EXPECT_NE(rows.find("10.82.2.1        lan1            02:00:00:00:00:20"), std::string::npos) << rows;
     }},
    {"format_json_is_json",
     {"--format", "json"},
     [](const std::string& out) {
         const auto list = nlohmann::json::parse(out);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_FALSE(list[0].contains("ifname")) << "--json keeps its keys";
     }},
    {"ndjson",
     {"--format", "ndjson"},
     [](const std::string& out) {
         const auto by_mac = ndjson_by_mac(out);
         ASSERT_EQ(by_mac.size(), 2u) << out;
         const auto& gate = by_mac.at("02:00:00:00:00:10");
         // The whole object is compared, so an additional key fails as surely as a missing one.
         EXPECT_EQ(gate, (nlohmann::json{{"name", "Gate\x1b[31m controller"},
                                         {"type", "QV-200"},
                                         {"interface", "10.82.1.1"},
                                         {"mac", "02:00:00:00:00:10"},
                                         {"ip", "10.82.1.10"},
                                         {"ifname", "lan0"}}));
         EXPECT_EQ(by_mac.at("02:00:00:00:00:20").at("ifname"), "lan1");
         EXPECT_EQ(out.find('\x1b'), std::string::npos) << "written escaped";
     }},
    {"csv",
     {"--format", "csv"},
     [](const std::string& out) {
         const auto l = lines(out);
         ASSERT_EQ(l.size(), 3u) << out;
         // CSV lines end in CR LF. lines() splits at the line feed, which leaves the carriage
         // return at the end of the text compared here.
         EXPECT_EQ(l[0], "\"Name\",\"Type\",\"Local interface\",\"Device MAC\",\"Device IP\"\r");
         // A set, because the two devices may be listed in either order.
         std::set<std::string> rows{l[1], l[2]};
         // As the window exports: a character that steers text or a byte
         // that is not UTF-8 becomes U+FFFD.
         EXPECT_EQ(rows.count("\"Gate\xEF\xBF\xBD[31m controller\",\"QV-200\",\"10.82.1.1\",\"02:00:00:00:00:10\","
                              "\"10.82.1.10\"\r"),
                   1u)
             << out;
         EXPECT_EQ(rows.count("\"Pump \xEF\xBF\xBD\",\"QV-100\",\"10.82.2.1\",\"02:00:00:00:00:20\",\"10.82.2.10\"\r"),
                   1u)
             << out;
     }},
    {"csv_wide",
     {"--format", "csv", "--wide"},
     [](const std::string& out) {
         const auto l = lines(out);
         ASSERT_EQ(l.size(), 3u) << out;
         EXPECT_EQ(l[0], "\"Name\",\"Type\",\"Local interface\",\"Interface name\",\"Device MAC\",\"Device IP\"\r");
         // The three neighbouring cells are searched as one string, which ties lan1 to its address
         // and fixes the place of the added column.
         EXPECT_NE(out.find("\"10.82.2.1\",\"lan1\",\"02:00:00:00:00:20\""), std::string::npos) << out;
     }},
    {"shortest_time_finds_both",
     {"--time", "2", "--json"},
     [](const std::string& out) { EXPECT_EQ(nlohmann::json::parse(out).size(), 2u) << out; }},
};

TEST_F(cli_scan_lab, EachFormatListsTheDevicesOnStdoutAndTheStatusOnStderr) {
    for (const auto& row : format_cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        // Keeps the run short unless the row sets its own time, as shortest_time_finds_both does.
        // The search looks at the row's own arguments, so --time is not passed twice.
        if (std::find(args.begin(), args.end(), "--time") == args.end()) args.insert(args.end(), {"--time", "2"});
        const auto r = net.run(net.computer(), scan(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Scan finished.\n");
        row.check(r.out);
    }
}

struct interface_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> macs;  // listed
    // Whether the device on lan0 and the one on lan1 must hear a probe. The list alone would not
    // show that an interface was probed and its answers thrown away.
    bool gate_probed, pump_probed;
};

// The secondary address belongs to lan1, so naming it must scan lan1 and find its device. The last
// row repeats the option and mixes a name with an address.
const interface_case interface_cases[] = {
    {"by_name", {"--interface", "lan1"}, {"02:00:00:00:00:20"}, false, true},
    {"by_address", {"--interface", "10.82.1.1"}, {"02:00:00:00:00:10"}, true, false},
    {"by_secondary_address_scans_the_primary", {"--interface", "10.82.2.200"}, {"02:00:00:00:00:20"}, false, true},
    {"both_repeated", {"--interface", "lan0", "--interface", "10.82.2.1"}, {"02:00:00:00:00:10", "02:00:00:00:00:20"},
     true, true},
};

TEST_F(cli_scan_lab, InterfaceScansOnlyThoseInterfacesAndTheOthersHearNoProbe) {
    net.add_computer_address(s1, "10.82.2.200/24");
    for (const auto& row : interface_cases) {
        SCOPED_TRACE(row.name);
        // The simulators live through all rows, so the totals say nothing about one scan. After
        // by_name, for instance, the pump has already heard probes, and by_address must show that
        // its count did not grow.
        const std::size_t gate_before = probes_heard(*gate), pump_before = probes_heard(*pump);
        std::vector<std::string> args{"--time", "2", "--format", "ndjson"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto r = net.run(net.computer(), scan(args));
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> macs;
        // The map yields its keys in ascending order, so the MACs in a table row must be written
        // in that order too.
        for (const auto& [mac, d] : ndjson_by_mac(r.out)) macs.push_back(mac);
        EXPECT_EQ(macs, row.macs) << r.out;
        EXPECT_EQ(probes_heard(*gate) > gate_before, row.gate_probed) << "lan0's device";
        EXPECT_EQ(probes_heard(*pump) > pump_before, row.pump_probed) << "lan1's device";
    }
}

TEST_F(cli_scan_lab, AnUnknownInterfaceIsAUsageErrorListingTheInterfacesThereAre) {
    // The message must name the interfaces that exist, each with its address, since either form is
    // accepted by --interface.
    const auto r = net.run(net.computer(), scan({"--interface", "eth7"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "pelodrix-cli: --interface: 'eth7' is no interface with an IPv4 address to scan; there are: "
              "lan0 (10.82.1.1), lan1 (10.82.2.1) (see --help)\n");
    // No scan ran before this one in the lab, so the plain totals must be zero; no count from
    // before is needed.
    EXPECT_EQ(probes_heard(*gate) + probes_heard(*pump), 0u) << "nothing was sent";
}

// ---- Ctrl-C and devices while the scan runs ----

using namespace std::chrono_literals;

// Waits until the child has exited (at most `limit`), then reaps it.
int exit_status_within(lab::process& p, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system's time is set meanwhile.
    const auto t0 = std::chrono::steady_clock::now();
    while (p.running() && std::chrono::steady_clock::now() - t0 < limit) std::this_thread::sleep_for(20ms);
    // An EXPECT, because ASSERT cannot be used in a function that returns a value. The process is
    // stopped in either case, so an overdue child does not outlive the test.
    EXPECT_FALSE(p.running()) << "still running " << limit.count() << " ms after the signal";
    return p.stop();
}

struct interrupt_case {
    const char* name;
    std::vector<std::string> args;
    // Counts the devices in what was printed. For table and csv that is the lines less the
    // heading; with no output at all the unsigned subtraction wraps to a huge number, which fails
    // the comparison with 2.
    std::function<std::size_t(const std::string& out)> devices_listed;
};

// ndjson is missing here because it prints during the scan and would break the check that nothing
// has been printed yet; it has a test of its own below.
const interrupt_case interrupt_cases[] = {
    {"table", {}, [](const std::string& out) { return lines(out).size() - 1; }},
    {"json", {"--json"}, [](const std::string& out) { return nlohmann::json::parse(out).size(); }},
    {"csv", {"--format", "csv"}, [](const std::string& out) { return lines(out).size() - 1; }},
};

TEST_F(cli_scan_lab, CtrlCPrintsTheDevicesHeardSoFarAndExits130) {
    for (const auto& row : interrupt_cases) {
        SCOPED_TRACE(row.name);
        // Far longer than the wait before the signal, so the scan cannot finish by itself and hide
        // a Ctrl-C that does nothing.
        std::vector<std::string> args{"--time", "60"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        lab::process& cli = net.spawn(net.computer(), scan(args));
        // Both devices answer the probe of the first second.
        std::this_thread::sleep_for(3500ms);
        // Checked before the signal: if the program had already ended, the exit status would say
        // nothing about how it handles Ctrl-C.
        ASSERT_TRUE(cli.running()) << cli.err_so_far();
        EXPECT_TRUE(cli.lines_so_far(0).empty()) << "this format prints at the end";
        ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
        // 130 is the shell's convention for a program ended by SIGINT, 128 + 2. The limit of 3 s
        // shows that the scan stops early instead of using up its 60 s.
        EXPECT_EQ(exit_status_within(cli, 3000ms), 130);
        // The lines come without their line feeds; these are put back because the JSON document
        // may span several lines and must be parsed as one text.
        std::string out;
        for (const auto& l : cli.lines_so_far()) out += l + "\n";
        EXPECT_EQ(row.devices_listed(out), 2u) << out;
        EXPECT_EQ(cli.err_so_far(), "Scan interrupted.\n");
    }
}

TEST_F(cli_scan_lab, NdjsonLinesArriveWhileTheScanRuns) {
    lab::process& cli = net.spawn(net.computer(), scan({"--time", "60", "--format", "ndjson"}));
    std::set<std::string> macs;
    for (int i = 0; i < 2; ++i) {
        // Waiting 5 s at most for a scan of 60 s is the proof that lines are written as devices
        // answer, not held in a buffer until the end.
        const std::string line = cli.read_line(5000);
        ASSERT_FALSE(line.empty()) << "no device line within 5 s; stderr: " << cli.err_so_far();
        const auto d = nlohmann::json::parse(line);
        EXPECT_TRUE(d.contains("ifname")) << line;
        macs.insert(d.at("mac").get<std::string>());
    }
    EXPECT_TRUE(cli.running()) << "the scan of 60 s is still under way";
    EXPECT_EQ(macs, (std::set<std::string>{"02:00:00:00:00:10", "02:00:00:00:00:20"}));
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    EXPECT_EQ(exit_status_within(cli, 3000ms), 130);
    // The count includes the two lines already taken by read_line, so 2 means that the interrupt
    // added none.
    EXPECT_EQ(cli.lines_so_far().size(), 2u) << "each device once, nothing more at the end";
}

TEST(CliScan, CsvCellsThatASpreadsheetWouldRunAreGuarded) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.83.4.1/24");
    // Both cells begin with a character that a spreadsheet takes as the start of a formula, = and
    // -.
    net.spawn_sim(net.add_host(s0, {"10.83.4.10/24"}), {"--name", "=HYPERLINK(\"x\")", "--type", "-2+3"});
    const auto r = net.run(net.computer(), {lab::cli_path(), "scan", "--time", "2", "--format", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines(r.out);
    ASSERT_EQ(l.size(), 2u) << r.out;
    // Two rules meet here: an apostrophe goes before the cell so that it is read as text, and
    // quotes inside are doubled. So =HYPERLINK("x") becomes "'=HYPERLINK(""x"")" in the file.
    EXPECT_EQ(l[1].rfind("\"'=HYPERLINK(\"\"x\"\")\",\"'-2+3\",\"10.83.4.1\",", 0), 0u) << l[1];
}

// ---- --watch ----

struct watch_case {
    const char* name;
    std::vector<std::string> args;
    // The event, MAC, IP and previous IP of one line ("" when none).
    std::function<std::array<std::string, 4>(const std::string& line)> parse;
};

// Splits at tabs and keeps empty fields, so "a", two tabs and "b" give three. A line without
// exactly nine fields gives four empty strings, so that the caller's comparison fails instead of
// an index running past the end.
std::array<std::string, 4> tab_fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        f.push_back(line.substr(from, tab - from));
    // The last field has no tab after it, so the loop leaves it for this line.
    f.push_back(line.substr(from));
    EXPECT_EQ(f.size(), 9u) << line;
    if (f.size() != 9u) return {};
    // The form YYYY-MM-DDTHH:MM:SSZ has 20 characters: 10 for the date, 8 for the time, and the T
    // and the Z.
    EXPECT_EQ(f[0].size(), 20u) << "an ISO 8601 UTC time: " << f[0];
    // A dash stands for no previous address. It is turned into an empty string to match
    // json_fields, so that one set of expectations serves both formats.
    return {f[1], f[2], f[3], f[4] == "-" ? "" : f[4]};
}

// Gives the same four values as tab_fields. A missing event, mac or ip makes at() throw, while
// old_ip may be absent and then counts as empty.
std::array<std::string, 4> json_fields(const std::string& line) {
    const auto e = nlohmann::json::parse(line);
    EXPECT_TRUE(e.contains("time") && e.contains("ifname") && e.contains("name")) << line;
    return {e.at("event").get<std::string>(), e.at("mac").get<std::string>(), e.at("ip").get<std::string>(),
            e.contains("old_ip") ? e.at("old_ip").get<std::string>() : ""};
}

class CliWatch : public ::testing::TestWithParam<watch_case> {};

INSTANTIATE_TEST_SUITE_P(Table, CliWatch,
                         ::testing::Values(watch_case{"lines", {}, tab_fields},
                                           watch_case{"ndjson", {"--format", "ndjson"}, json_fields}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CliWatch, ReportsADeviceThatLeavesAndOneThatMoves) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.84.1.1/24");
    const std::string stays_ns = net.add_host(s0, {"10.84.1.10/24"});
    const std::string leaves_ns = net.add_host(s0, {"10.84.1.11/24"});
    // Created before the watch starts but left without a simulator, so nothing answers from this
    // address until the move.
    const std::string moved_to_ns = net.add_host(s0, {"10.84.1.12/24"});
    lab::process& stays = net.spawn_sim(stays_ns, {"--mac", "02:00:00:00:04:10"});
    lab::process& leaves = net.spawn_sim(leaves_ns, {"--mac", "02:00:00:00:04:11"});

    std::vector<std::string> argv{lab::cli_path(), "scan", "--watch", "--time", "2"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    lab::process& cli = net.spawn(net.computer(), argv);
    // Keyed by MAC, because either device may be reported first.
    std::map<std::string, std::array<std::string, 4>> first;
    for (int i = 0; i < 2; ++i) {
        const std::string line = cli.read_line(6000);
        ASSERT_FALSE(line.empty()) << cli.err_so_far();
        const auto f = GetParam().parse(line);
        first[f[1]] = f;
    }
    // A MAC that was not reported gives four empty strings here, so the check fails with a
    // readable difference instead of an exception.
    EXPECT_EQ(first["02:00:00:00:04:10"], (std::array<std::string, 4>{"appeared", "02:00:00:00:04:10", "10.84.1.10", ""}));
    EXPECT_EQ(first["02:00:00:00:04:11"], (std::array<std::string, 4>{"appeared", "02:00:00:00:04:11", "10.84.1.11", ""}));

    // One device leaves; the other comes back at another address.
    leaves.stop();
    // Must come before the next simulator starts. Otherwise two devices with the same MAC would
    // answer from different addresses, and it would be no plain move.
    stays.stop();
    net.spawn_sim(moved_to_ns, {"--mac", "02:00:00:00:04:10"});
    // Keyed by event this time: one "moved" and one "disappeared" are expected, in either order.
    // Two events of the same kind would leave the other entry empty and fail below.
    std::map<std::string, std::array<std::string, 4>> later;
    for (int i = 0; i < 2; ++i) {
        // Gone after two scans (of 2 s) in a row without it.
        const std::string line = cli.read_line(12000);
        ASSERT_FALSE(line.empty()) << cli.err_so_far();
        const auto f = GetParam().parse(line);
        later[f[0]] = f;
    }
    // The device that moved is known by its MAC: the new address comes first, then the one it had
    // before. It must not appear as one device gone and another found.
    EXPECT_EQ(later["moved"], (std::array<std::string, 4>{"moved", "02:00:00:00:04:10", "10.84.1.12", "10.84.1.10"}));
    EXPECT_EQ(later["disappeared"],
              (std::array<std::string, 4>{"disappeared", "02:00:00:00:04:11", "10.84.1.11", ""}));
    EXPECT_TRUE(cli.running());
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    EXPECT_EQ(exit_status_within(cli, 4000ms), 130);
    // Two devices that appeared, one that moved and one that disappeared make four lines; a fifth
    // would be an event reported twice or made up.
    EXPECT_EQ(cli.lines_so_far().size(), 4u) << "nothing else happened";
    EXPECT_EQ(cli.err_so_far(), "") << "scans that went well say nothing";
}

// A scan of the watch that fails on one interface says why on stderr, the
// other interface's devices are still reported, and no scan follows sooner
// than a scan's time.
TEST(CliWatchFailure, AFailedScanSaysWhyAndWatchingGoesOn) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    // This subnet has no device. Its address is there to be held below, so that scanning it fails
    // while the other subnet works.
    net.add_subnet("10.84.2.1/24");
    const int s1 = net.add_subnet("10.84.3.1/24");
    net.spawn_sim(net.add_host(s1, {"10.84.3.10/24"}), {"--mac", "02:00:00:00:04:30"});
    int holder = -1;
    {
        lab::network::enter computer(net.computer());
        holder = udp_open(lab::addr("10.84.2.1"), PROTO_PORT);
    }
    ASSERT_GE(holder, 0);
    lab::process& cli = net.spawn(net.computer(), {lab::cli_path(), "scan", "--watch", "--time", "2"});
    const std::string line = cli.read_line(6000);
    // The event must come from the working subnet although the same scan failed on the other one.
    EXPECT_EQ(tab_fields(line)[1], "02:00:00:00:04:30") << line;
    std::this_thread::sleep_for(4500ms);
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    EXPECT_EQ(exit_status_within(cli, 4000ms), 130);
    // Held until the program has exited, so that each scan of the watch meets the taken port.
    udp_close(holder);
    // Had a partly failed scan been treated as one that found nothing, the device would have been
    // reported gone and perhaps found again, giving more lines.
    EXPECT_EQ(cli.lines_so_far().size(), 1u) << "the device was never counted gone";
    const auto err = lines(cli.err_so_far());
    // About 5.5 s of scans of 2 s: two or three, each with its reason.
    ASSERT_GE(err.size(), 4u) << cli.err_so_far();
    // Each failed scan writes two lines, so two scans give 4 and three give 6. More would mean
    // that a failure starts the next scan too soon.
    EXPECT_LE(err.size(), 6u) << cli.err_so_far();
    // Walks over the pairs of status and reason. The condition i + 1 < size keeps the second index
    // in range if the count is odd.
    for (std::size_t i = 0; i + 1 < err.size(); i += 2) {
        EXPECT_EQ(err[i], "Scan error.");
        EXPECT_EQ(err[i + 1].rfind("Scan error on 10.84.2.1: Can not create socket", 0), 0u) << err[i + 1];
    }
}

namespace {

struct macless_format_case {
    const char* name;
    std::vector<std::string> args;
};

// Lets GoogleTest print a row by its name in its messages. It must stay in the same namespace as
// the type, because that is where the library's call finds it.
void PrintTo(const macless_format_case& c, std::ostream* os) { *os << c.name; }

class CliScanWithoutMac : public ::testing::TestWithParam<macless_format_case> {};

}  // namespace

// Each output format gets the same three devices, since a list may be merged by MAC in one format
// and not in another.
INSTANTIATE_TEST_SUITE_P(Table, CliScanWithoutMac,
                         ::testing::Values(macless_format_case{"table", {}}, macless_format_case{"table_wide", {"--wide"}},
                                           macless_format_case{"json", {"--format", "json"}},
                                           macless_format_case{"ndjson", {"--format", "ndjson"}},
                                           macless_format_case{"csv", {"--format", "csv"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Devices that answer without a MAC (all zero) are told apart by their
// addresses: none hides another.
TEST_P(CliScanWithoutMac, ListsEveryDevice) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.83.1.1/24");
    const char* const ips[] = {"10.83.1.31", "10.83.1.32", "10.83.1.33"};
    // The address also serves as the device's name, so a complete listing holds it twice.
    for (const char* ip : ips)
        net.spawn_sim(net.add_host(s0, {std::string(ip) + "/24"}), {"--mac", "00:00:00:00:00:00", "--name", ip});
    std::vector<std::string> argv{lab::cli_path(), "scan", "--time", "2"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = net.run(net.computer(), argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    for (const char* ip : ips) {
        // Each device's address stands in its name and its address cells.
        std::size_t n = 0;
        for (std::size_t at = r.out.find(ip); at != std::string::npos; at = r.out.find(ip, at + 1)) ++n;
        EXPECT_EQ(n, 2u) << ip << " in:\n" << r.out;
    }
    // The zero MAC is still printed as it was received, not left blank.
    EXPECT_NE(r.out.find("00:00:00:00:00:00"), std::string::npos) << r.out;
}

}  // namespace cli_scan_test
