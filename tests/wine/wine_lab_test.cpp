// pelodrix-cli.exe, the Windows build, run under Wine inside the lab's
// computer namespace: the scan finds the devices on both subnets, a reboot by
// MAC reaches both, a set-IP is confirmed, and an upload reaches tftpd-hpa
// whole; doctor lists each link and what its probe heard; scan --diff
// remembers the site in the Windows data folder. What the devices received is
// read from the simulators' logs.
//
// The computer has no secondary address here: Wine marks every address
// primary, and binds a socket given an interface's address to the
// interface, so a second address on one link would take the same port twice.
// The rule for secondary addresses is proven on Linux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "lab.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

std::string source_path(const char* rel) { return std::string(build_paths::source_dir) + "/" + rel; }

std::string exe_path() {
    if (const char* env = std::getenv("PELODRIX_CLI_EXE"); env != nullptr && *env != '\0') return env;
    return source_path("build-windows/src/cli/pelodrix-cli.exe");
}

// Wine's C runtime writes text mode: a line ends in "\r\n".
std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

// Every datagram a sim has logged within `ms` (after its ready line).
std::vector<json> received(lab::process& sim, int ms) {
    std::vector<json> out;
    for (std::string line; !(line = sim.wait_for("\"event\":\"recv\"", ms)).empty();) out.push_back(json::parse(line));
    return out;
}

// The Wine prefix that scripts/wine-run uses (scripts/wine-env.sh).
fs::path wine_prefix() {
    if (const char* env = std::getenv("WINEPREFIX"); env != nullptr && *env != '\0') return env;
    return source_path("build-windows/wine-prefix");
}

// The entry of `list` whose `key` is `value`; fails the test when none is.
json entry(const json& list, const char* key, const std::string& value) {
    for (const auto& e : list)
        if (e.at(key).is_string() && e.at(key).get<std::string>() == value) return e;
    ADD_FAILURE() << "no entry with " << key << " " << value << " in " << list.dump();
    return json::object();
}

// The event and MAC of each tab-separated --diff line, in order.
std::vector<std::string> diff_events(const std::string& out) {
    std::vector<std::string> events;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        const auto t1 = line.find('\t');
        const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        const auto t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
        if (t3 == std::string::npos) {
            events.push_back("unreadable: " + line);
            continue;
        }
        events.push_back(line.substr(t1 + 1, t2 - t1 - 1) + " " + line.substr(t2 + 1, t3 - t2 - 1));
    }
    return events;
}

struct wine_lab : ::testing::Test {
    std::unique_ptr<lab::network> net;
    lab::process* near_dev = nullptr;  // 10.95.1.10, 02:00:00:00:05:10
    lab::process* far_dev = nullptr;   // 10.95.2.10, 02:00:00:00:05:20
    int s0 = -1, s1 = -1;

    void SetUp() override {
        LAB_REQUIRE_ROOT();
        if (::access(exe_path().c_str(), R_OK) != 0) {
            const std::string why = exe_path() + " is missing: run scripts/build-windows";
            if (lab::in_ci()) GTEST_FAIL() << why;
            GTEST_SKIP() << why;
        }
        net = std::make_unique<lab::network>();
        s0 = net->add_subnet("10.95.1.1/24");
        s1 = net->add_subnet("10.95.2.1/24");
        near_dev = &net->spawn_sim(net->add_host(s0, {"10.95.1.10/24"}),
                                   {"--mac", "02:00:00:00:05:10", "--name", "Near gate", "--type", "QV-200"});
        far_dev = &net->spawn_sim(net->add_host(s1, {"10.95.2.10/24"}),
                                  {"--mac", "02:00:00:00:05:20", "--name", "Far pump", "--type", "QV-310"});
    }

    // pelodrix-cli.exe with these arguments, under Wine in the computer's namespace.
    lab::result cli(std::vector<std::string> args, int timeout_s = 120) {
        std::vector<std::string> argv{source_path("scripts/wine-run"), exe_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        lab::result r = net->run(net->computer(), argv, timeout_s);
        r.out = without_cr(r.out);
        r.err = without_cr(r.err);
        return r;
    }
};

}  // namespace

