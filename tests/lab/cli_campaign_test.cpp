// pelodrix-cli upload/reboot --targets over a site of simulated devices on two
// subnets: eight at a time, a device whose receiver fails is reported and run
// again with --resume, no device gets the firmware twice, a device that does
// not come back after a reboot is reported as not verified, a failed canary
// wave holds back the rest, an address two devices share gets nothing, and
// the report is written before anything is sent and as each device ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab.h"
#include "lab_files.h"
#include "lab_text.h"

namespace cli_campaign_test {

namespace {

using json = nlohmann::json;

// Used for the simulator's --count, the target lists and the expected counts, so these change
// together. With 12, the full list has 2 * 12 + 1 = 25 devices, the last being the one whose
// receiver fails.
constexpr int PER_SUBNET = 12;

// Both numbers go in as two upper-case hex digits: mac_of(1, 12) is 02:00:00:00:01:0C. The tests
// compare this text with the MACs in reports and events, so the case of the letters matters.
std::string mac_of(int subnet, int k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:00:00:00:%02X:%02X", subnet, k);
    return buf;
}
std::string ip_of(int subnet, int k) { return "10.71." + std::to_string(subnet) + "." + std::to_string(19 + k); }

// Two subnets with twelve devices each (10.71.S.20 ...), and one more device
// on subnet 1 whose receiver fails every transfer.
class CliCampaign : public ::testing::Test {
protected:
    // Builds the site anew for each test and fills targets_ along the way: twelve rows for subnet
    // 1, twelve for subnet 2, then the failing device.
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net_ = std::make_unique<lab::network>();
        for (int s = 1; s <= 2; ++s) {
            // Tests that add a host later name the subnet by its place in this order: 0 for
            // 10.71.1, 1 for 10.71.2.
            const int subnet = net_->add_subnet("10.71." + std::to_string(s) + ".1/24");
            const std::string host = net_->add_host(subnet, {ip_of(s, 1) + "/24"});
            // One process plays all twelve devices of a subnet, counting up from the first MAC and
            // address. The two seconds of silence matter to the reboot tests: a device that never
            // goes quiet is not taken as restarted.
            sims_.push_back(&net_->spawn_sim(host, {"--tftp", "--count", std::to_string(PER_SUBNET), "--mac",
                                                     mac_of(s, 1), "--ip", ip_of(s, 1), "--distinct-ips",
                                                     "--add-addresses", "--reboot-silence-s", "2"}));
            for (int k = 1; k <= PER_SUBNET; ++k) targets_ += mac_of(s, k) + "," + ip_of(s, k) + "\n";
        }
        // Kept in a member so that a test can start a working receiver on the same host, at the
        // address the report already holds.
        bad_host_ = net_->add_host(0, {"10.71.1.200/24"});
        // Held apart from sims_, so counts taken over sims_ leave this device out. A test that
        // wants it counted has to add it.
        bad_ = &net_->spawn_sim(bad_host_, {"--tftp", "--mac", BAD_MAC, "--tftp-fail-after", "1"});
        targets_ += std::string(BAD_MAC) + ",10.71.1.200\n";
        // The size is what the "bytes" field of a finished upload is compared with.
        fw_ = dir_.write("fw.bin", std::string(20000, 'x'));
    }

    // Puts the program's path in front of args and runs it to its end on the lab's computer. Tests
    // that must signal the program while it runs use spawn or ctrl_c_once_running instead.
    lab::result cli(std::vector<std::string> args, int timeout_s = 60) {
        args.insert(args.begin(), lab::cli_path());
        return net_->run(net_->computer(), args, timeout_s);
    }

    // Parses with exceptions off: text that is not JSON gives a discarded value, which is not an
    // array. The callers' is_array() assertion thus catches a broken report and prints its text.
    static json report_of(const std::string& text) {
        json j = json::parse(text, nullptr, false);
        return j;
    }

    // Adds to counts instead of replacing it, so one map can gather several simulators. Passing
    // the same simulator twice into one map would count its uploads twice.
    static void count_uploads(lab::process& sim, std::map<std::string, std::vector<int>>& counts) {
        lab::count_uploads(sim, counts);
    }

    // The fifth byte is 0F, which mac_of gives for neither subnet 1 nor 2, so it cannot clash with
    // an ordinary device.
    static constexpr const char* BAD_MAC = "02:00:00:00:0F:01";
    // Declared before net_ and so destroyed after it: the files are still there while the network
    // is taken down.
    lab::scratch_dir dir_;
    std::unique_ptr<lab::network> net_;
    // Plain pointers to processes started through net_, in subnet order. They must stay valid
    // while tests start more simulators.
    std::vector<lab::process*> sims_;
    lab::process* bad_ = nullptr;
    std::string bad_host_;
    // Starts with the header line; SetUp appends the rows. The simulators are already running when
    // a test writes it to a file.
    std::string targets_ = "mac,ip\n";
    std::string fw_;
};

}  // namespace

