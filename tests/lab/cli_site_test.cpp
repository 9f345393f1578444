// pelodrix-cli scan remembering each site between runs, and scan --diff, in
// a lab where devices leave, arrive, move and are renamed between scans.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lab.h"
#include "lab_text.h"

namespace cli_site_test {

namespace fs = std::filesystem;
using lab::lines;

namespace {

// Runs the real command-line program inside a lab of two subnets with simulated devices and
// compares what successive scans report. The fixture starts three simulators and gives the program
// an empty data folder; the tests then stop, add or restart simulators between calls to scan(),
// and changes_of() turns the text output into a set to compare. The order of scans matters,
// because what one scan stores in that folder decides what the next --diff prints. A second,
// parameterized suite needs no lab and checks which option combinations are refused.
constexpr const char* GATE = "02:00:00:00:00:10";
constexpr const char* PUMP = "02:00:00:00:00:20";
constexpr const char* SILO = "02:00:00:00:00:30";
constexpr const char* VALVE = "02:00:00:00:00:40";

// One --diff line in text: event, MAC, IP, previous IP, interface name, name.
using change = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

// Splits at tabs and keeps empty fields in the middle, but not one after a final tab: "a\t\tb"
// gives three fields, "a\t" gives one.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, '\t');) f.push_back(x);
    return f;
}

// Reduces the output to what a test can predict. A multiset ignores the order of the lines, yet a
// device reported twice still makes the comparison fail.
std::multiset<change> changes_of(const std::string& out) {
    std::multiset<change> c;
    for (const auto& line : lines(out)) {
        const auto f = fields(line);
        // time, event, MAC, IP, previous IP, interface address, interface name, name, type
        EXPECT_EQ(f.size(), 9u) << line;
        // EXPECT_EQ does not end the function, so a line with too few fields has to be skipped
        // before it is indexed.
        if (f.size() != 9) continue;
        EXPECT_EQ(f[0].size(), 20u) << line;  // 2026-01-31T12:00:00Z
        // The time (f[0]), the interface address (f[5]) and the type (f[8]) stay out of the
        // comparison.
        c.insert({f[1], f[2], f[3], f[4], f[6], f[7]});
    }
    return c;
}

// The simulators are started through net and the fixture never deletes them; its pointers serve
// only to stop a device in the middle of a test.
struct cli_site_lab : ::testing::Test {
    lab::network net;
    int s0 = -1, s1 = -1;
    lab::process* pump = nullptr;
    lab::process* silo = nullptr;
    lab::process* gate = nullptr;
    fs::path data;

