// pelodrix-cli setip --plan in the lab: a plan is checked against the site
// before anything is sent, applied one device at a time, checked by a scan
// and reported.
#include <signal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lab.h"
#include "lab_files.h"
#include "lab_text.h"

namespace setip_plan_test {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string HEAD = "mac,new_ip,mask,gateway,dhcp\n";

// One simulated device. `subnet` is an index into plan_lab::subnets, 0 for 10.93.1.x and 1 for
// 10.93.2.x, so `cidr` must lie in the subnet the index picks. `sim_args` follow --mac on the
// simulator's command line.
struct device_spec {
    int subnet;
    const char* mac;
    const char* cidr;
    std::vector<std::string> sim_args;
};

// The computer on 10.93.1.1/24 and 10.93.2.1/24; devices each in a namespace
// of their own.
struct plan_lab : ::testing::Test {
    // Stays null until SetUp has passed the root check, so start() and cli() can be used only
    // after SetUp.
    std::unique_ptr<lab::network> net;
    int subnets[2] = {-1, -1};
    // Non-owning pointers to the processes spawn_sim returns, in the order the devices were given:
    // sims[i] is the simulator of the i-th device_spec. Tests rely on this to pair a log with a
    // plan row.
    std::vector<lab::process*> sims;
    lab::scratch_dir files;

    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net = std::make_unique<lab::network>();
        subnets[0] = net->add_subnet("10.93.1.1/24");
        subnets[1] = net->add_subnet("10.93.2.1/24");
    }

    void start(const std::vector<device_spec>& devices) {
        for (const auto& d : devices) {
            std::vector<std::string> args{"--mac", d.mac};
            args.insert(args.end(), d.sim_args.begin(), d.sim_args.end());
            sims.push_back(&net->spawn_sim(net->add_host(subnets[d.subnet], {d.cidr}), args));
        }
    }

    // The program path and "setip" go in front in that order, so callers pass only what follows
    // the subcommand. The call runs in the computer's namespace and returns a finished result; the
    // Ctrl-C test spawns the process itself because it must signal it while it runs.
    lab::result cli(std::vector<std::string> args, int timeout_s = 60) {
        args.insert(args.begin(), {lab::cli_path(), "setip"});
        return net->run(net->computer(), args, timeout_s);
    }

    // Log lines of the simulators that show a set-IP request arriving or an
    // address taken; with `named_only`, requests for other devices left out.
    std::vector<std::string> setip_traffic(const std::vector<lab::process*>& of, bool named_only = false) {
        std::vector<std::string> seen;
        for (auto* s : of)
            for (const auto& line : s->lines_so_far(300)) {
                // The match is on the raw log text, so it depends on the simulator writing no
                // space after the colon. Address events pass whatever `named_only` says: a device
                // that moved counts as traffic even when its request was filtered out.
                const bool request = line.find("\"kind\":\"setip\"") != std::string::npos &&
                                     (!named_only || line.find("\"devices\"") != std::string::npos);
                if (request || line.find("\"event\":\"address\"") != std::string::npos) seen.push_back(line);
            }
        return seen;
    }
};

const std::vector<device_spec> three = {
    {0, "02:00:00:00:93:01", "10.93.1.10/24", {}},
    {0, "02:00:00:00:93:02", "10.93.1.11/24", {}},
    {1, "02:00:00:00:93:03", "10.93.2.10/24", {}},
};

struct refused_case {
    const char* name;
    std::vector<std::string> flags;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// its type. Failure output then shows the case name instead of a dump of the struct's bytes.
void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

// plan_lab already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class plan_refused : public plan_lab, public ::testing::WithParamInterface<refused_case> {};

}  // namespace

// Line 2 takes the address of a device that keeps it, line 3 a gateway
// outside its subnet: both are listed, exit 1, and no device hears a thing.
TEST_P(plan_refused, ListsEveryConflictAndSendsNothing) {
    start(three);
    const std::string plan = files.write("plan.csv", HEAD +
                                                         "02:00:00:00:93:01,10.93.1.11,255.255.255.0,10.93.1.1,0\n"
                                                         "02:00:00:00:93:03,10.93.2.50,255.255.255.0,10.93.1.1,0\n");
    std::vector<std::string> args{"--plan", plan, "--time", "2"};
    args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
    const auto r = cli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string in_use = "line 2: conflict (address-in-use): 10.93.1.11 is already the address of 02:00:00:00:93:02.";
    const std::string gateway = "line 3: conflict (gateway-outside): The gateway 10.93.1.1 is not in the subnet of "
                                "10.93.2.50 with mask 255.255.255.0.";
    const auto out = lab::lines(r.out);
    // Each message must be a whole line of the output, not a part of one, while the order of the
    // two is left open.
    EXPECT_NE(std::find(out.begin(), out.end(), in_use), out.end()) << r.out;
    EXPECT_NE(std::find(out.begin(), out.end(), gateway), out.end()) << r.out;
    EXPECT_NE(r.err.find("2 conflicts"), std::string::npos) << r.err;
    // All three logs are read without the `named_only` filter, so even a request that names none
    // of these devices fails the test. Comparing with an empty vector, rather than checking a
    // size, makes a failure print the offending lines.
    EXPECT_EQ(setip_traffic(sims), std::vector<std::string>{}) << "a refused plan sent something";
}