TEST_F(wine_lab, ScanJsonFindsTheDevicesOnBothSubnetsProbingEachFromItsAddress) {
    const auto r = cli({"scan", "--json", "--time", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Scan finished.\n"), std::string::npos) << r.err;
    const auto list = json::parse(r.out);
    ASSERT_TRUE(list.is_array()) << r.out;
    std::map<std::string, json> by_mac;
    for (const auto& d : list) by_mac[d.at("mac").get<std::string>()] = d;
    ASSERT_EQ(by_mac.size(), 2u) << r.out;
    EXPECT_EQ(by_mac.at("02:00:00:00:05:10").at("ip"), "10.95.1.10");
    EXPECT_EQ(by_mac.at("02:00:00:00:05:10").at("interface"), "10.95.1.1");
    EXPECT_EQ(by_mac.at("02:00:00:00:05:10").at("name"), "Near gate");
    EXPECT_EQ(by_mac.at("02:00:00:00:05:20").at("ip"), "10.95.2.10");
    EXPECT_EQ(by_mac.at("02:00:00:00:05:20").at("interface"), "10.95.2.1");
    EXPECT_EQ(by_mac.at("02:00:00:00:05:20").at("type"), "QV-310");

    // Each device heard probes broadcast on its own link from the
    // computer's address there, from port 17784, and answered them.
    for (auto [sim, from] : {std::pair{near_dev, "10.95.1.1"}, std::pair{far_dev, "10.95.2.1"}}) {
        SCOPED_TRACE(from);
        const auto got = received(*sim, 500);
        ASSERT_FALSE(got.empty());
        for (const auto& d : got) {
            EXPECT_EQ(d["kind"], "probe") << d;
            EXPECT_EQ(d["from"], from) << d;
            EXPECT_EQ(d["from_port"], 17784) << d;
            EXPECT_EQ(d["to"], "255.255.255.255") << d;
            EXPECT_EQ(d["action"], "answer") << d;
        }
    }
}

TEST_F(wine_lab, RebootByMacLeavesOnBothSubnetsAndTheNamedDeviceReboots) {
    const auto r = cli({"reboot", "--mac", "02:00:00:00:05:20"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Outcome texts go to standard error; standard output is for data.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Reboot packet sent to: 02:00:00:00:05:20\n"), std::string::npos) << r.err;

    const auto far = received(*far_dev, 2000);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0]["kind"], "reboot");
    EXPECT_EQ(far[0]["to"], "255.255.255.255");
    EXPECT_EQ(far[0]["from"], "10.95.2.1");
    EXPECT_EQ(far[0]["from_port"], 17784);
    EXPECT_EQ(far[0]["action"], "reboot");
    // The same request on the other link, once, where no device is named.
    const auto near = received(*near_dev, 500);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0]["hex"], far[0]["hex"]);
    EXPECT_EQ(near[0]["from"], "10.95.1.1");
    EXPECT_EQ(near[0]["from_port"], 17784);
    EXPECT_EQ(near[0]["action"], "ignored");
}