    void SetUp() override {
        // Comes first: when the lab cannot be built, SetUp ends here and GoogleTest skips the test
        // body but still calls TearDown, with data empty.
        LAB_REQUIRE_ROOT();
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char dir[] = "/tmp/pelodrix-site-lab-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        data = dir;
        // The order fixes the interface names the tests expect: the first subnet is lan0 on the
        // computer, the second lan1.
        s0 = net.add_subnet("10.83.1.1/24");
        s1 = net.add_subnet("10.83.2.1/24");
        gate = &sim(s0, "10.83.1.10", GATE, "Gate");
        pump = &sim(s0, "10.83.1.11", PUMP, "Pump");
        silo = &sim(s1, "10.83.2.10", SILO, "Silo");
    }
    void TearDown() override {
        if (!data.empty()) fs::remove_all(data);
    }
    // Each call adds a new host, even for a MAC used before. A test stops a device and calls this
    // with the same MAC to have it come back at another address or under another name.
    lab::process& sim(int subnet, const std::string& ip, const char* mac, const char* name) {
        return net.spawn_sim(net.add_host(subnet, {ip + "/24"}), {"--name", name, "--type", "QV-100", "--mac", mac});
    }
    // pelodrix-cli scan with the lab's own data folder.
    lab::result scan(std::vector<std::string> args) {
        // Goes in front of the test's own arguments, so those follow "scan --time 2". The variable
        // is set through env for the child alone and leaves the test process unchanged.
        args.insert(args.begin(), {"env", "XDG_DATA_HOME=" + data.string(), lab::cli_path(), "scan", "--time", "2"});
        return net.run(net.computer(), args);
    }
    fs::path memory_file() const { return data / "pelodrix" / "sites.json"; }
};

TEST_F(cli_site_lab, DiffTellsWhoLeftArrivedAndMovedAcrossTwoScans) {
    auto r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    // Nothing is remembered before the first scan, so all three devices count as new and have "-"
    // for a previous address.
    EXPECT_EQ(changes_of(r.out), (std::multiset<change>{{"appeared", GATE, "10.83.1.10", "-", "lan0", "Gate"},
                                                        {"appeared", PUMP, "10.83.1.11", "-", "lan0", "Pump"},
                                                        {"appeared", SILO, "10.83.2.10", "-", "lan1", "Silo"}}))
        << r.out;

    // The pump leaves, a valve arrives, the silo comes back at another address.
    pump->stop();
    // Stopped before its successor starts below, so that the same MAC is not in use at two
    // addresses during the scan.
    silo->stop();
    sim(s1, "10.83.2.11", VALVE, "Valve");
    sim(s1, "10.83.2.20", SILO, "Silo");
    r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    // The gate has no line because it did not change. The silo is matched by its MAC, so its new
    // address gives one "moved" line, not a disappearance and an arrival.
    EXPECT_EQ(changes_of(r.out),
              (std::multiset<change>{{"appeared", VALVE, "10.83.2.11", "-", "lan1", "Valve"},
                                     {"moved", SILO, "10.83.2.20", "10.83.2.10", "lan1", "Silo"},
                                     // As last seen: its address and interface then.
                                     {"disappeared", PUMP, "10.83.1.11", "-", "lan0", "Pump"}}))
        << r.out;

    // Nothing changed since.
    r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The scan before also updated the memory; otherwise the valve, the silo and the pump would be
    // reported a second time.
    EXPECT_EQ(r.out, "");
}

TEST_F(cli_site_lab, ScanWithoutDiffRemembersToo) {
    auto r = scan({});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 4u) << r.out;  // the heading and three devices
    ASSERT_TRUE(fs::is_regular_file(memory_file()));
    gate->stop();
    r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Had the plain scan stored nothing, the pump and the silo would show up here as "appeared"
    // and the gate not at all.
    EXPECT_EQ(changes_of(r.out),
              (std::multiset<change>{{"disappeared", GATE, "10.83.1.10", "-", "lan0", "Gate"}}))
        << r.out;
}

