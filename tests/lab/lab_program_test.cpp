// pelodrix-lab and scripts/lab: a site of the size asked for, a device added
// to a running lab, the warning about the scan port, and nothing left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "build_paths.h"
#include "lab.h"

namespace lab_program_test {

namespace {

// Runs the lab program and its wrapper script as child processes and judges them by exit status,
// output and what remains afterwards. Each test that builds a lab gives it a fresh state
// directory, reads the lab's name from the printed text, and uses that name as a prefix to count
// network namespaces. Scans run inside the lab's computer and print JSON, which is turned into a
// map by MAC for the checks. One test keeps a lab running in the background while further commands
// add devices to it, then stops it and looks for leftovers.
const std::string lab_program = build_paths::lab;
const std::string lab_script = std::string(build_paths::source_dir) + "/scripts/lab";

// The lab's name from its first line, "lab: plab-<pid>-<n> (state in ...)".
std::string lab_name_in(const std::string& text) {
    // The search text includes the start of the name, but only the five characters of "lab: " are
    // skipped, so "lab: plab-12-0 (state" gives "plab-12-0". Without such a line the result is
    // empty, which callers check before using it as a prefix.
    const auto at = text.find("lab: plab-");
    if (at == std::string::npos) return {};
    const auto start = at + 5;
    return text.substr(start, text.find(' ', start) - start);
}

// A state directory of the test's own, so that parallel tests and a user's
// lab never meet.
struct state_dir {
    std::string path;
    state_dir() {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char t[] = "/tmp/pelodrix-lab-test.XXXXXX";
        path = ::mkdtemp(t);
    }
    ~state_dir() {
        // The error_code overload keeps the destructor from throwing when the directory cannot be
        // removed.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    bool empty() const {
        // On an error is_empty returns false, so a state directory that has vanished does not pass
        // for an empty one.
        std::error_code ec;
        return std::filesystem::is_empty(path, ec);
    }
};

// A process that has ended but whose new parent has not reaped it yet counts
// as gone.
bool alive(pid_t pid) {
    // The line reads "pid (command) state ...". The command may itself hold spaces or parentheses,
    // so the last ')' is the one to count from: in "42 (sh) Z 1" it is at index 6 and the state at
    // index 8. No file means no process.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Keyed by MAC, so the size of the map counts distinct devices: two entries with the same MAC
// collapse into one, and a scan that lists a device twice does not raise the count.
std::map<std::string, nlohmann::json> devices_by_mac(const std::string& json_text) {
    std::map<std::string, nlohmann::json> by_mac;
    // With exceptions turned off, bad JSON yields a discarded value, which is no array either.
    // Both cases end in the failure below, which shows the text received.
    const auto list = nlohmann::json::parse(json_text, nullptr, false);
    if (!list.is_array()) {
        // ADD_FAILURE instead of ASSERT, because a fatal assertion cannot be used in a function
        // that returns a value. The caller goes on with an empty map.
        ADD_FAILURE() << "not a JSON list: " << json_text;
        return by_mac;
    }
    for (const auto& d : list)
        by_mac[d.at("mac").get<std::string>()] = d;
    return by_mac;
}

// One site to build and what the scan of it must show. When distinct is false, the devices of a
// subnet share one address, so the count of addresses must equal the count of subnets.
struct sized_row {
    const char* name;
    int devices, subnets;
    int per_first_subnet;  // devices the scan must find on 10.71.1.0/24
    bool distinct;         // every device at an address of its own
};

class LabProgramSized : public testing::TestWithParam<sized_row> {};

TEST_P(LabProgramSized, AScanFromTheComputerFindsEveryDevice) {
    LAB_REQUIRE_ROOT();
    const sized_row& row = GetParam();
    state_dir states;
    // Everything after "--" is run inside the lab, which ends with that command. The scan's JSON
    // thus arrives on standard output, while the lab's own lines are read from standard error.
    const lab::result r =
        lab::run_here({lab_program, "--devices", std::to_string(row.devices), "--subnets", std::to_string(row.subnets),
                       "--state-dir", states.path, "--", lab::cli_path(), "scan", "--time", "2", "--json"},
                      120);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto found = devices_by_mac(r.out);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(row.devices)) << r.out;

    // Sets drop duplicates, so their sizes tell whether names and addresses repeat among devices
    // that are already distinct by MAC.
    std::set<std::string> addresses;
    std::set<std::string> names;
    int on_first = 0;
    for (const auto& [mac, d] : found) {
        const std::string ip = d.at("ip").get<std::string>();
        addresses.insert(ip);
        names.insert(d.at("name").get<std::string>());
        if (ip.rfind("10.71.1.", 0) == 0) ++on_first;
    }
    EXPECT_EQ(on_first, row.per_first_subnet);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(row.devices)) << "Device 1 .. Device N, each once";
    if (row.distinct) {
        EXPECT_EQ(addresses.size(), found.size());
    } else {
        EXPECT_EQ(addresses.size(), static_cast<std::size_t>(row.subnets));
    }
    // What it built goes to stderr while a command runs: one line per subnet.
    for (int s = 0; s < row.subnets; ++s)
        EXPECT_NE(r.err.find("lan" + std::to_string(s) + " 10.71." + std::to_string(s + 1) + ".1/24"),
                  std::string::npos)
            << r.err;
    const std::string name = lab_name_in(r.err);
    // Fatal when empty, since the namespace count below says something about this lab only if it
    // has the lab's real name as its prefix.
    ASSERT_FALSE(name.empty()) << r.err;
    EXPECT_EQ(namespaces_with_prefix(name), 0u);
    EXPECT_TRUE(states.empty()) << "the state file goes with the lab";
}

// Seven devices on three subnets split as 3, 2 and 2, hence three on the first. 400 devices exceed
// the 254 host addresses of a /24, so that row expects a single address for all of them, told
// apart by MAC.
INSTANTIATE_TEST_SUITE_P(Sizes, LabProgramSized,
                         testing::Values(sized_row{"SevenOnThree", 7, 3, 3, true},
                                         sized_row{"OneOnOne", 1, 1, 1, true},
                                         sized_row{"TwoHundredOnTwoAtAddressesOfTheirOwn", 200, 2, 100, true},
                                         sized_row{"FourHundredOnOneShareAnAddress", 400, 1, 400, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LabProgram, DefaultSiteIsTheTwelveDevicesOfTheReadme) {
    LAB_REQUIRE_ROOT();
    state_dir states;
    const lab::result r = lab::run_here(
        {lab_program, "--state-dir", states.path, "--", lab::cli_path(), "scan", "--time", "2", "--json"}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    // At most one device can appear under the all-zero MAC in this map, so the twelve entries are
    // eleven with a MAC of their own and the one without.
    const auto found = devices_by_mac(r.out);
    EXPECT_EQ(found.size(), 11u + 1u) << r.out;  // the Pump station answers by IP: MAC 00:00:00:00:00:00
    ASSERT_TRUE(found.count("00:00:00:00:00:00")) << r.out;
    EXPECT_EQ(found.at("00:00:00:00:00:00").at("ip"), "10.71.1.13");
    EXPECT_EQ(found.at("02:71:02:00:00:04").at("ip"), "10.71.2.33");
    EXPECT_NE(r.err.find("TFTP server (tftpd-hpa) at 10.71.1.13:69"), std::string::npos) << r.err;
}

TEST(LabProgram, TftpLabLetsEveryDeviceTakeAnUpload) {
    LAB_REQUIRE_ROOT();
    state_dir states;
    // Inside the lab: an upload to Device 4 (10.71.2.11), then the simulators' upload lines.
    const lab::result r = lab::run_here(
        {lab_program, "--devices", "4", "--subnets", "2", "--tftp", "--state-dir", states.path, "--", "sh", "-c",
         "head -c 5000 /dev/zero >\"$LAB_LOGS/fw.bin\" && " + lab::cli_path() +
             " upload --ip 10.71.2.11 \"$LAB_LOGS/fw.bin\" && cat \"$LAB_LOGS\"/*.log"},
        120);
    // The shell joins its steps with &&, so status 0 means that the file was made, the upload
    // succeeded and the logs were printed.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("every device takes TFTP uploads"), std::string::npos) << r.err;
    std::vector<nlohmann::json> uploads;
    std::istringstream in(r.out);
    // The logs of all the simulators come as one stream. Only lines of the tftp event are parsed,
    // so other log lines need not be JSON.
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"tftp\"") != std::string::npos) uploads.push_back(nlohmann::json::parse(line));
    // Four devices accept uploads, yet exactly one may have received this one. The fatal check
    // also guards the indexing below.
    ASSERT_EQ(uploads.size(), 1u) << r.out;
    EXPECT_EQ(uploads[0]["outcome"], "done");
    EXPECT_EQ(uploads[0]["mac"], "02:71:02:00:00:02");  // the second device of the second subnet
    EXPECT_EQ(uploads[0]["bytes"], 5000);
}

// Needs no root: the arguments must be refused whoever runs the program. The rows cover numbers
// out of range, a value that is no number, an option without its value and an unknown option.
TEST(LabProgram, BadSizesAreUsageErrors) {
    const std::vector<std::vector<std::string>> rows = {
        {"--devices", "-1"}, {"--devices", "100001"}, {"--subnets", "0"}, {"--subnets", "201"}, {"--devices", "x"},
        {"--subnets"},       {"--bogus"}};
    for (const auto& args : rows) {
        std::vector<std::string> argv{lab_program};
        argv.insert(argv.end(), args.begin(), args.end());
        const lab::result r = lab::run_here(argv);
        EXPECT_EQ(r.status, 2) << args.front() << ": " << r.err;
        EXPECT_NE(r.err.find("pelodrix-lab: "), std::string::npos) << r.err;
    }
}

TEST(LabProgram, AddedDevicesAreFoundByTheNextScanAndGoWithTheLab) {
    LAB_REQUIRE_ROOT();
    state_dir states;
    // Declared after the state directory and so destroyed before it: the lab program is dealt with
    // while its state directory still exists.
    lab::network host;  // only to run the lab program and stop it at the end
    // Waiting for the ready line means that the lab's name has been printed and that add-device
    // has a finished lab to work on.
    auto& running = host.spawn_here({lab_program, "--devices", "2", "--subnets", "2", "--state-dir", states.path},
                                    "lab: ready", 30000);
    std::string said;
    for (const auto& line : running.lines_so_far())
        said += line + "\n";
    const std::string name = lab_name_in(said);
    ASSERT_FALSE(name.empty()) << said;
    const std::string computer = name + "-pc";

    // On lan1: Device 2 at 10.71.2.10, the computer at .1: the first free is .2.
    const lab::result first = lab::run_here({lab_program, "add-device", "--state-dir", states.path, "--subnet", "1",
                                             "--", "--count", "2", "--name", "Silo %n"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("at 10.71.2.2 on lan1 of " + name), std::string::npos) << first.out;
    const lab::result second =
        lab::run_here({lab_program, "add-device", "--state-dir", states.path, "--lab", name, "--ip", "10.71.1.77"});
    ASSERT_EQ(second.status, 0) << second.err;
    // The options as a shell reads them back.
    EXPECT_NE(first.out.find("lab: added quorvatin-sim --count 2 --name 'Silo %n' --mac "), std::string::npos)
        << first.out;
    EXPECT_NE(second.out.find(" --name 'Added device 2' --type QV-200\n"), std::string::npos) << second.out;
    // A device left with another network's address, on lan0's link.
    const lab::result third =
        lab::run_here({lab_program, "add-device", "--state-dir", states.path, "--ip", "192.168.77.10"});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.out.find("at 192.168.77.10 on lan0 of " + name + " (outside its subnet)"), std::string::npos)
        << third.out;

    const lab::result scan =
        lab::run_here({"ip", "netns", "exec", computer, lab::cli_path(), "scan", "--time", "2", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const auto found = devices_by_mac(scan.out);
    // Two devices from the start, two from the call with --count 2, and one from each of the other
    // two calls.
    EXPECT_EQ(found.size(), 2u + 2u + 1u + 1u) << scan.out;
    // In these MACs the fourth byte is the number of the add-device call and the last one the
    // device within that call: 01 and 02 mean the second device of the first call.
    ASSERT_TRUE(found.count("02:71:A0:01:00:02")) << scan.out;
    EXPECT_EQ(found.at("02:71:A0:01:00:02").at("name"), "Silo 2");
    EXPECT_EQ(found.at("02:71:A0:01:00:02").at("ip"), "10.71.2.2");
    ASSERT_TRUE(found.count("02:71:A0:02:00:01")) << scan.out;
    EXPECT_EQ(found.at("02:71:A0:02:00:01").at("name"), "Added device 2");
    EXPECT_EQ(found.at("02:71:A0:02:00:01").at("ip"), "10.71.1.77");
    ASSERT_TRUE(found.count("02:71:A0:03:00:01")) << scan.out;
    EXPECT_EQ(found.at("02:71:A0:03:00:01").at("ip"), "192.168.77.10");
    // The device's own address belongs to no subnet of the lab, so the interface is what shows
    // that it was found over lan0.
    EXPECT_EQ(found.at("02:71:A0:03:00:01").at("interface"), "10.71.1.1");

    struct refusal {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<refusal> refusals = {
        {{"--ip", "10.71.1.77"}, 2, "10.71.1.77 is in use"},
        {{"--ip", "10.71.2.9"}, 2, "is on lan1, not lan0"},
        {{"--ip", "224.0.0.5"}, 2, "not a host address"},
        {{"--ip", "192.168.77.0"}, 2, "not a host address"},
        {{"--subnet", "2"}, 2, "subnets 0 to 1"},
        {{"--lab", "plab-1-nothing"}, 1, "no running lab named plab-1-nothing"},
    };
    for (const auto& no : refusals) {
        std::vector<std::string> argv{lab_program, "add-device", "--state-dir", states.path};
        argv.insert(argv.end(), no.args.begin(), no.args.end());
        const lab::result r = lab::run_here(argv);
        EXPECT_EQ(r.status, no.status) << no.args.front() << ": " << r.err;
        EXPECT_NE(r.err.find(no.says), std::string::npos) << r.err;
    }
    // Counted after the refusals, so it also shows that none of them left a namespace behind. The
    // call that added two devices accounts for one namespace, not two.
    EXPECT_EQ(namespaces_with_prefix(name), 2u + 2u + 1u + 3u) << "computer, switch, 2 devices, TFTP, 3 added";

    // The process ids have to be collected before the stop, because the namespaces they are looked
    // up by are gone afterwards.
    std::vector<pid_t> added_sims;
    for (const char* ns : {"-a1", "-a2", "-a3"}) {
        std::istringstream pids(lab::run_here({"ip", "netns", "pids", name + ns}).out);
        for (pid_t p; pids >> p;)
            added_sims.push_back(p);
    }
    // One simulator process per call, even for the call that added two devices. An empty list
    // would let the loop below pass without checking anything.
    ASSERT_EQ(added_sims.size(), 3u);
    EXPECT_EQ(running.stop(), 128 + SIGTERM);
    EXPECT_EQ(namespaces_with_prefix(name), 0u);
    for (const pid_t p : added_sims)
        EXPECT_FALSE(alive(p)) << "added simulator " << p << " still runs";
    EXPECT_TRUE(states.empty());
    // Once the lab has ended, its state directory names nothing to join, and the same call that
    // worked before fails with status 1.
    const lab::result late = lab::run_here({lab_program, "add-device", "--state-dir", states.path});
    EXPECT_EQ(late.status, 1);
    EXPECT_NE(late.err.find("no lab runs"), std::string::npos) << late.err;
}

// The arguments that follow the common options, and whether the warning about the scan port must
// appear for them.
struct script_row {
    const char* name;
    std::vector<std::string> args;
    bool warns;
};

class LabScript : public testing::TestWithParam<script_row> {};

// scripts/lab runs the same lab; where a user gets a command line inside the
// computer, it says that a simulator started there takes the scan's port.
TEST_P(LabScript, WarnsAboutTheScanPortWhereAUserStartsCommands) {
    LAB_REQUIRE_ROOT();
    const script_row& row = GetParam();
    state_dir states;
    // env sets the two variables for the child alone, so the test's own environment, and with it
    // other tests, stays as it was.
    std::vector<std::string> argv{"env", std::string("PELODRIX_BUILD_DIR=") + build_paths::binary_dir,
                                  "PELODRIX_LAB_STATE_DIR=" + states.path, lab_script, "--no-build",
                                  "--devices", "3", "--subnets", "1"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const lab::result r = lab::run_here(argv, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    const bool warned = r.err.find("a quorvatin-sim started inside the lab's computer takes UDP port 17784") !=
                        std::string::npos;
    EXPECT_EQ(warned, row.warns) << r.err;
    EXPECT_NE(r.err.find("lab:   lan0 10.71.1.1/24"), std::string::npos) << r.err;
    EXPECT_EQ(namespaces_with_prefix(lab_name_in(r.err)), 0u);
}

// In the Run row the status of grep becomes the status of the script, so 0 proves that the command
// ran where lan0 has the lab's address. The row that adds a device names neither the lab nor a
// state directory, and its grep fails unless the scan lists 10.71.1.99.
INSTANTIATE_TEST_SUITE_P(
    Subcommands, LabScript,
    testing::Values(script_row{"Run", {"run", "sh", "-c", "ip -4 -o addr show dev lan0 | grep -q 10.71.1.1/"}, true},
                    script_row{"Shell", {"shell"}, true},  // its stdin is empty: it ends at once
                    // As the warning says: a device added from inside the
                    // computer, and the scan that follows finds it.
                    script_row{"AddDeviceFromInside",
                               {"run", "sh", "-c",
                                "pelodrix-lab add-device --ip 10.71.1.99 -- --name Inside && "
                                "pelodrix-cli scan --time 2 --json | grep -q '\"ip\": *\"10.71.1.99\"'"},
                               true},
                    script_row{"Scan", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace lab_program_test