INSTANTIATE_TEST_SUITE_P(Lab, plan_refused,
                         ::testing::Values(refused_case{"dry_run", {"--dry-run"}},
                                           refused_case{"without_force", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(plan_lab, DryRunOfACleanPlanSaysWhatWouldBeSentAndSendsNothing) {
    start(three);
    // Columns are found by header name here: the order differs from HEAD and two names are in
    // capitals. The rows list device 03 before device 01, and the output has to follow the plan's
    // order. The DHCP row writes "yes" and leaves address, mask and gateway empty.
    const std::string plan = files.write("plan.csv", "MAC,DHCP,new_ip,mask,gateway\n"
                                                     "02:00:00:00:93:03,0,10.93.2.60,255.255.255.0,10.93.2.1\n"
                                                     "02:00:00:00:93:01,yes,,,\n");
    const auto r = cli({"--plan", plan, "--dry-run", "--time", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lab::lines(r.out),
              (std::vector<std::string>{
                  "line 2: would send 02:00:00:00:93:03 (now 10.93.2.10): 10.93.2.60 mask 255.255.255.0 gateway 10.93.2.1",
                  "line 3: would send 02:00:00:00:93:01 (now 10.93.1.10): DHCP"}));
    EXPECT_EQ(setip_traffic(sims), std::vector<std::string>{});
}

// Rows that cannot be read stand among the others: a dry run previews every
// row, each with its error or its conflicts, and exits 2; without --dry-run
// each unreadable row is named and nothing is scanned or sent.
TEST_F(plan_lab, DryRunShowsEveryRowsErrorAndConflictAndTheOthersStillPreview) {
    start(three);
    const std::string plan = files.write("plan.csv", HEAD +
                                                         "02:00:00:00:93:01,10.93.1.11,255.255.255.0,10.93.1.1,0\n"
                                                         "02:00:00:00:93:02,10.93.1.12,255.0.255.0,,0\n"
                                                         "02:00:00:00:93:03,10.93.2.60,255.255.255.0,10.93.2.1,0\n"
                                                         "nope,10.93.1.13,255.255.255.0,,0\n");
    const auto r = cli({"--plan", plan, "--dry-run", "--time", "2"});
    // Unreadable rows outrank conflicts: a plan with conflicts alone ends with 1, but this one,
    // with one conflict and two unreadable rows, ends with 2.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lab::lines(r.out),
              (std::vector<std::string>{
                  "line 2: would send 02:00:00:00:93:01 (now 10.93.1.10): 10.93.1.11 mask 255.255.255.0 gateway 10.93.1.1",
                  "line 2: conflict (address-in-use): 10.93.1.11 is already the address of 02:00:00:00:93:02.",
                  "line 3: error: invalid subnet mask: its one bits must come first",
                  "line 4: would send 02:00:00:00:93:03 (now 10.93.2.10): 10.93.2.60 mask 255.255.255.0 gateway 10.93.2.1",
                  "line 5: error: invalid MAC address"}))
        << r.out;
    EXPECT_NE(r.err.find("2 rows that cannot be read, 1 conflict; nothing was sent (dry run).\n"), std::string::npos)
        << r.err;

    const auto nd = cli({"--plan", plan, "--dry-run", "--time", "2", "--format", "ndjson"});
    EXPECT_EQ(nd.status, 2) << nd.err;
    std::vector<std::string> errors;
    for (const std::string& line : lab::lines(nd.out)) {
        // With exceptions turned off, bad text gives a discarded value, so the assertion below can
        // show the offending line instead of the test ending in a parse exception.
        const json ev = json::parse(line, nullptr, false);
        ASSERT_FALSE(ev.is_discarded()) << line;
        if (ev["event"] == "error") errors.push_back(std::to_string(ev["line"].get<int>()) + " " + ev["text"].get<std::string>());
    }
    EXPECT_EQ(errors, (std::vector<std::string>{"3 invalid subnet mask: its one bits must come first",
                                                "5 invalid MAC address"}))
        << nd.out;

    const auto applied = cli({"--plan", plan, "--force"});
    EXPECT_EQ(applied.status, 2) << applied.err;
    EXPECT_EQ(applied.err, "error: " + plan + ": line 3: invalid subnet mask: its one bits must come first\n" +
                               "error: " + plan + ": line 5: invalid MAC address\n");
    EXPECT_EQ(setip_traffic(sims), std::vector<std::string>{});
}

// Six devices on two subnets, two of them swapping places through a free
// address: each is sent its row in turn, answers at its new address, and the
// report says so.
TEST_F(plan_lab, CleanPlanIsAppliedVerifiedAndReported) {
    start({
        {0, "02:00:00:00:93:01", "10.93.1.10/24", {}},
        {0, "02:00:00:00:93:02", "10.93.1.11/24", {}},
        {0, "02:00:00:00:93:03", "10.93.1.12/24", {}},
        {1, "02:00:00:00:93:04", "10.93.2.10/24", {}},
        {1, "02:00:00:00:93:05", "10.93.2.11/24", {}},
        {1, "02:00:00:00:93:06", "10.93.2.12/24", {}},
    });
    struct row {
        const char* mac;
        const char* new_ip;
    };
    const std::vector<row> rows = {
        {"02:00:00:00:93:01", "10.93.1.50"}, {"02:00:00:00:93:02", "10.93.1.10"},  // takes the address 1 gave up
        {"02:00:00:00:93:03", "10.93.1.52"}, {"02:00:00:00:93:04", "10.93.2.50"},
        {"02:00:00:00:93:05", "10.93.2.51"}, {"02:00:00:00:93:06", "10.93.2.52"},
    };
    std::string text = HEAD;
    for (const auto& r : rows)
        text += std::string(r.mac) + "," + r.new_ip + ",255.255.255.0," +
                (std::string(r.new_ip).rfind("10.93.1.", 0) == 0 ? "10.93.1.1" : "10.93.2.1") + ",0\n";
    const std::string plan = files.write("plan.csv", text);
    const std::string report = files.file("report.json");

    const auto r = cli({"--plan", plan, "--time", "2", "--report", report});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const json doc = files.read_json("report.json");
    ASSERT_TRUE(doc.is_array()) << r.err;
    // This has to stop the test on a mismatch, because the loop indexes the constant array by row,
    // and reading past its end would be undefined.
    ASSERT_EQ(doc.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].mac);
        EXPECT_EQ(doc[i]["mac"], rows[i].mac);
        EXPECT_EQ(doc[i]["ip"], rows[i].new_ip);
        EXPECT_EQ(doc[i]["outcome"], "ok");
        EXPECT_EQ(doc[i]["verified"], true);
        EXPECT_EQ(doc[i]["reason"], "");
        EXPECT_NE(doc[i]["started"], "");
        // The times are compared as text, which follows time order only while they share one
        // fixed-width format with the largest unit first. Equal values are allowed, since a step
        // may be shorter than the clock's resolution.
        EXPECT_LE(doc[i]["started"].get<std::string>(), doc[i]["ended"].get<std::string>());
        if (i > 0) {
            EXPECT_LE(doc[i - 1]["ended"].get<std::string>(), doc[i]["started"].get<std::string>()) << "not one at a time";
        }
    }
    // Each device itself says it moved, to the address of its own row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The report is the program's own account; this line comes from the device, so a report
        // claiming a move that did not happen is caught here.
        const std::string moved = sims[i]->wait_for("\"event\":\"address\"", 1000);
        ASSERT_FALSE(moved.empty()) << rows[i].mac;
        const json ev = json::parse(moved);
        EXPECT_EQ(ev["moved"], true) << moved;
        EXPECT_EQ(ev["new"], rows[i].new_ip) << moved;
    }
}