TEST_F(cli_site_lab, EveryWatchScanIsRememberedToo) {
    // Ctrl-C after two or three scans of two seconds.
    const auto w = net.run(net.computer(), {"timeout", "--preserve-status", "-s", "INT", "5", "env",
                                            "XDG_DATA_HOME=" + data.string(), lab::cli_path(), "scan", "--watch",
                                            "--time", "2"});
    // --preserve-status makes timeout pass on the command's status instead of its own 124; 128 +
    // SIGINT (2) is 130.
    ASSERT_EQ(w.status, 130) << w.err;
    // One line for each device, however many scans fitted into the five seconds.
    EXPECT_EQ(lines(w.out).size(), 3u) << w.out;
    const auto r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(cli_site_lab, NdjsonDiffCarriesOldNameAndLastSeen) {
    ASSERT_EQ(scan({}).status, 0);
    gate->stop();
    pump->stop();
    // Same MAC and address as the gate just stopped, so only the name differs. The pump is not
    // restarted and must be reported as gone.
    sim(s0, "10.83.1.10", GATE, "Gate north");
    const auto r = scan({"--diff", "--format", "ndjson"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    // Has to be an ASSERT, since out[0] and out[1] are read below. Unlike changes_of(), this test
    // also fixes the order: the renamed device comes before the one that disappeared.
    ASSERT_EQ(out.size(), 2u) << r.out;
    const auto renamed = nlohmann::json::parse(out[0]);
    EXPECT_EQ(renamed["event"], "renamed");
    EXPECT_EQ(renamed["mac"], GATE);
    EXPECT_EQ(renamed["name"], "Gate north");
    EXPECT_EQ(renamed["old_name"], "Gate");
    EXPECT_EQ(renamed["ifname"], "lan0");
    const auto gone = nlohmann::json::parse(out[1]);
    EXPECT_EQ(gone["event"], "disappeared");
    EXPECT_EQ(gone["mac"], PUMP);
    EXPECT_EQ(gone["ip"], "10.83.1.11");
    // Checked first because get<std::string>() throws on a value that is not a string.
    ASSERT_TRUE(gone["last_seen"].is_string()) << out[1];
    EXPECT_EQ(gone["last_seen"].get<std::string>().size(), 20u) << out[1];
}

TEST_F(cli_site_lab, SitesAreTheSubnetsScannedAndCanBeForgotten) {
    ASSERT_EQ(scan({}).status, 0);
    // lan0 alone is another site: nothing is remembered of it yet.
    auto r = scan({"--diff", "--interface", "lan0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changes_of(r.out), (std::multiset<change>{{"appeared", GATE, "10.83.1.10", "-", "lan0", "Gate"},
                                                        {"appeared", PUMP, "10.83.1.11", "-", "lan0", "Pump"}}))
        << r.out;

    r = scan({"--forget-site"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Forgot the devices of this site (10.83.1.0/24,10.83.2.0/24).\n");
    r = scan({"--forget-site"});
    // Forgetting a site that is not remembered still succeeds; only the message differs.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Nothing remembered of this site (10.83.1.0/24,10.83.2.0/24).\n");

    // Both subnets: all new again; lan0 alone: still remembered.
    r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(changes_of(r.out).size(), 3u) << r.out;
    r = scan({"--diff", "--interface", "lan0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The earlier lan0 scan stored its own site, and forgetting the site of both subnets did not
    // touch it.
    EXPECT_EQ(r.out, "");
}

TEST_F(cli_site_lab, CorruptMemoryIsSetAsideAndTheScanGoesOn) {
    // No scan has run yet, so the test has to make the folder itself.
    fs::create_directories(memory_file().parent_path());
    // Ends in the middle of a string, so it cannot be parsed. The temporary stream closes at the
    // end of the statement, which puts the text in the file before the scan starts.
    std::ofstream(memory_file()) << "{\"pelodrix_site_memory\":1,\"sites\":{\"10.83";
    const auto r = scan({"--diff"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("set the file aside as " + memory_file().string() + ".corrupt-"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Scan finished.\n"), std::string::npos) << r.err;
    // With the old memory unreadable, every device counts as new.
    EXPECT_EQ(changes_of(r.out).size(), 3u) << r.out;
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(memory_file().parent_path()))
        if (e.path().filename().string().rfind("sites.json.corrupt-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 1u);
    // And a good memory took its place.
    const auto again = scan({"--diff"});
    EXPECT_EQ(again.err, "Scan finished.\n");
    EXPECT_EQ(again.out, "");
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct refused_row {
    const char* label;
    std::vector<std::string> args;
};
// Lets GoogleTest print the label for a parameter instead of its raw bytes.
std::ostream& operator<<(std::ostream& o, const refused_row& r) { return o << r.label; }
struct cli_site_usage : ::testing::TestWithParam<refused_row> {};

TEST_P(cli_site_usage, IsAUsageError) {
    std::vector<std::string> argv{lab::cli_path(), "scan"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const auto r = lab::run_here(argv);
    // Status 2 and an empty standard output: the refusal comes before any result is printed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(rows, cli_site_usage,
                         ::testing::Values(refused_row{"DiffWithWatch", {"--diff", "--watch"}},
                                           refused_row{"DiffAsJson", {"--diff", "--format", "json"}},
                                           refused_row{"DiffAsCsv", {"--diff", "--format", "csv"}},
                                           refused_row{"ForgetWithDiff", {"--forget-site", "--diff"}},
                                           refused_row{"ForgetWithWatch", {"--forget-site", "--watch"}}),
                         [](const ::testing::TestParamInfo<refused_row>& i) { return std::string(i.param.label); });

}  // namespace

}  // namespace cli_site_test