// Runs the whole site once with one bad receiver, then resumes from the report of that run. The
// simulators' own upload counts are checked after both runs, so the report is not taken at its
// word.
TEST_F(CliCampaign, UploadReportsEachDeviceOnceAndResumeRunsOnlyTheRest) {
    const std::string targets = dir_.write("targets.csv", targets_);
    const std::string report = dir_.file("report.json");
    const lab::result r = cli({"upload", "--targets", targets, "--parallel", "8", "--verify-within", "10", "--report",
                               report, fw_});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // one device failed

    const json rep = report_of(dir_.read("report.json"));
    ASSERT_TRUE(rep.is_array()) << dir_.read("report.json");
    // 2 * 12 + 1 = 25 rows: the failed device has one too.
    ASSERT_EQ(rep.size(), static_cast<std::size_t>(2 * PER_SUBNET + 1));
    std::set<std::string> macs;
    for (const json& o : rep) {
        for (const char* key : {"mac", "ip", "outcome", "verified", "reason", "started", "ended", "bytes"})
            EXPECT_TRUE(o.contains(key)) << key << " missing in " << o.dump();
        macs.insert(o["mac"].get<std::string>());
        EXPECT_EQ(o["started"].get<std::string>().size(), 20u) << o.dump();  // 2026-12-17T07:30:00Z
        if (o["mac"] == BAD_MAC) {
            EXPECT_EQ(o["outcome"], "failed") << o.dump();
            EXPECT_FALSE(o["verified"].get<bool>());
            // Only that some reason is given; its wording is not fixed by this test.
            EXPECT_NE(o["reason"], "");
        } else {
            EXPECT_EQ(o["outcome"], "ok") << o.dump();
            EXPECT_TRUE(o["verified"].get<bool>()) << o.dump();
            EXPECT_EQ(o["reason"], "");
            EXPECT_EQ(o["bytes"], 20000);
        }
    }
    // A set drops duplicates, so equal sizes mean that no MAC has two rows.
    EXPECT_EQ(macs.size(), rep.size());

    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    // 24, not 25: the failing device runs in bad_, which is not in sims_.
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(2 * PER_SUBNET));
    for (const auto& [mac, seen] : counts) EXPECT_EQ(seen, std::vector<int>{1}) << mac;

    // The failing receiver is mended; --resume sends only to it.
    bad_->stop();
    // Started only after the old process has stopped, as it takes over the same host and MAC.
    // Without --tftp-fail-after its transfers can finish.
    auto& mended = net_->spawn_sim(bad_host_, {"--tftp", "--mac", BAD_MAC});
    // The same file is read by --resume and written by --report. The new report must therefore
    // carry over the 24 devices that were already ok, which the size check below relies on.
    const lab::result again = cli({"upload", "--resume", report, "--parallel", "8", "--verify-within", "10",
                                   "--report", report, fw_});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const json rep2 = report_of(dir_.read("report.json"));
    ASSERT_TRUE(rep2.is_array());
    EXPECT_EQ(rep2.size(), rep.size());
    for (const json& o : rep2) EXPECT_EQ(o["outcome"], "ok") << o.dump();

    // A new map, filled from the same simulators again. If it equals the first count, the second
    // run added no upload to any of them.
    std::map<std::string, std::vector<int>> after;
    for (lab::process* s : sims_) count_uploads(*s, after);
    EXPECT_EQ(after, counts) << "a device that had its firmware got it again";
    std::map<std::string, std::vector<int>> mended_counts;
    count_uploads(mended, mended_counts);
    // If the device had no upload, operator[] makes an empty list here, so the comparison fails
    // with a message instead of the test crashing.
    EXPECT_EQ(mended_counts[BAD_MAC], std::vector<int>{1});
}