TEST_F(plan_lab, ADeviceThatNeverConfirmsFailsTheRunAndTheOthersGoOn) {
    // A fail rate of 1 makes the simulator drop each set-IP request, so the program waits out its
    // full 10 seconds before turning to the second device. That wait and the scans must fit in the
    // 60 seconds cli() allows.
    start({
        {0, "02:00:00:00:93:01", "10.93.1.10/24", {"--setip-fail-rate", "1"}},
        {1, "02:00:00:00:93:02", "10.93.2.10/24", {}},
    });
    const std::string plan = files.write("plan.csv", HEAD + "02:00:00:00:93:01,10.93.1.70,255.255.255.0,,0\n"
                                                            "02:00:00:00:93:02,10.93.2.70,255.255.255.0,,0\n");
    const std::string report = files.file("report.json");
    const auto r = cli({"--plan", plan, "--time", "2", "--report", report, "--format", "ndjson"});
    EXPECT_EQ(r.status, 1) << r.err;
    const json doc = files.read_json("report.json");
    ASSERT_TRUE(doc.is_array() && doc.size() == 2) << doc.dump();
    EXPECT_EQ(doc[0]["outcome"], "failed");
    EXPECT_EQ(doc[0]["verified"], false);
    EXPECT_EQ(doc[0]["reason"], "No answer from the device within 10 seconds.");
    EXPECT_EQ(doc[0]["ip"], "10.93.1.10") << "a device that did not move is where it was";
    EXPECT_EQ(doc[1]["outcome"], "ok");
    EXPECT_EQ(doc[1]["verified"], true);
    // Standard output is one JSON object per line.
    for (const auto& line : lab::lines(r.out)) EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
}

