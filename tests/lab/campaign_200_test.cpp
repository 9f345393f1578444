// pelodrix-cli upload --targets over 200 simulated devices on four subnets,
// with the faults a site has: devices silent for a while after a reboot
// (retried until they answer), devices whose receiver refuses (failed with
// the reason, not retried), one that never answers a scan again (not
// verified), Ctrl-C in the middle (nothing left running, the report still
// written) and --resume, which runs only what did not end ok.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_files.h"
#include "lab_text.h"

namespace campaign_200_test {

namespace {

using json = nlohmann::json;

constexpr int SUBNETS = 4;
constexpr int PER_SUBNET = 48;  // on each subnet's main host
constexpr int SILENT = 4;       // quiet for a while after a reboot
constexpr int REFUSING = 3;     // every transfer ends in an ERROR
// With the one that never answers a scan again: 4 * 48 + 4 + 3 + 1 = 200.

std::string mac_of(int group, int k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:00:00:00:%02X:%02X", group, k);
    return buf;
}
std::string subnet_ip(int subnet, int host) {
    return "10.72." + std::to_string(subnet) + "." + std::to_string(host);
}
// Device k (from 1) of subnet s's main host; group 0xA0 + s holds its extra hosts.
std::string ip_of(int subnet, int k) { return subnet_ip(subnet, 19 + k); }

const std::string SILENT_HOST_IP = subnet_ip(2, 200);
const std::string REFUSING_HOST_IP = subnet_ip(3, 200);
const std::string AWAY_IP = subnet_ip(4, 200);
const std::string AWAY_MAC = mac_of(0xA4, 1);

class Campaign200 : public ::testing::Test {
protected:
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net_ = std::make_unique<lab::network>();
        for (int s = 1; s <= SUBNETS; ++s) {
            subnet_[s] = net_->add_subnet(subnet_ip(s, 1) + "/24");
            main_host_[s] = net_->add_host(subnet_[s], {ip_of(s, 1) + "/24"});
        }
    }

    std::vector<std::string> main_sim_args(int s) const {
        return {"--tftp", "--count", std::to_string(PER_SUBNET), "--mac", mac_of(s, 1), "--ip", ip_of(s, 1),
                "--distinct-ips", "--add-addresses", "--tftp-timeout-s", "60"};
    }
    lab::process& spawn_main(int s, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = main_sim_args(s);
        args.insert(args.end(), extra.begin(), extra.end());
        return net_->spawn_sim(main_host_[s], args);
    }
    void add_main_targets(std::string& csv) const {
        for (int s = 1; s <= SUBNETS; ++s)
            for (int k = 1; k <= PER_SUBNET; ++k) csv += mac_of(s, k) + "," + ip_of(s, k) + "\n";
    }

    lab::result cli(std::vector<std::string> args, int timeout_s = 120) {
        args.insert(args.begin(), lab::cli_path());
        return net_->run(net_->computer(), args, timeout_s);
    }
    // `ss` lines of the UDP sockets open in a namespace.
    std::vector<std::string> udp_sockets(const std::string& ns) {
        const lab::result r = net_->run(ns, {"ss", "-H", "-u", "-a", "-n"});
        EXPECT_EQ(r.status, 0) << r.err;
        return lab::lines(r.out);
    }

    static std::map<std::string, std::vector<int>> uploads(const std::vector<lab::process*>& sims) {
        std::map<std::string, std::vector<int>> counts;
        for (lab::process* s : sims) lab::count_uploads(*s, counts);
        return counts;
    }

    lab::scratch_dir files_;
    std::unique_ptr<lab::network> net_;
    std::map<int, int> subnet_;
    std::map<int, std::string> main_host_;
};

std::map<std::string, json> by_mac(const json& report) {
    std::map<std::string, json> out;
    for (const json& o : report) out[o["mac"].get<std::string>()] = o;
    return out;
}

}  // namespace