TEST_F(CliCampaign, NdjsonSaysEachChangeAsItHappens) {
    // One device from each subnet, both quick, so the run ends with status 0 and each device goes
    // through the full chain of events.
    const std::string targets = dir_.write("two.csv", "mac,ip\n" + mac_of(1, 1) + "," + ip_of(1, 1) + "\n" +
                                                          mac_of(2, 1) + "," + ip_of(2, 1) + "\n");
    const lab::result r = cli({"upload", "--targets", targets, "--format", "ndjson", "--verify-within", "10", fw_});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::vector<std::string>> events;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const json ev = json::parse(line, nullptr, false);
        ASSERT_FALSE(ev.is_discarded()) << line;
        // Grouped by MAC because the lines of two devices handled at the same time can be mixed.
        // Within one device the order of arrival is kept, and that is what is checked.
        events[ev["mac"].get<std::string>()].push_back(ev["event"].get<std::string>());
        // No outcome before the device has ended.
        const bool before_end = ev["event"] == "queued" || ev["event"] == "running" || ev["event"] == "progress";
        // Checks both directions: "outcome" is null on queued, running and progress, and set on
        // each other event.
        EXPECT_EQ(ev["outcome"].is_null(), before_end) << line;
    }
    ASSERT_EQ(events.size(), 2u) << r.out;
    for (auto& [mac, list] : events) {
        // How many progress lines come depends on timing, so they are taken out before the order
        // of the others is compared.
        std::erase(list, "progress");
        EXPECT_EQ(list, (std::vector<std::string>{"queued", "running", "done", "verifying", "verified"})) << mac;
    }
}

TEST_F(CliCampaign, RebootOfADeviceThatStaysAwayIsNotVerified) {
    // One device that stays quiet for two minutes after a reboot.
    const std::string host = net_->add_host(1, {"10.71.2.200/24"});
    // No --tftp: a reboot sends no firmware. The 120 s of silence far outlast the 6 s of
    // --verify-within, while the two ordinary devices are back after 2 s.
    net_->spawn_sim(host, {"--mac", "02:00:00:00:0E:01", "--reboot-silence-s", "120"});
    const std::string targets = dir_.write("reboot.csv", "mac,ip\n" + mac_of(1, 2) + "," + ip_of(1, 2) + "\n" +
                                                             mac_of(2, 3) + "," + ip_of(2, 3) +
                                                             "\n02:00:00:00:0E:01,10.71.2.200\n");
    const std::string report = dir_.file("reboot.json");
    const lab::result r = cli({"reboot", "--targets", targets, "--verify-within", "6", "--report", report});
    // Status 1 although each outcome below is ok: a device that took the request but was not
    // verified is enough to make the run fail.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json rep = report_of(dir_.read("reboot.json"));
    ASSERT_TRUE(rep.is_array());
    ASSERT_EQ(rep.size(), 3u);
    for (const json& o : rep) {
        EXPECT_EQ(o["outcome"], "ok") << o.dump();
        const bool away = o["mac"] == "02:00:00:00:0E:01";
        EXPECT_EQ(o["verified"].get<bool>(), !away) << o.dump();
        if (away) {
            // The 6 comes from --verify-within above; change both together.
            EXPECT_EQ(o["reason"], "not seen again within 6 s");
        } else {
            EXPECT_EQ(o["reason"], "");
        }
    }
}

TEST_F(CliCampaign, RebootOfADeviceThatNeverWentQuietIsNotVerified) {
    // This one takes the request but never goes down: its answers all along
    // do not show that it restarted.
    const std::string host = net_->add_host(1, {"10.71.2.201/24"});
    // With 0 s of silence the device answers throughout. The ordinary device beside it goes quiet
    // for 2 s and is back within the 5 s allowed, so it shows what a real restart looks like.
    net_->spawn_sim(host, {"--mac", "02:00:00:00:0E:02", "--reboot-silence-s", "0"});
    const std::string targets = dir_.write("steady.csv", "mac,ip\n" + mac_of(2, 5) + "," + ip_of(2, 5) +
                                                             "\n02:00:00:00:0E:02,10.71.2.201\n");
    const std::string report = dir_.file("steady.json");
    const lab::result r = cli({"reboot", "--targets", targets, "--verify-within", "5", "--report", report});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json rep = report_of(dir_.read("steady.json"));
    ASSERT_TRUE(rep.is_array());
    ASSERT_EQ(rep.size(), 2u);
    for (const json& o : rep) {
        const bool steady = o["mac"] == "02:00:00:00:0E:02";
        EXPECT_EQ(o["outcome"], "ok") << o.dump();
        EXPECT_EQ(o["verified"].get<bool>(), !steady) << o.dump();
        if (steady) {
            // A different reason from "not seen again": this device was seen all the time, but
            // without the gap that shows a restart.
            EXPECT_EQ(o["reason"], "kept answering: it did not restart within 5 s") << o.dump();
        }
    }
}