TEST_F(plan_lab, CtrlCEndsTheWaitAndTheReportIsWritten) {
    // The silent device holds the program in its wait, which gives the signal something to
    // interrupt. The second device would answer normally, so only the cancellation keeps it from
    // moving.
    start({{0, "02:00:00:00:93:01", "10.93.1.10/24", {"--setip", "silent"}},
           {0, "02:00:00:00:93:02", "10.93.1.11/24", {}}});
    const std::string plan = files.write("plan.csv", HEAD + "02:00:00:00:93:01,10.93.1.80,255.255.255.0,,0\n"
                                                            "02:00:00:00:93:02,10.93.1.81,255.255.255.0,,0\n");
    const std::string report = files.file("report.json");
    lab::process& p =
        net->spawn(net->computer(), {lab::cli_path(), "setip", "--plan", plan, "--time", "2", "--report", report});
    // The scan takes 2 s; then the first device is waited for.
    ASSERT_FALSE(sims[0]->wait_for("\"new_ip\"", 8000).empty()) << p.err_so_far();
    ASSERT_EQ(::kill(p.pid, SIGINT), 0);
    // The 5 second limit is shorter than the 10 seconds the program waits for an answer, so an
    // exit within it comes from the signal and not from the timeout. The expected status 130 is
    // 128 plus SIGINT, which is 2.
    const auto t0 = std::chrono::steady_clock::now();
    while (p.running() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(p.stop(), 130);
    const json doc = files.read_json("report.json");
    ASSERT_TRUE(doc.is_array() && doc.size() == 2) << doc.dump() << p.err_so_far();
    EXPECT_EQ(doc[0]["outcome"], "cancelled");
    EXPECT_EQ(doc[1]["outcome"], "skipped");
    // Both devices share a subnet and may hear the same broadcast, so `named_only` is needed:
    // otherwise the request for the first device could be counted against the second.
    EXPECT_EQ(setip_traffic({sims[0]}, true).size(), 1u);
    EXPECT_EQ(setip_traffic({sims[1]}, true), std::vector<std::string>{}) << "sent its row after Ctrl-C";
}

namespace {

// Only the end of standard error is compared, because a message about a row begins with the path
// of the plan in the scratch directory.
struct usage_case {
    const char* name;
    std::string plan;  // written to plan.csv
    std::vector<std::string> extra;
    const char* err;  // how standard error ends
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

class plan_usage : public plan_lab, public ::testing::WithParamInterface<usage_case> {};

}  // namespace

TEST_P(plan_usage, ExitsTwoAndSaysWhy) {
    const std::string plan = files.write("plan.csv", GetParam().plan);
    std::vector<std::string> args{"--plan", plan};
    args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
    const auto r = cli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string want = std::string(GetParam().err) + "\n";
    // Guards the unsigned subtraction below: with 10 characters of output and 32 wanted, the
    // difference would wrap to a huge offset and substr would throw.
    ASSERT_GE(r.err.size(), want.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - want.size()), want) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lab, plan_usage,
    ::testing::Values(
        usage_case{"bad_mac_names_its_line", HEAD + "02:00:00:00:93:01,10.93.1.5,255.255.255.0,,0\nxx,10.93.1.6,255.255.255.0,,0\n",
                   {}, ": line 3: invalid MAC address"},
        usage_case{"no_rows", HEAD, {}, "error: the plan lists no device"},
        usage_case{"with_a_single_device_option", HEAD, {"--mac", "02:00:00:00:93:01"},
                   "pelodrix-cli: --plan excludes --mac (see --help)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace setip_plan_test
