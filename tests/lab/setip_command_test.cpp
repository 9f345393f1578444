// The set-IP request in the lab, against simulated devices: the request seen
// at the device, how the wait ends for each way a device answers, and
// pelodrix-cli setip from the send to a scan that finds the device moved.
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/device_text.h"
#include "net/proto.h"
#include "net/setip_request.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace setip_command_test {

using lab::addr;
using lab::hex_of;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Every datagram a sim logs (after its ready line): the first within `ms`,
// each further one within a short grace of the one before. The commands have
// been sent by then, so a second one would already be in the log: the grace
// covers the sim's writing it, and "none" still waits the whole `ms`.
std::vector<json> received(lab::process& sim, int ms) {
    constexpr int grace_ms = 300;
    std::vector<json> out;
    // The timeout is chosen afresh on each pass: the full `ms` until something has arrived, then
    // the 300 ms grace. An empty line from wait_for ends the loop, so a test expecting silence
    // pays the whole `ms`, and one expecting a single datagram pays its arrival plus 300 ms.
    for (std::string line; !(line = sim.wait_for("\"event\":\"recv\"", out.empty() ? ms : grace_ms)).empty();)
        out.push_back(json::parse(line));
    return out;
}

using test_support::message;

// Returns the events up to and including setip_done, or whatever had come when the limit ran out.
// A missing end is not an error here, so callers check the last element themselves, after making
// sure the list is not empty.
std::vector<message> until_done(event_queue& q, std::chrono::milliseconds limit) {
    std::vector<message> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    // The limit is looked at between waits of 100 ms, so the call may overrun it by about that
    // much.
    while (std::chrono::steady_clock::now() < end) {
        auto n = q.next(100ms);
        if (!n) continue;
        out.push_back(test_support::seen(*n));
        // The event was stored before this test, so setip_done is the last element whenever it
        // came.
        if (std::holds_alternative<ev::setip_done>(*n)) break;
    }
    return out;
}

// The highest progress reported before the final 100.
long progress_before_end(const std::vector<message>& ms) {
    long top = 0;
    // Skips the last two entries, the closing 100 and WM_SETIP_DONE. For START, 0, 0, 100, DONE
    // the index runs from 0 to 2 and the result is 0. Adding 2 on the left, rather than
    // subtracting it from the unsigned size, keeps lists of fewer than two entries from wrapping
    // round.
    for (std::size_t i = 0; i + 2 < ms.size(); ++i)
        if (ms[i].id == "WM_SETIP_PROGRESS") top = std::max(top, ms[i].value);
    return top;
}

// Holds for a request sent by IP and answered within the first second: both passes still stand at
// 0, then come the closing 100 and the outcome. The final 0 has to equal int(setip_outcome::ok),
// because the row using this list checks its last event against that as well.
const std::vector<message> answered_in_first_second = {
    {"WM_SETIP_START", 0}, {"WM_SETIP_PROGRESS", 0}, {"WM_SETIP_PROGRESS", 0}, {"WM_SETIP_PROGRESS", 100}, {"WM_SETIP_DONE", 0}};

// The same MAC as the text in setip_lab::device; change both together, or requests by MAC no
// longer address the simulated device.
const std::uint8_t dev_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x20};

// The computer on two subnets, the default route on the first; the device
// under test sits on the second.
struct setip_lab : ::testing::Test {
    // Null until SetUp has got past the root check, so no lab is built before that check.
    std::unique_ptr<lab::network> net;
    int s1 = -1;

    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net = std::make_unique<lab::network>();
        // This subnet has to be added first, because it gets the default route. With the device on
        // the other one, a broadcast that merely followed the default route would never reach it.
        net->add_subnet("10.92.1.1/24");
        s1 = net->add_subnet("10.92.2.1/24");
    }

    // Puts the common MAC in front of the caller's options. Two devices made here therefore share
    // one MAC, which setip_ignored depends on. The network keeps the process; the caller gets a
    // reference for reading its log.
    lab::process& device(const char* cidr, std::vector<std::string> sim_args) {
        sim_args.insert(sim_args.begin(), {"--mac", "02:00:00:00:02:20"});
        return net->spawn_sim(net->add_host(s1, {cidr}), sim_args);
    }
};

}  // namespace