// The list has neither a header nor an address column, so the program has to scan before it can
// send anything.
TEST_F(CliCampaign, UploadToDevicesNamedOnlyByMacFindsTheirAddresses) {
    // Two devices by MAC alone, and one that is nowhere.
    const std::string targets =
        dir_.write("macs.txt", mac_of(1, 3) + "\n" + mac_of(2, 4) + "\n02:00:00:00:0C:01\n");
    const std::string report = dir_.file("macs.json");
    const lab::result r = cli({"upload", "--targets", targets, "--verify-within", "10", "--report", report, fw_});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json rep = report_of(dir_.read("macs.json"));
    ASSERT_TRUE(rep.is_array()) << dir_.read("macs.json");
    ASSERT_EQ(rep.size(), 3u);
    for (const json& o : rep) {
        if (o["mac"] == "02:00:00:00:0C:01") {
            EXPECT_EQ(o["outcome"], "failed") << o.dump();
            EXPECT_EQ(o["reason"], "not found by a scan: no address known for this device") << o.dump();
            // The device that was not found had nothing sent to it, so the checks below for a
            // finished upload do not apply.
            continue;
        }
        EXPECT_EQ(o["outcome"], "ok") << o.dump();
        EXPECT_TRUE(o["verified"].get<bool>()) << o.dump();
        // Only two MACs get this far, so one that is not mac_of(1, 3) must be mac_of(2, 4). Each
        // must have been given its own address, not the other's.
        EXPECT_EQ(o["ip"], o["mac"] == mac_of(1, 3) ? ip_of(1, 3) : ip_of(2, 4)) << o.dump();
    }
    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    // Comparing the whole map also shows that no other device of the site got the firmware because
    // of the scan.
    EXPECT_EQ(counts, (std::map<std::string, std::vector<int>>{{mac_of(1, 3), {1}}, {mac_of(2, 4), {1}}}));
}

TEST_F(CliCampaign, CtrlCEndsTransfersAndStillWritesTheReport) {
    // Three slow devices, two at a time: ten seconds each, stopped after two.
    const std::string host = net_->add_host(1, {"10.71.2.210/24"});
    // 200000 bytes at 20000 a second take 10 s. With two at a time the third device could start
    // only after that, so Ctrl-C finds two under way and one waiting.
    net_->spawn_sim(host, {"--tftp", "--tftp-rate", "20000", "--count", "3", "--mac", "02:00:00:00:0D:01", "--ip",
                           "10.71.2.210", "--distinct-ips", "--add-addresses"});
    const std::string targets = dir_.write("slow.csv", "mac,ip\n02:00:00:00:0D:01,10.71.2.210\n"
                                                       "02:00:00:00:0D:02,10.71.2.211\n"
                                                       "02:00:00:00:0D:03,10.71.2.212\n");
    const std::string big = dir_.write("big.bin", std::string(200000, 'y'));
    const std::string report = dir_.file("slow.json");
    std::string err;
    std::chrono::milliseconds took{};
    const int status = lab::ctrl_c_once_running(
        *net_, net_->computer(),
        {lab::cli_path(), "upload", "--targets", targets, "--parallel", "2", "--report", report, big}, 1000, err,
        took);
    // 130 is 128 plus 2, the number of SIGINT: the usual status of a program ended by Ctrl-C.
    EXPECT_EQ(status, 130) << err;
    // Each upload takes 10 s at the device's rate: Ctrl-C ended them.
    EXPECT_LT(took, std::chrono::seconds(8)) << "the transfers were waited out, not ended";
    const json rep = report_of(dir_.read("slow.json"));
    ASSERT_TRUE(rep.is_array()) << dir_.read("slow.json");
    ASSERT_EQ(rep.size(), 3u);
    int never_started = 0;
    for (const json& o : rep) {
        EXPECT_EQ(o["outcome"], "cancelled") << o.dump();
        EXPECT_FALSE(o["verified"].get<bool>());
        if (o["reason"] == "cancelled before it started") {
            ++never_started;
            // An empty start time sets a device that was never begun apart from one cut short.
            EXPECT_EQ(o["started"], "");
        } else {
            // Less than the full file: a transfer that had sent everything should not be reported
            // as cancelled.
            EXPECT_LT(o["bytes"].get<std::uint64_t>(), 200000u) << o.dump();
        }
    }
    EXPECT_EQ(never_started, 1);
    // The summary counts them apart: none of the three ended on its own.
    EXPECT_NE(err.find("Upload: 3 devices, 0 ok, 3 not ok (2 cancelled, 1 not started), 0 ok but not seen again "
                       "(cancelled)\n"),
              std::string::npos)
        << err;
}