TEST_F(Campaign200, FaultsAreRetriedReportedAndResumed) {
    std::vector<lab::process*> sims;
    for (int s = 1; s <= SUBNETS; ++s) sims.push_back(&spawn_main(s));
    const std::string silent_host = net_->add_host(subnet_[2], {SILENT_HOST_IP + "/24"});
    sims.push_back(&net_->spawn_sim(silent_host, {"--tftp", "--count", std::to_string(SILENT), "--mac",
                                                   mac_of(0xA2, 1), "--ip", SILENT_HOST_IP, "--distinct-ips",
                                                   "--add-addresses", "--reboot-silence-s", "5"}));
    const std::string refusing_host = net_->add_host(subnet_[3], {REFUSING_HOST_IP + "/24"});
    const std::vector<std::string> refusing_args{"--tftp", "--count", std::to_string(REFUSING), "--mac",
                                                 mac_of(0xA3, 1), "--ip", REFUSING_HOST_IP, "--distinct-ips",
                                                 "--add-addresses"};
    std::vector<std::string> failing = refusing_args;
    failing.insert(failing.end(), {"--tftp-fail-rate", "1", "--seed", "7"});
    lab::process* refusing = &net_->spawn_sim(refusing_host, failing);
    sims.push_back(refusing);
    // Takes the firmware, but its answers to scans never get out.
    const std::string away_host = net_->add_host(subnet_[4], {AWAY_IP + "/24"});
    sims.push_back(&net_->spawn_sim(away_host, {"--tftp", "--mac", AWAY_MAC}));
    const lab::result drop =
        net_->run(away_host, {"iptables", "-A", "OUTPUT", "-p", "udp", "--sport", "17784", "-j", "DROP"});
    ASSERT_EQ(drop.status, 0) << drop.err;

    // The silent devices first, so that they are tried while still quiet.
    std::string silent_csv = "mac,ip\n";
    for (int k = 1; k <= SILENT; ++k) silent_csv += mac_of(0xA2, k) + "," + subnet_ip(2, 199 + k) + "\n";
    std::string csv = silent_csv;
    add_main_targets(csv);
    for (int k = 1; k <= REFUSING; ++k) csv += mac_of(0xA3, k) + "," + subnet_ip(3, 199 + k) + "\n";
    csv += AWAY_MAC + "," + AWAY_IP + "\n";
    const std::string targets = files_.write("targets.csv", csv);
    const std::string fw = files_.write("fw.bin", std::string(3000, 'f'));
    const std::string report = files_.file("report.json");

    const lab::result reboot =
        cli({"reboot", "--targets", files_.write("silent.csv", silent_csv), "--no-verify"});
    ASSERT_EQ(reboot.status, 0) << reboot.out << reboot.err;
    const lab::result r = cli({"upload", "--targets", targets, "--parallel", "8", "--target-retries", "4", "--timeout",
                               "2", "--verify-within", "6", "--report", report, fw});
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const json rep = files_.read_json("report.json");
    ASSERT_TRUE(rep.is_array()) << files_.read("report.json");
    ASSERT_EQ(rep.size(), 200u);
    const std::map<std::string, json> outcome = by_mac(rep);
    ASSERT_EQ(outcome.size(), 200u) << "a device is reported twice";
    for (const auto& [mac, o] : outcome) {
        if (mac.rfind(mac_of(0xA3, 0).substr(0, 15), 0) == 0) {  // 02:00:00:00:A3:..
            EXPECT_EQ(o["outcome"], "failed") << o.dump();
            EXPECT_FALSE(o["verified"].get<bool>()) << o.dump();
            EXPECT_EQ(o["reason"], "The server refused the transfer or answered out of turn.") << o.dump();
            EXPECT_LT(o["bytes"].get<std::uint64_t>(), 3000u) << o.dump();
        } else if (mac == AWAY_MAC) {
            EXPECT_EQ(o["outcome"], "ok") << o.dump();
            EXPECT_FALSE(o["verified"].get<bool>()) << o.dump();
            EXPECT_EQ(o["reason"], "not seen again within 6 s") << o.dump();
            EXPECT_EQ(o["bytes"], 3000);
        } else {
            EXPECT_EQ(o["outcome"], "ok") << o.dump();
            EXPECT_TRUE(o["verified"].get<bool>()) << o.dump();
            EXPECT_EQ(o["reason"], "") << o.dump();
            EXPECT_EQ(o["bytes"], 3000) << o.dump();
        }
    }

    // The silent devices turned the first requests away, and took the
    // firmware on a later attempt.
    const auto ignored = lab::tftp_lines(*sims[SUBNETS], "ignored");
    for (int k = 1; k <= SILENT; ++k) {
        const auto it = ignored.find(mac_of(0xA2, k));
        ASSERT_NE(it, ignored.end()) << mac_of(0xA2, k) << " was never tried while silent";
        EXPECT_EQ(it->second.front()["reason"], "the device is rebooting");
    }
    // A refusal is not tried again.
    const auto refused = lab::tftp_lines(*refusing, "failed");
    ASSERT_EQ(refused.size(), static_cast<std::size_t>(REFUSING));
    for (const auto& [mac, lines] : refused) EXPECT_EQ(lines.size(), 1u) << mac << " was tried again";
    // Every other device took the firmware exactly once.
    const auto counts = uploads(sims);
    EXPECT_EQ(counts.size(), 200u - REFUSING);
    for (const auto& [mac, seen] : counts) EXPECT_EQ(seen, std::vector<int>{1}) << mac;

    // The receivers are mended; --resume sends only to the three.
    refusing->stop();
    lab::process& mended = net_->spawn_sim(refusing_host, refusing_args);
    const lab::result again = cli({"upload", "--resume", report, "--format", "ndjson", "--timeout", "2",
                                   "--verify-within", "6", "--report", report, fw});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    std::set<std::string> run_again;
    for (const std::string& line : lab::lines(again.out)) {
        const json ev = json::parse(line, nullptr, false);
        ASSERT_FALSE(ev.is_discarded()) << line;
        if (ev["event"] == "queued") run_again.insert(ev["mac"].get<std::string>());
    }
    EXPECT_EQ(run_again, (std::set<std::string>{mac_of(0xA3, 1), mac_of(0xA3, 2), mac_of(0xA3, 3)}));
    const json rep2 = files_.read_json("report.json");
    ASSERT_TRUE(rep2.is_array());
    ASSERT_EQ(rep2.size(), 200u);
    for (const auto& [mac, o] : by_mac(rep2)) {
        EXPECT_EQ(o["outcome"], "ok") << o.dump();
        EXPECT_EQ(o["verified"].get<bool>(), mac != AWAY_MAC) << o.dump();
    }
    EXPECT_EQ(uploads(sims), counts) << "a device that had its firmware got it again";
    const auto mended_counts = uploads({&mended});
    EXPECT_EQ(mended_counts.size(), static_cast<std::size_t>(REFUSING));
    for (const auto& [mac, seen] : mended_counts) EXPECT_EQ(seen, std::vector<int>{1}) << mac;
}