TEST_F(setip_lab, ByMacTheDeviceGetsTheRequestFromPort17784AndConfirms) {
    auto& dev = device("10.92.2.10/24", {});
    std::vector<message> ms;
    {
        // The thread is in the computer's network for this block only, so the request's sockets
        // have to be opened inside it. `ms` is declared outside because the checks come after the
        // block.
        lab::network::enter inside(net->computer());
        event_queue q;
        // Declared after the queue, so it is destroyed before the queue whose address it was
        // given, even when the assertion below leaves the test early.
        setip_request r;
        ASSERT_TRUE(r.send_by_mac(&q, dev_mac, addr("10.92.2.50"), addr("255.255.255.0"), addr("10.92.2.1"), 0).ok);
        ms = until_done(q, 15s);
        r.close();
    }
    const auto got = received(dev, 2000);
    ASSERT_EQ(got.size(), 1u);
    // The expected bytes come from the request builder, so this shows that the arguments reached
    // the wire unchanged; it does not pin the packet layout itself.
    EXPECT_EQ(got[0]["hex"], hex_of(build_setip_request(proto_addr::by_mac({0x02, 0, 0, 0, 0x02, 0x20}), 0,
                                                        {addr("10.92.2.50"), addr("255.255.255.0"),
                                                         addr("10.92.2.1"), 0})));
    EXPECT_EQ(got[0]["to"], "255.255.255.255");
    // The source is the computer's address on the device's own subnet, although the default route
    // leaves through 10.92.1.1.
    EXPECT_EQ(got[0]["from"], "10.92.2.1");
    EXPECT_EQ(got[0]["from_port"], PROTO_PORT);
    EXPECT_EQ(got[0]["action"], "confirm");

    // Answered at once; the request heard back on each interface adds only
    // passes at 0 before the answer.
    ASSERT_GE(ms.size(), 5u);
    // The two ends of the sequence are fixed, while the number of passes at 0 between them is not.
    // Hence a range of sizes: 5 for START, 0, 0, 100, DONE, and up to 7 with one extra pass for
    // each of the two interfaces.
    EXPECT_EQ(ms.front(), (message{"WM_SETIP_START", 0}));
    EXPECT_EQ(ms[ms.size() - 2], (message{"WM_SETIP_PROGRESS", 100}));
    EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::ok)}));
    EXPECT_EQ(progress_before_end(ms), 0);
    EXPECT_LE(ms.size(), 7u) << "more passes than the two echoes of the request explain";
}