// Each device's ok comes as it ends, not after the check of its wave: here
// the check waits a minute for a device that stays away, and both lines are
// there long before. Ctrl-C then ends the check, and the device still looked
// for says why it was not seen again.
TEST_F(CliCampaign, OkLinesComeAsEachDeviceEndsAndUnverifiedOnesSayWhy) {
    const std::string host = net_->add_host(1, {"10.71.2.200/24"});
    net_->spawn_sim(host, {"--mac", "02:00:00:00:0E:01", "--reboot-silence-s", "120"});
    const std::string targets = dir_.write("reboot.csv", "mac,ip\n" + mac_of(1, 2) + "," + ip_of(1, 2) +
                                                             "\n02:00:00:00:0E:01,10.71.2.200\n");
    // Started with spawn, not cli(), because the test has to read its error output and signal it
    // while it is still running.
    lab::process& run = net_->spawn(net_->computer(), {lab::cli_path(), "reboot", "--targets", targets,
                                                       "--verify-within", "60"});
    // The newline right after "ok" matters: without it, a line "ok, not verified: ..." would match
    // as well.
    const std::string oks[] = {mac_of(1, 2) + " " + ip_of(1, 2) + "  ok\n", "02:00:00:00:0E:01 10.71.2.200  ok\n"};
    const auto both = [&] {
        const std::string err = run.err_so_far();
        return err.find(oks[0]) != std::string::npos && err.find(oks[1]) != std::string::npos;
    };
    const auto t0 = std::chrono::steady_clock::now();
    // The 40 s limit is below the 60 s of --verify-within, so lines found here cannot have waited
    // for the check to run out. The loop also ends early if the program exits.
    while (run.running() && !both() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(40))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(both()) << run.err_so_far();
    // Proves that the check was still going when both ok lines were there, and that there is still
    // something for Ctrl-C to end.
    ASSERT_TRUE(run.running()) << "the check of the device that stays away ended: " << run.err_so_far();
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    const auto t1 = std::chrono::steady_clock::now();
    // Gives the program up to 20 s to end by itself before stop() is called for its status. That
    // is well short of the 60 s check, so a program that ignored Ctrl-C would still be running.
    while (run.running() && std::chrono::steady_clock::now() - t1 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(run.stop(), 130);
    const std::string err = run.err_so_far();
    // The leading newline ties the match to the start of a line, and the closing one to its end.
    EXPECT_NE(err.find("\n02:00:00:00:0E:01 10.71.2.200  ok, not verified: cancelled before it was seen again\n"),
              std::string::npos)
        << err;
    // Whether the other one was seen again before Ctrl-C is up to the clock.
    EXPECT_NE(err.find("\nReboot: 2 devices, 2 ok, 0 not ok, "), std::string::npos) << err;
}

// The canary: the first wave's device refuses the firmware, so nothing else
// gets it; --resume with --continue-on-failure then takes the rest.
TEST_F(CliCampaign, AFailedCanaryWaveHoldsBackTheRestUntilResumed) {
    // The failing device must come first: with --waves 1,2 the first wave is one device, so this
    // row alone is the canary.
    std::string list = "mac,ip\n" + std::string(BAD_MAC) + ",10.71.1.200\n";
    for (int k = 1; k <= 3; ++k) list += mac_of(1, k) + "," + ip_of(1, k) + "\n";
    const std::string targets = dir_.write("canary.csv", list);
    const std::string report = dir_.file("canary.json");
    const lab::result r = cli({"upload", "--targets", targets, "--waves", "1,2", "--no-verify", "--report", report, fw_});
    EXPECT_EQ(r.status, 1) << r.err;
    const json rep = report_of(dir_.read("canary.json"));
    ASSERT_TRUE(rep.is_array() && rep.size() == 4u) << dir_.read("canary.json");
    // The rows are read by position, so this also relies on the report keeping the order of the
    // list.
    EXPECT_EQ(rep[0]["outcome"], "failed") << rep[0].dump();
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(rep[i]["outcome"], "skipped") << rep[i].dump();
        EXPECT_EQ(rep[i]["reason"], "not started: wave 1 had failures") << rep[i].dump();
    }
    EXPECT_NE(r.err.find("not started: wave 1 had failures"), std::string::npos) << r.err;
    // 4 not ok are the refused canary and the 3 that were not started; the brackets count only the
    // latter.
    EXPECT_NE(r.err.find("Upload: 4 devices, 0 ok, 4 not ok (3 not started)\n"), std::string::npos) << r.err;
    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    // sims_ does not include the canary, so its failed transfer has no part in this count.
    EXPECT_TRUE(counts.empty()) << "a device after the failed wave got the firmware";

    // None of the four was ok, so all are run again and the canary is once more the first wave. It
    // fails again, and --continue-on-failure is what lets the next waves start.
    const lab::result again = cli({"upload", "--resume", report, "--waves", "1,2", "--continue-on-failure",
                                   "--no-verify", "--report", report, fw_});
    EXPECT_EQ(again.status, 1) << again.err;  // the canary still refuses
    // Nothing looked for them: each ok says so.
    for (int k = 1; k <= 3; ++k)
        EXPECT_NE(again.err.find(mac_of(1, k) + " " + ip_of(1, k) + "  ok, not verified: --no-verify\n"),
                  std::string::npos)
            << again.err;
    // counts was empty after the first run, so filling the same map again counts nothing twice.
    for (lab::process* s : sims_) count_uploads(*s, counts);
    EXPECT_EQ(counts, (std::map<std::string, std::vector<int>>{
                          {mac_of(1, 1), {1}}, {mac_of(1, 2), {1}}, {mac_of(1, 3), {1}}}));
}