TEST_F(wine_lab, SetIpByMacIsConfirmedAndTheDeviceMoves) {
    const auto r = cli({"setip", "--mac", "02:00:00:00:05:20", "--new-ip", "10.95.2.77", "--gateway", "10.95.2.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Set IP address command sent OK.\n"), std::string::npos) << r.err;
    const std::string moved = far_dev->wait_for("\"event\":\"address\"", 3000);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(json::parse(moved)["moved"], true) << moved;
    std::vector<json> requests;
    for (const auto& line : far_dev->lines_so_far())
        if (line.find("\"kind\":\"setip\"") != std::string::npos) requests.push_back(json::parse(line));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["to"], "255.255.255.255");
    EXPECT_EQ(requests[0]["from"], "10.95.2.1");
    EXPECT_EQ(requests[0]["from_port"], 17784);
    EXPECT_EQ(requests[0]["new_ip"], "10.95.2.77");
    EXPECT_EQ(requests[0]["gateway"], "10.95.2.1");

    const auto scan = cli({"scan", "--json", "--time", "2"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    bool found = false;
    for (const auto& d : json::parse(scan.out))
        if (d.at("mac") == "02:00:00:00:05:20") found = d.at("ip") == "10.95.2.77";
    EXPECT_TRUE(found) << scan.out;
}

TEST_F(wine_lab, UploadToTftpdHpaArrivesByteIdentical) {
    if (::access("/usr/sbin/in.tftpd", X_OK) != 0) {
        if (lab::in_ci()) GTEST_FAIL() << "/usr/sbin/in.tftpd is missing (install tftpd-hpa)";
        GTEST_SKIP() << "/usr/sbin/in.tftpd is missing (install tftpd-hpa)";
    }
    const fs::path dir = fs::temp_directory_path() / ("pelodrix-wine-" + std::to_string(::getpid()));
    const fs::path root = dir / "server", local = dir / "local";
    fs::create_directories(root);
    fs::create_directories(local);
    struct cleanup {
        fs::path p;
        ~cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } remove_dir{dir};

    // 300 KiB and a little: many blocks, and a last one that is short.
    std::vector<char> bytes(300 * 1024 + 77);
    std::mt19937 rng(14);
    for (auto& b : bytes) b = static_cast<char>(rng());
    const fs::path file = local / "fw.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const std::string server = net->add_host(s1, {"10.95.2.69/24"});
    net->spawn(server, {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user", "root",
                        "--address", "10.95.2.69:69", root.string()});
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        listening = net->run(server, {"ss", "-Huln"}).out.find("10.95.2.69:69 ") != std::string::npos;
        if (!listening) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listening) << "tftpd-hpa did not start listening";

    // The file by its Windows name: Wine shows the Linux root as drive Z:.
    std::string windows_name = "Z:" + file.string();
    std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
    const auto r = cli({"upload", "--ip", "10.95.2.69", windows_name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Firmware upload finished OK.\nThe server acknowledged the last block.\n"), std::string::npos)
        << r.err;

    const fs::path stored = root / "fw.bin";
    std::vector<char> got;
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(stored, std::ios::binary);
        got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (got.size() == bytes.size()) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(got == bytes) << "stored " << got.size() << " of " << bytes.size() << " bytes";
}

TEST_F(wine_lab, DoctorListsEachLinkWithWhatItsProbeHeard) {
    const auto r = cli({"doctor", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = json::parse(r.out);
    for (auto [address, name] : {std::pair{"10.95.1.1", "lan0"}, std::pair{"10.95.2.1", "lan1"}}) {
        SCOPED_TRACE(address);
        const auto i = entry(out.at("interfaces"), "address", address);
        EXPECT_EQ(i.at("name"), name);
        EXPECT_EQ(i.at("prefix"), 24);
        EXPECT_TRUE(i.at("up").get<bool>());
        EXPECT_TRUE(i.at("scanned").get<bool>());
        EXPECT_EQ(i.at("answers"), 1);
    }
    EXPECT_EQ(entry(out.at("interfaces"), "address", "127.0.0.1").at("reason"), "loopback");
    EXPECT_TRUE(out.at("port_17784").at("free").get<bool>());
    EXPECT_FALSE(out.at("firewall").at("readable").get<bool>());
    EXPECT_EQ(out.at("firewall").at("note"), "cannot read the firewall rules on Windows");
    EXPECT_EQ(out.at("probe").at("status"), "Scan finished.");
    const auto near = entry(out.at("devices"), "mac", "02:00:00:00:05:10");
    EXPECT_EQ(near.at("ip"), "10.95.1.10");
    EXPECT_EQ(near.at("interface"), "lan0");
    EXPECT_TRUE(near.at("in_subnet").get<bool>());
    EXPECT_EQ(entry(out.at("devices"), "mac", "02:00:00:00:05:20").at("interface"), "lan1");
}

TEST_F(wine_lab, ScanDiffRemembersTheSiteInLocalAppData) {
    // Other tests' scans of these subnets are remembered in the same prefix.
    const auto forget = cli({"scan", "--forget-site"});
    ASSERT_EQ(forget.status, 0) << forget.err;
    const auto first = cli({"scan", "--diff", "--time", "2"});
    ASSERT_EQ(first.status, 0) << first.err;
    auto events = diff_events(first.out);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"appeared 02:00:00:00:05:10", "appeared 02:00:00:00:05:20"}))
        << first.out;
    // %LOCALAPPDATA%\pelodrix of the prefix's user.
    bool found = false;
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(wine_prefix() / "drive_c" / "users", ec))
        found = found || fs::is_regular_file(user.path() / "AppData" / "Local" / "pelodrix" / "sites.json");
    EXPECT_TRUE(found) << "no sites.json below " << wine_prefix();

    const auto second = cli({"scan", "--diff", "--time", "2"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "");
}