namespace {

struct reply_case {
    const char* name;
    std::vector<std::string> sim_args;
    std::vector<message> exact;  // the whole sequence, when it is fixed
    int outcome;
    // Compared with progress_before_end, so the closing 100 does not count towards it.
    std::intptr_t min_progress;  // highest progress before the end, at least
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Rows are then shown by name and not as raw bytes.
void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface because setip_lab already derives from ::testing::Test; TestWithParam
// would bring in a second Test base.
class setip_reply : public setip_lab, public ::testing::WithParamInterface<reply_case> {};

}  // namespace

TEST_P(setip_reply, ByIpTheWaitEndsAsTheAnswerSays) {
    const auto& c = GetParam();
    auto& dev = device("10.92.2.10/24", c.sim_args);
    std::vector<message> ms;
    {
        lab::network::enter inside(net->computer());
        event_queue q;
        setip_request r;
        ASSERT_TRUE(r.send_by_ip(&q, 0, addr("10.92.2.10"), addr("10.92.2.51"), addr("255.255.255.0"), 0, 0).ok);
        // 15 s outlasts the 10 s the command waits for an answer, so in the silent row the timeout
        // outcome still arrives before this gives up.
        ms = until_done(q, 15s);
        r.close();
        // The result is read after close and has to agree with the outcome carried by the last
        // event.
        EXPECT_EQ(int(r.result()), c.outcome);
    }
    const auto got = received(dev, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["to"], "10.92.2.10");
    EXPECT_EQ(got[0]["from_port"], PROTO_PORT);
    EXPECT_EQ(got[0]["len"], 40);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", c.outcome}));
    if (!c.exact.empty()) {
        EXPECT_EQ(ms, c.exact);
    }
    EXPECT_GE(progress_before_end(ms), c.min_progress);
}

// Rows with an empty sequence depend on timing and are held to a minimum progress instead. An
// answer after 2.5 s of a 10 s wait comes when two whole seconds have passed, hence at least 20.
// The silent device lets the wait run out, so 100 has to appear once before the closing 100.
INSTANTIATE_TEST_SUITE_P(
    Lab, setip_reply,
    ::testing::Values(
        reply_case{"confirm_at_once", {}, answered_in_first_second, int(setip_outcome::ok), 0},
        reply_case{"confirm_after_2500_ms", {"--setip-delay-ms", "2500"}, {}, int(setip_outcome::ok), 20},
        reply_case{"over_1000_bytes",
                   {"--setip", "oversize"},
                   {{"WM_SETIP_START", 0},
                    {"WM_SETIP_PROGRESS", 0},
                    {"WM_SETIP_PROGRESS", 0},
                    {"WM_SETIP_PROGRESS", 100},
                    {"WM_SETIP_DONE", int(setip_outcome::recv_error)}},
                   int(setip_outcome::recv_error),
                   0},
        reply_case{"silent", {"--setip", "silent"}, {}, int(setip_outcome::timeout), 100}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ignored_case {
    const char* name;
    // Used twice: as the simulator's --setip option and as the action it is expected to log, so
    // the two spellings have to stay equal.
    const char* mode;
};

void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class setip_ignored : public setip_lab, public ::testing::WithParamInterface<ignored_case> {};

}  // namespace

// Two devices answer to one MAC: the first at once in a way the wait must
// ignore, the second with a proper answer 2.5 s later, which ends the wait.
TEST_P(setip_ignored, ByMacAWrongAnswerDoesNotEndTheWait) {
    auto& wrong = device("10.92.2.10/24", {"--setip", GetParam().mode});
    device("10.92.2.11/24", {"--setip-delay-ms", "2500"});
    std::vector<message> ms;
    {
        lab::network::enter inside(net->computer());
        event_queue q;
        setip_request r;
        ASSERT_TRUE(r.send_by_mac(&q, dev_mac, addr("10.92.2.52"), addr("255.255.255.0"), 0, 0).ok);
        ms = until_done(q, 15s);
        r.close();
    }
    // Proves that the first device did hear the request and took the wrong action. Without this
    // the test would also pass if no wrong answer had been sent at all.
    const auto got = received(wrong, 1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["action"], GetParam().mode);
    ASSERT_FALSE(ms.empty());
    EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::ok)}));
    // The outcome alone would not tell which answer ended the wait. The wrong one comes at once,
    // at progress 0; the proper one after 2.5 s, by which time at least 20 has been reported.
    EXPECT_GE(progress_before_end(ms), 20) << "the wait ended before the proper answer came";
}