// Two devices at one address, among the ordinary ones: the CLI says so
// before it starts, neither gets anything (whichever answered would get the
// other's firmware), and the rest are flashed.
TEST_F(CliCampaign, DevicesSharingAnAddressGetNothingAndTheRestGoOn) {
    const std::string host = net_->add_host(0, {"10.71.1.150/24"});
    // Without --distinct-ips both devices answer at the host's own address, 10.71.1.150. Their
    // MACs count up from 0E:01, so the second is 0E:02.
    lab::process& pair = net_->spawn_sim(host, {"--tftp", "--count", "2", "--mac", "02:00:00:00:0E:01"});
    std::string list = "mac,ip\n02:00:00:00:0E:01,10.71.1.150\n";
    for (int s = 1; s <= 2; ++s)
        for (int k = 1; k <= PER_SUBNET; ++k) list += mac_of(s, k) + "," + ip_of(s, k) + "\n";
    // The other half of the pair stands at the far end, with 24 ordinary rows between them: the
    // clash must be found over the whole list, not between neighbours.
    list += "02:00:00:00:0E:02,10.71.1.150\n";
    const std::string targets = dir_.write("shared.csv", list);
    const std::string report = dir_.file("shared.json");
    const lab::result r = cli({"upload", "--targets", targets, "--no-verify", "--report", report, fw_});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto err = lab::lines(r.err);
    ASSERT_FALSE(err.empty());
    // The first line of the error output, so the warning comes before the lines about single
    // devices.
    EXPECT_EQ(err[0], "pelodrix-cli: warning: 10.71.1.150 is the address of 02:00:00:00:0E:01 and 02:00:00:00:0E:02: "
                      "nothing is sent there; give each its own address with Set IP or an IP plan first");
    const json rep = report_of(dir_.read("shared.json"));
    // 2 * 12 + 2 = 26 rows. is_array() is asked first, so size() is compared only for a real
    // report.
    ASSERT_TRUE(rep.is_array() && rep.size() == 2u * PER_SUBNET + 2) << dir_.read("shared.json");
    for (const json& o : rep) {
        if (o["ip"] == "10.71.1.150") {
            // Each of the two must name the other one, not itself.
            const std::string other = o["mac"] == "02:00:00:00:0E:01" ? "02:00:00:00:0E:02" : "02:00:00:00:0E:01";
            EXPECT_EQ(o["outcome"], "failed") << o.dump();
            EXPECT_EQ(o["reason"], "shares 10.71.1.150 with " + other +
                                       ": give each its own address with Set IP or an IP plan first");
        } else {
            EXPECT_EQ(o["outcome"], "ok") << o.dump();
        }
    }
    // Searches the simulator's raw output: a tftp event of either device would mean that an upload
    // request had reached the shared address.
    for (const std::string& line : pair.lines_so_far(300))
        EXPECT_EQ(line.find("\"event\":\"tftp\""), std::string::npos) << "sent to a shared address: " << line;
    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(2 * PER_SUBNET));
}