TEST_F(Campaign200, CtrlCLeavesNothingRunningAndResumeRunsTheRest) {
    // Subnet 1 takes the firmware at once; the others slowly (five seconds a
    // device), so that Ctrl-C finds transfers under way and devices not begun.
    std::vector<lab::process*> sims{&spawn_main(1)};
    for (int s = 2; s <= SUBNETS; ++s) sims.push_back(&spawn_main(s, {"--tftp-rate", "4000"}));
    std::map<int, std::size_t> sockets_before;
    for (int s = 1; s <= SUBNETS; ++s) sockets_before[s] = udp_sockets(main_host_[s]).size();

    std::string csv = "mac,ip\n";
    add_main_targets(csv);
    const std::string targets = files_.write("targets.csv", csv);
    const std::string fw = files_.write("fw.bin", std::string(20000, 'g'));
    const std::string report = files_.file("report.json");
    std::string err;
    std::chrono::milliseconds took{};
    const int status = lab::ctrl_c_once_running(*net_, net_->computer(),
                                                {lab::cli_path(), "upload", "--targets", targets, "--parallel", "8",
                                                 "--verify-within", "6", "--report", report, fw},
                                                3000, err, took);
    EXPECT_EQ(status, 130) << err;
    EXPECT_TRUE(udp_sockets(net_->computer()).empty()) << "a socket of the cli is left";

    const json rep = files_.read_json("report.json");
    ASSERT_TRUE(rep.is_array()) << files_.read("report.json");
    ASSERT_EQ(rep.size(), static_cast<std::size_t>(SUBNETS * PER_SUBNET));
    int ok = 0, stopped = 0, never_started = 0;
    for (const json& o : rep) {
        if (o["outcome"] == "ok") {
            ++ok;
            continue;
        }
        EXPECT_EQ(o["outcome"], "cancelled") << o.dump();
        EXPECT_FALSE(o["verified"].get<bool>()) << o.dump();
        if (o["reason"] == "cancelled before it started") {
            ++never_started;
            EXPECT_EQ(o["started"], "") << o.dump();
            EXPECT_EQ(o["bytes"], 0) << o.dump();
        } else {
            ++stopped;
            EXPECT_LT(o["bytes"].get<std::uint64_t>(), 20000u) << o.dump();
        }
    }
    EXPECT_GT(ok, 0);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(never_started, 0);

    // The devices were told: each transfer cut short ended at once on the
    // device's side, and no transfer socket is left open there.
    int told = 0;
    for (int s = 2; s <= SUBNETS; ++s)
        for (const auto& [mac, lines] : lab::tftp_lines(*sims[static_cast<std::size_t>(s - 1)], "aborted", 1000))
            for (const json& ev : lines) told += ev["reason"].get<std::string>().rfind("the peer sent ERROR", 0) == 0;
    EXPECT_EQ(told, stopped);
    for (int s = 2; s <= SUBNETS; ++s)
        EXPECT_EQ(udp_sockets(main_host_[s]).size(), sockets_before[s]) << "a transfer is still open on subnet " << s;

    // The slow receivers are made fast; --resume runs only what did not end
    // ok, and no device gets the firmware twice.
    std::vector<lab::process*> all = sims;
    for (int s = 2; s <= SUBNETS; ++s) {
        sims[static_cast<std::size_t>(s - 1)]->stop();
        all.push_back(&spawn_main(s));
    }
    const lab::result again = cli({"upload", "--resume", report, "--format", "ndjson", "--verify-within", "6",
                                   "--report", report, fw});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    std::set<std::string> queued;
    for (const std::string& line : lab::lines(again.out)) {
        const json ev = json::parse(line, nullptr, false);
        ASSERT_FALSE(ev.is_discarded()) << line;
        if (ev["event"] == "queued") queued.insert(ev["mac"].get<std::string>());
    }
    EXPECT_EQ(queued.size(), rep.size() - static_cast<std::size_t>(ok));
    for (const json& o : rep) EXPECT_EQ(queued.contains(o["mac"].get<std::string>()), o["outcome"] != "ok") << o.dump();

    const json rep2 = files_.read_json("report.json");
    ASSERT_TRUE(rep2.is_array());
    ASSERT_EQ(rep2.size(), rep.size());
    for (const json& o : rep2) EXPECT_EQ(o["outcome"], "ok") << o.dump();
    std::map<std::string, int> taken;
    for (const auto& [mac, seen] : uploads(all)) taken[mac] = static_cast<int>(seen.size());
    EXPECT_EQ(taken.size(), rep.size());
    for (const auto& [mac, n] : taken) EXPECT_EQ(n, 1) << mac << " got the firmware " << n << " times";
}

}  // namespace campaign_200_test