INSTANTIATE_TEST_SUITE_P(Lab, setip_ignored,
                         ::testing::Values(ignored_case{"discover_command", "wrong-command"},
                                           ignored_case{"28_bytes", "28-bytes"},
                                           ignored_case{"another_source_port", "other-port"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(setip_lab, WithPort17784HeldNothingIsSentAndNothingPosted) {
    auto& dev = device("10.92.2.10/24", {});
    {
        lab::network::enter inside(net->computer());
        // Holds the port on one of the computer's two addresses only. The send by MAC still has to
        // fail as a whole.
        const int holder = udp_open(addr("10.92.2.1"), PROTO_PORT);
        ASSERT_GE(holder, 0);
        event_queue q;
        setip_request r;
        // EXPECT and not ASSERT, so that a failure here does not skip closing the holder.
        EXPECT_FALSE(r.send_by_mac(&q, dev_mac, addr("10.92.2.53"), addr("255.255.255.0"), 0, 0).ok);
        EXPECT_FALSE(r.send_by_ip(&q, 0, addr("10.92.2.10"), addr("10.92.2.53"), addr("255.255.255.0"), 0, 0).ok);
        udp_close(holder);
        EXPECT_FALSE(q.next(500ms).has_value());
    }
    EXPECT_TRUE(received(dev, 1000).empty());
}

TEST_F(setip_lab, CliByMacThenAScanFindsTheDeviceAtItsNewAddress) {
    auto& dev = device("10.92.2.10/24", {});
    const auto r = net->run(net->computer(), {lab::cli_path(), "setip", "--mac", "02:00:00:00:02:20", "--new-ip",
                                              "10.92.2.77", "--gateway", "10.92.2.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "standard output is kept for data";
    EXPECT_EQ(r.err, "Set IP address command sent OK.\n") << "no progress drawn when standard error is no terminal";
    // Waits for the simulator to log its change of address before scanning; a scan started earlier
    // could still meet the device at the old one.
    const std::string moved = dev.wait_for("\"event\":\"address\"", 3000);
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(json::parse(moved)["moved"], true) << moved;

    const auto scan = net->run(net->computer(), {lab::cli_path(), "scan", "--time", "2"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_NE(scan.out.find("02:00:00:00:02:20  10.92.2.77"), std::string::npos) << scan.out;
    EXPECT_EQ(scan.out.find("10.92.2.10"), std::string::npos) << scan.out;
}

TEST_F(setip_lab, CliByIpSendsTheDefaultsAndTheDhcpChoice) {
    auto& dev = device("10.92.2.10/24", {});
    const auto r = net->run(net->computer(),
                            {lab::cli_path(), "setip", "--ip", "10.92.2.10", "--new-ip", "10.92.2.78", "--dhcp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Set IP address command sent OK.\n");
    const auto got = received(dev, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["to"], "10.92.2.10");
    EXPECT_EQ(got[0]["new_ip"], "10.92.2.78");
    // No mask or gateway was given on the command line, so these two values are the command's
    // defaults.
    EXPECT_EQ(got[0]["mask"], "255.255.255.0");
    EXPECT_EQ(got[0]["gateway"], "0.0.0.0");
    EXPECT_EQ(got[0]["dhcp"], true);
}

TEST_F(setip_lab, CliWithDhcpNeedsNoNewAddress) {
    auto& dev = device("10.92.2.10/24", {});
    const auto r = net->run(net->computer(), {lab::cli_path(), "setip", "--ip", "10.92.2.10", "--dhcp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Set IP address command sent OK.\n") << "no warnings about an address the server gives";
    const auto got = received(dev, 2000);
    ASSERT_EQ(got.size(), 1u);
    // With no --new-ip the address goes out as zero, while the mask keeps its default.
    EXPECT_EQ(got[0]["new_ip"], "0.0.0.0");
    EXPECT_EQ(got[0]["mask"], "255.255.255.0");
    EXPECT_EQ(got[0]["dhcp"], true);
}

TEST_F(setip_lab, CliWarnsAboutDoubtfulSettingsAndSendsThemAll) {
    auto& dev = device("10.92.2.10/24", {});
    const auto r = net->run(net->computer(), {lab::cli_path(), "setip", "--ip", "10.92.2.10", "--new-ip",
                                              "192.168.50.5", "--gateway", "10.92.2.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lab::lines(r.err),
              (std::vector<std::string>{
                  "warning: The gateway 10.92.2.1 is not in the subnet of 192.168.50.5 with mask 255.255.255.0.",
                  "warning: 192.168.50.5 is outside every subnet of this computer: the device would not be "
                  "reachable from here after the change.",
                  "Set IP address command sent OK."}));
    const auto got = received(dev, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["new_ip"], "192.168.50.5");
    EXPECT_EQ(got[0]["gateway"], "10.92.2.1");
}

namespace {

struct cli_failure {
    const char* name;
    std::vector<std::string> sim_args;
    std::vector<std::string> cli_args;
    // The complete standard error, compared for equality, so an additional warning or progress
    // text would fail the row.
    const char* err;
};

void PrintTo(const cli_failure& c, std::ostream* os) { *os << c.name; }

class setip_cli_failure : public setip_lab, public ::testing::WithParamInterface<cli_failure> {};

}  // namespace

TEST_P(setip_cli_failure, SaysWhichWayItFailedAndExits1) {
    const auto& c = GetParam();
    device("10.92.2.10/24", c.sim_args);
    std::vector<std::string> argv{lab::cli_path(), "setip"};
    argv.insert(argv.end(), c.cli_args.begin(), c.cli_args.end());
    const auto r = net->run(net->computer(), argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// The first line tells the two kinds of failure apart: "Set IP address command" when the request
// went out but the wait ended badly, "set IP address packet to" and the target when the send
// itself failed. The latter has no second line.
INSTANTIATE_TEST_SUITE_P(
    Lab, setip_cli_failure,
    ::testing::Values(
        cli_failure{"no_answer",
                    {"--setip", "silent"},
                    {"--mac", "02:00:00:00:02:20", "--new-ip", "10.92.2.79"},
                    "Error sending Set IP address command.\nNo answer from the device within 10 seconds.\n"},
        cli_failure{"answer_too_long",
                    {"--setip", "oversize"},
                    {"--ip", "10.92.2.10", "--new-ip", "10.92.2.79"},
                    "Error sending Set IP address command.\nReceiving the answer failed.\n"},
        // A unicast socket may not send to the subnet's broadcast address.
        cli_failure{"device_address_is_the_subnet_broadcast",
                    {},
                    {"--ip", "10.92.2.255", "--new-ip", "10.92.2.79"},
                    "Error sending set IP address packet to 10.92.2.255\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(setip_lab, CliSaysWhenThePortIsHeld) {
    auto& dev = device("10.92.2.10/24", {});
    // Stays in force to the end of the test. The holder and the command started by run_here have
    // to share this network, or the port would not clash.
    lab::network::enter inside(net->computer());
    // Address 0 takes the port on every local address, so no interface is left to send from.
    const int holder = udp_open(0, PROTO_PORT);
    ASSERT_GE(holder, 0);
    const auto r = lab::run_here({lab::cli_path(), "setip", "--mac", "02:00:00:00:02:20", "--new-ip", "10.92.2.80"});
    udp_close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error sending set IP address packet to 02:00:00:00:02:20\n");
    EXPECT_TRUE(received(dev, 1000).empty());
}

TEST_F(setip_lab, CliDrawsTheWaitOnATerminal) {
    device("10.92.2.10/24", {"--setip-delay-ms", "1500"});
    // script(1) gives the command a terminal; what it drew comes back on stdout.
    const std::string cmd = lab::cli_path() + " setip --ip 10.92.2.10 --new-ip 10.92.2.81";
    // The -e option makes script return the command's own exit status, which the next check needs.
    // The terminal merges standard error into the output and turns each \n into \r\n.
    const auto r = net->run(net->computer(), {"script", "-qec", cmd, "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Waiting for the device ["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] 100%"), std::string::npos) << r.out;
    // The bar is cleared before the result, which stands on a line of its own.
    EXPECT_NE(r.out.find("\r\x1b[KSet IP address command sent OK.\r\n"), std::string::npos) << r.out;
}

// Nothing is drawn where the user asked for plain text or the terminal
// cannot clear a line; the result lines are the same.
struct plain_terminal_case {
    const char* name;
    // NAME=value entries, put between env and script so that the command inherits them through
    // script.
    std::vector<std::string> env;
};

class CliSetipPlainTerminal : public setip_lab, public ::testing::WithParamInterface<plain_terminal_case> {};

INSTANTIATE_TEST_SUITE_P(Table, CliSetipPlainTerminal,
                         ::testing::Values(plain_terminal_case{"no_color", {"NO_COLOR=1"}},
                                           plain_terminal_case{"dumb_terminal", {"TERM=dumb"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CliSetipPlainTerminal, DrawsNoProgressOnTheTerminal) {
    device("10.92.2.10/24", {"--setip-delay-ms", "1500"});
    const std::string cmd = lab::cli_path() + " setip --ip 10.92.2.10 --new-ip 10.92.2.81";
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), GetParam().env.begin(), GetParam().env.end());
    argv.insert(argv.end(), {"script", "-qec", cmd, "/dev/null"});
    const auto r = net->run(net->computer(), argv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Equality with the whole output also rules out a stray erase sequence in front of the result.
    EXPECT_EQ(r.out, "Set IP address command sent OK.\r\n");
}

TEST_F(setip_lab, CliCtrlCEndsTheWaitWithItsTextsAndExit130) {
    device("10.92.2.10/24", {"--setip", "silent"});
    lab::process& cli = net->spawn(net->computer(), {lab::cli_path(), "setip", "--ip", "10.92.2.10", "--new-ip", "10.92.2.82"});
    // Time for the command to start, send and enter its wait; the check that follows makes sure it
    // is still there to receive the signal.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(cli.running()) << cli.err_so_far();
    // The 5 s allowed from here are shorter than what is left of the wait, so a command that
    // ignored the signal would still be running when checked.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    while (cli.running() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
    // The silent device would keep the wait 9 s more.
    EXPECT_FALSE(cli.running()) << "the wait went on after Ctrl-C";
    // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(cli.stop(), 130);
    EXPECT_TRUE(cli.lines_so_far().empty());
    // The second line is taken from setip_outcome_text, so its wording is not pinned here, only
    // that the cancelled text is the one printed.
    EXPECT_EQ(lab::lines(cli.err_so_far()),
              (std::vector<std::string>{"Error sending Set IP address command.", setip_outcome_text(setip_outcome::cancelled)}));
}

}  // namespace setip_command_test