// A report that cannot be written is known before anything is sent.
TEST_F(CliCampaign, AReportThatCannotBeWrittenStopsItBeforeAnythingIsSent) {
    const std::string targets = dir_.write("targets.csv", targets_);
    // The directory does not exist, so writing fails even for root. A file with write permission
    // taken away would not do, since root can usually write to it all the same.
    const lab::result r = cli({"upload", "--targets", targets, "--report", "/nonexistent/r.json", fw_});
    // Status 2 stands for a run that could not begin; 1 is for one where some device did not end
    // well.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "pelodrix-cli: cannot write /nonexistent/r.json: No such file or directory\n");
    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    // Added by hand because sims_ leaves it out, and it is in the target list too.
    count_uploads(*bad_, counts);
    EXPECT_TRUE(counts.empty());
    // Goes further than the uploads: there must not even be a scan probe in the simulators'
    // output.
    for (lab::process* s : sims_)
        for (const std::string& line : s->lines_so_far(0))
            EXPECT_EQ(line.find("\"kind\":\"probe\""), std::string::npos) << "it scanned: " << line;
}

// The report is written as each device ends: a kill loses only what still
// ran, and --resume from it takes only that.
TEST_F(CliCampaign, AKilledCampaignLeavesAReportToResumeFrom) {
    const std::string host = net_->add_host(1, {"10.71.2.210/24"});
    // 60000 bytes at 20000 a second take about 3 s for each of these two. That is the time in
    // which the quick devices must end and the kill must come.
    lab::process& slow = net_->spawn_sim(host, {"--tftp", "--tftp-rate", "20000", "--count", "2", "--mac",
                                                "02:00:00:00:0D:01", "--ip", "10.71.2.210", "--distinct-ips",
                                                "--add-addresses"});
    const std::string targets = dir_.write("mixed.csv", "mac,ip\n" + mac_of(1, 1) + "," + ip_of(1, 1) + "\n" +
                                                            mac_of(1, 2) + "," + ip_of(1, 2) +
                                                            "\n02:00:00:00:0D:01,10.71.2.210\n"
                                                            "02:00:00:00:0D:02,10.71.2.211\n");
    const std::string file = dir_.write("fw60k.bin", std::string(60000, 'z'));
    const std::string report = dir_.file("killed.json");
    // --parallel 4 lets all four start together, so the slow ones are under way when the quick
    // ones end.
    lab::process& cli_run = net_->spawn(net_->computer(), {lab::cli_path(), "upload", "--targets", targets, "--parallel",
                                                           "4", "--no-verify", "--report", report, file});
    // Until the two quick devices stand in the report as ok.
    const auto oks = [&] {
        // Read while the program may still be writing. Text that is not a JSON array gives -1,
        // which is below 2, so the loop below just looks again.
        const json rep = json::parse(dir_.read("killed.json"), nullptr, false);
        if (!rep.is_array()) return -1;
        int n = 0;
        for (const json& o : rep) n += o["outcome"] == "ok";
        return n;
    };
    const auto t0 = std::chrono::steady_clock::now();
    // A look every 50 ms is fine enough to notice the two ok rows well within the 3 s that the
    // slow uploads need.
    while (oks() < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the slow uploads were done already, the kill would cut nothing short and the rest of the
    // test would show nothing.
    ASSERT_TRUE(cli_run.running()) << "the slow devices finished first: " << cli_run.err_so_far();
    // SIGKILL cannot be caught, so the program has no chance to write on its way out. What the
    // report holds now was written before.
    ASSERT_EQ(::kill(cli_run.pid, SIGKILL), 0);
    cli_run.stop();
    const json rep = report_of(dir_.read("killed.json"));
    ASSERT_TRUE(rep.is_array() && rep.size() == 4u) << dir_.read("killed.json");
    for (const json& o : rep) {
        const bool quick = o["ip"] != "10.71.2.210" && o["ip"] != "10.71.2.211";
        // The slow devices were being sent to, yet stand as "skipped": a row keeps that outcome
        // until its device has ended, and --resume takes it as still to do.
        EXPECT_EQ(o["outcome"], quick ? "ok" : "skipped") << o.dump();
        if (!quick) {
            EXPECT_EQ(o["reason"], "not finished yet") << o.dump();
        }
    }

    const lab::result again =
        cli({"upload", "--resume", report, "--parallel", "4", "--no-verify", "--report", report, file});
    // Status 0 with --no-verify: a device that was not looked for afterwards does not make the run
    // fail.
    EXPECT_EQ(again.status, 0) << again.err;
    std::map<std::string, std::vector<int>> counts;
    for (lab::process* s : sims_) count_uploads(*s, counts);
    // The slow devices were started on twice but must show one upload each: the transfer that the
    // kill cut short does not count as one.
    count_uploads(slow, counts);
    EXPECT_EQ(counts, (std::map<std::string, std::vector<int>>{{mac_of(1, 1), {1}},
                                                                {mac_of(1, 2), {1}},
                                                                {"02:00:00:00:0D:01", {1}},
                                                                {"02:00:00:00:0D:02", {1}}}));
}

namespace {

// One command line and the error it must give. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores and must be unique among the rows.
struct usage_row {
    const char* name;
    std::vector<std::string> args;  // LIST: a file that lists one device
    // The message without the leading "pelodrix-cli: " and the final newline, which the test adds.
    const char* says;
};
// Not built on CliCampaign: these command lines are turned down before any device matters, so no
// simulators are started for them.
class CliCampaignUsage : public ::testing::TestWithParam<usage_row> {};

struct unreadable_row {
    const char* name;
    // Passed on as they are; LIST is not replaced for these rows.
    std::vector<std::string> args;
    const char* says;
};
class CliCampaignUnreadable : public ::testing::TestWithParam<unreadable_row> {};

// pelodrix-cli with `args` on a lab computer of its own.
lab::result cli_alone(const std::vector<std::string>& args) {
    // A network for this one call, taken down on return. The result is a value and outlives it.
    lab::network net;
    std::vector<std::string> argv{lab::cli_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return net.run(net.computer(), argv);
}

}  // namespace

// Each row's own error, and only it: the list named is never the problem.
TEST_P(CliCampaignUsage, IsAUsageError) {
    LAB_REQUIRE_ROOT();
    lab::scratch_dir dir;
    const std::string list = dir.write("targets.csv", "mac\n02:00:00:00:00:01\n");
    // A copy, because GetParam() gives a const reference and the placeholder has to be replaced.
    std::vector<std::string> args = GetParam().args;
    // Only an argument that is exactly LIST is replaced, so a row cannot use it inside a longer
    // word.
    for (auto& a : args)
        if (a == "LIST") a = list;
    const lab::result r = cli_alone(args);
    EXPECT_EQ(r.status, 2) << r.err;
    // Compared as a whole, not searched: a second message or a usage text after the first would
    // fail the test.
    EXPECT_EQ(r.err, std::string("pelodrix-cli: ") + GetParam().says + "\n");
    EXPECT_EQ(r.out, "");
}

// /etc/hostname and /dev/null stand in the place of the firmware file, but the error in the
// options is reported first. In the last row /dev/null is the list itself: it can be read and is
// empty, which gives its own message.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliCampaignUsage,
    ::testing::Values(
        usage_row{"parallel_without_targets",
                  {"upload", "--ip", "10.0.0.1", "--parallel", "2", "/dev/null"},
                  "--parallel: needs --targets or --resume (see --help)"},
        usage_row{"ip_and_targets",
                  {"upload", "--ip", "10.0.0.1", "--targets", "LIST", "/etc/hostname"},
                  "--ip: give the device with --ip, or many with --targets or --resume (see --help)"},
        usage_row{"neither", {"upload", "/etc/hostname"},
                  "--ip: give the device with --ip, or many with --targets or --resume (see --help)"},
        usage_row{"reboot_mac_and_targets",
                  {"reboot", "--mac", "02:00:00:00:00:01", "--targets", "LIST"},
                  "--targets: names the devices; --mac and --ip name one (see --help)"},
        usage_row{"bad_waves", {"reboot", "--targets", "LIST", "--waves", "1,x"},
                  "--waves: \"1,x\" is not a list of sizes such as 1,10"},
        // A filter that matched nothing: said, not taken for success.
        usage_row{"no_devices_listed", {"reboot", "--targets", "/dev/null"}, "/dev/null: no devices listed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list that cannot be read is named with the reason, and nothing is sent.
TEST_P(CliCampaignUnreadable, SaysWhichFileAndWhy) {
    // Comes first because cli_alone builds a lab network.
    LAB_REQUIRE_ROOT();
    const lab::result r = cli_alone(GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, std::string("pelodrix-cli: ") + GetParam().says + "\n");
    EXPECT_EQ(r.out, "");
}

// The three rows cover both options that read a list and two kinds of failure. On Linux a
// directory can be opened for reading and fails only when it is read, so /etc tests the read as
// well as the open.
INSTANTIATE_TEST_SUITE_P(
    Rows, CliCampaignUnreadable,
    ::testing::Values(unreadable_row{"missing_targets",
                                     {"reboot", "--targets", "/nonexistent/targets.csv"},
                                     "cannot read /nonexistent/targets.csv: No such file or directory"},
                      unreadable_row{"missing_report",
                                     {"reboot", "--resume", "/nonexistent/report.json"},
                                     "cannot read /nonexistent/report.json: No such file or directory"},
                      unreadable_row{"targets_are_a_directory",
                                     {"reboot", "--targets", "/etc"},
                                     "cannot read /etc: Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace cli_campaign_test
