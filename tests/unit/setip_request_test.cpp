// The set-IP request on loopback, in a network namespace per test: the
// request's bytes, and how the waiting thread ends for each kind of answer,
// with the events it reports on the way.
#include "net/setip_request.h"

#include "hex.h"
#include "private_net.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace setip_request_test {

using namespace private_net;
using namespace std::chrono_literals;

namespace {

// These six bytes turn up unchanged after the leading 00 01 of the by-MAC request, which is where
// the first test looks for them.
const std::uint8_t example_mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// A good answer is 27 bytes: a 20-byte header that is not checked, the flags at offset 20, four
// bytes at 21 to 24 and the command at 25 and 26. The helpers below spoil it by these offsets, so
// a change of layout here must be carried into the table of answers.
const char* const answer_ok = "01 02 03 04 05 06 07 08, 09 0A 0B 0C 0D 0E 0F 10, 11 12, 13 14, 00, 00 01 00 01, 00 03";

// A link on which 10.77.0.20 is nobody: the device is played by datagrams
// written by hand, which reach the command through lo.
const std::vector<std::string> one_link = veth_link({"10.77.0.1/24"}, {"10.77.0.20"});

using test_support::message;

// Gathers events up to and including the done event. When the limit passes first it returns what
// it has, possibly nothing, so callers check the size before they use back().
std::vector<message> until_done(event_queue& q, std::chrono::milliseconds limit = 15s) {
    std::vector<message> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto n = q.next(100ms);
        // A null only means that 100 ms went by in silence. The short wait lets the loop look at
        // the deadline even when no event comes.
        if (!n) continue;
        out.push_back(test_support::seen(*n));
        // The done event is stored before the loop ends, so it is the last element whenever it
        // came at all.
        if (std::holds_alternative<ev::setip_done>(*n)) break;
    }
    return out;
}

// Events that are there now, without waiting for more than `quiet`.
std::vector<message> so_far(event_queue& q, std::chrono::milliseconds quiet = 50ms) {
    // The quiet time starts again after each event. A value longer than the gap between two
    // progress events would therefore follow a running wait to its end instead of giving a
    // snapshot.
    std::vector<message> out;
    while (auto n = q.next(quiet)) out.push_back(test_support::seen(*n));
    return out;
}

// Looks at the id alone, so a wait that ended in any way counts, whatever its outcome value.
bool has_done(const std::vector<message>& ms) {
    return std::any_of(ms.begin(), ms.end(), [](const message& m) { return m.id == "WM_SETIP_DONE"; });
}

// The usual way to start a wait that nobody answers by itself. The result tells only whether the
// request went out and the wait began; how it ended comes later, through the queue or result().
worker_result send_to_absent_device(setip_request& r, event_queue* q) {
    return r.send_by_ip(q, 0, ip_of("10.77.0.20"), ip_of("10.77.0.21"), ip_of("255.255.255.0"), 0, 0);
}

// Compared as a whole list, so the answer must arrive before the first full second: a later one
// would let a progress of 10 in between and break the equality. The closing 100 is sent however
// early the wait ends, and the 0 of the done event is the value of ok.
const std::vector<message> answered_in_first_second = {
    {"WM_SETIP_START", 0}, {"WM_SETIP_PROGRESS", 0}, {"WM_SETIP_PROGRESS", 0}, {"WM_SETIP_PROGRESS", 100}, {"WM_SETIP_DONE", 0}};

struct setip_test : isolated {};

}  // namespace

TEST_F(setip_test, ByMacSendsTheDocumentedBytesIgnoresItsOwnEchoAndAcceptsTheAnswer) {
    run_isolated(one_link, [&] {
        // The capture is opened before the request is sent, since it has to be listening when the
        // datagram passes.
        link_capture cap;
        event_queue q;
        setip_request r;
        ASSERT_TRUE(r.send_by_mac(&q, example_mac, ip_of("192.168.1.50"), ip_of("255.255.255.0"), ip_of("192.168.1.1"), 0).ok);
        auto d = cap.next(1000);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->payload, hex("00 01 00 1A 2B 3C 4D 5E, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, "
                                  "00 03, C0 A8 01 32, FF FF FF 00, C0 A8 01 01, 00"));
        // The call is given a MAC and the new settings but no current address of the device, so
        // the request goes to everybody.
        EXPECT_EQ(d->dst, ip_of("255.255.255.255"));
        EXPECT_EQ(d->sport, 17784);
        // The broadcast comes back to the command's own socket (lo is local);
        // that 40-byte echo must not end the wait.
        EXPECT_FALSE(has_done(so_far(q, 300ms)));
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
        const auto ms = until_done(q, 3s);
        ASSERT_FALSE(ms.empty());
        EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::ok)}));
        // close() waits for the thread to finish by itself, so the result read after it is final.
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::ok);
    });
}

TEST_F(setip_test, ByIpSendsToTheDeviceWithTheSettingsAndDhcpAsItsLowByte) {
    run_isolated(one_link, [&] {
        link_capture cap;
        setip_request r;
        // 0x101 does not fit the one-byte DHCP field: its low byte, 01, is what the datagram must
        // end with.
        ASSERT_TRUE(r.send_by_ip(nullptr, 0, ip_of("10.77.0.20"), ip_of("10.77.0.30"), ip_of("255.255.0.0"),
                                 ip_of("10.77.0.254"), 0x101)
                        .ok);
        auto d = cap.next(1000);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->payload, hex("00 02 0A 4D 00 14 45 78, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, "
                                  "00 03, 0A 4D 00 1E, FF FF 00 00, 0A 4D 00 FE, 01"));
        EXPECT_EQ(d->dst, ip_of("10.77.0.20"));
        EXPECT_EQ(d->dport, 17784);
        EXPECT_EQ(d->sport, 17784);
        inject_udp("127.0.0.1", 17784, "127.0.0.1", 17784, hex(answer_ok));
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::ok);
    });
}

namespace {

// Accepted ends the wait with ok, receive_error ends it with recv_error, and ignored leaves it
// running for a later answer.
enum class outcome { accepted, ignored, receive_error };

struct answer_case {
    const char* name;
    std::vector<std::uint8_t> datagram;
    const char* from;
    std::uint16_t sport;
    outcome expect;
};

// GoogleTest finds this by its name and prints the label for a failed case instead of dumping the
// bytes of the structure.
void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

// Replaces one byte and keeps the length at 27. The offset is not checked, so it must stay below
// 27.
std::vector<std::uint8_t> answer_with(std::size_t at, std::uint8_t value) {
    auto a = hex(answer_ok);
    a[at] = value;
    return a;
}

// Drops bytes from the end; fewer must not exceed the 27 there are.
std::vector<std::uint8_t> answer_cut(std::size_t fewer) {
    // A copy of the front rather than resize(): the shrink cannot grow, and
    // GCC 12 with the sanitizers would warn about the growing path.
    const auto a = hex(answer_ok);
    return {a.begin(), a.end() - static_cast<std::ptrdiff_t>(fewer)};
}

// Appends zero bytes, so the front is still a perfect answer and only the length can be the reason
// to ignore it.
std::vector<std::uint8_t> answer_plus(std::size_t extra) {
    auto a = hex(answer_ok);
    a.resize(a.size() + extra, 0);
    return a;
}

class setip_answer : public isolated, public ::testing::WithParamInterface<answer_case> {};

}  // namespace

TEST_P(setip_answer, EndsTheWaitAsItsKindSays) {
    const auto& c = GetParam();
    run_isolated(one_link, [&] {
        event_queue q;
        setip_request r;
        // The send opens the port, so it has to come before the injected datagram, which would
        // otherwise find no socket.
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        inject_udp(c.from, c.sport, "10.77.0.1", 17784, c.datagram);
        switch (c.expect) {
            case outcome::accepted:
                EXPECT_EQ(until_done(q, 3s), answered_in_first_second);
                break;
            case outcome::receive_error:
                // The same list as for a good answer except for the last value: an error also
                // moves the progress to 100 before it reports done.
                EXPECT_EQ(until_done(q, 3s),
                          (std::vector<message>{{"WM_SETIP_START", 0},
                                                {"WM_SETIP_PROGRESS", 0},
                                                {"WM_SETIP_PROGRESS", 0},
                                                {"WM_SETIP_PROGRESS", 100},
                                                {"WM_SETIP_DONE", int(setip_outcome::recv_error)}}));
                break;
            case outcome::ignored: {
                // Read at once on loopback: a wait it ended would have said so.
                EXPECT_FALSE(has_done(so_far(q, 300ms))) << "the wait ended on a datagram it should ignore";
                // Still waiting: a proper answer ends it.
                inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
                const auto ms = until_done(q, 3s);
                ASSERT_FALSE(ms.empty());
                EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::ok)}));
                break;
            }
        }
        r.close();
    });
}

// The rows sit on the edges of the rules. Flags FE have the lowest bit clear and pass, while 01
// has it set, as the request itself has. 27 bytes pass, 26 and 28 do not. 1000 bytes are still
// read and dismissed, but one byte more is a receive error and ends the wait.
INSTANTIATE_TEST_SUITE_P(
    SetIp, setip_answer,
    ::testing::Values(
        answer_case{"flags_00_any_header_any_sender", hex(answer_ok), "127.0.0.9", 17784, outcome::accepted},
        answer_case{"flags_FE", answer_with(20, 0xFE), "10.77.0.1", 17784, outcome::accepted},
        answer_case{"flags_01_request_bit", answer_with(20, 0x01), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"cmd_word_wrong", answer_with(24, 0x02), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"command_reboot", answer_with(26, 0x04), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"28_bytes", answer_plus(1), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"26_bytes", answer_cut(1), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"another_source_port", hex(answer_ok), "10.77.0.1", 17785, outcome::ignored},
        answer_case{"exactly_1000_bytes", std::vector<std::uint8_t>(1000, 0), "10.77.0.1", 17784, outcome::ignored},
        answer_case{"1001_bytes", std::vector<std::uint8_t>(1001, 0), "10.77.0.1", 17784, outcome::receive_error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(setip_test, SilenceEndsWithTimeoutAfterTenSecondsOfProgressInStepsOfTen) {
    run_isolated(one_link, [&] {
        event_queue q;
        setip_request r;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        // The limit is twice the ten seconds expected, so a slow machine still delivers the done
        // event and a wait that hangs fails here.
        const auto ms = until_done(q, 20s);
        const auto took = std::chrono::steady_clock::now() - t0;
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::timeout);

        // Start, two zeros, the final 100 and done are the least there can be; the fixed indexes
        // below rely on it.
        ASSERT_GE(ms.size(), 5u);
        EXPECT_EQ(ms[0], (message{"WM_SETIP_START", 0}));
        EXPECT_EQ(ms[1], (message{"WM_SETIP_PROGRESS", 0}));
        EXPECT_EQ(ms[2], (message{"WM_SETIP_PROGRESS", 0}));
        EXPECT_EQ(ms[ms.size() - 2], (message{"WM_SETIP_PROGRESS", 100}));
        EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::timeout)}));
        // The passes in between: whole seconds, so multiples of 10, never
        // going back, the last reaching 100 (110 when a pass straddled two ticks).
        std::intptr_t last = 0;
        // Leaves out the final 100 and done. With passes of 0, 10 and so on to 100 there are 15
        // events, and i runs from 2 to 12. Adding 2 to i, rather than subtracting from the
        // unsigned size, cannot wrap.
        for (std::size_t i = 2; i + 2 < ms.size(); ++i) {
            EXPECT_EQ(ms[i].id, "WM_SETIP_PROGRESS");
            EXPECT_EQ(ms[i].value % 10, 0);
            // Equal values are allowed, since two passes may fall within the same second.
            EXPECT_GE(ms[i].value, last);
            last = ms[i].value;
        }
        EXPECT_GE(last, 100);
        EXPECT_LE(last, 110);
        // Ten clock ticks: more than nine seconds.
        EXPECT_GT(took, 9s);
    });
}

TEST_F(setip_test, WithoutATargetTheWaitStillRunsAndKeepsItsResult) {
    run_isolated(one_link, [&] {
        setip_request r;
        ASSERT_TRUE(send_to_absent_device(r, nullptr).ok);
        // 1200 bytes are over the 1000 that can be received, which gives a result that differs
        // from the ok every send starts with.
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, std::vector<std::uint8_t>(1200, 0));
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::recv_error);
        ASSERT_TRUE(send_to_absent_device(r, nullptr).ok);
        EXPECT_EQ(r.result(), setip_outcome::ok);  // each send starts from OK
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::ok);
    });
}

namespace {

struct send_failure {
    const char* name;
    // Empty means that no link is set up, which leaves the namespace without a usable interface.
    std::vector<std::string> ip_setup;
    const char* holder;  // address a socket holds port 17784 on; null for none
    // A std::function, because the rows hold both plain functions and a lambda.
    std::function<worker_result(setip_request&, event_queue*)> send;
};

void PrintTo(const send_failure& c, std::ostream* os) { *os << c.name; }

class setip_send_failure : public isolated, public ::testing::WithParamInterface<send_failure> {};

// Gives the by-MAC send the same parameters as send_to_absent_device, so that a row of the table
// can name either.
worker_result by_mac(setip_request& r, event_queue* q) {
    return r.send_by_mac(q, example_mac, ip_of("10.77.0.21"), ip_of("255.255.255.0"), 0, 0);
}

}  // namespace

TEST_P(setip_send_failure, FailsWithAReasonSendsAndReportsNothingAndKeepsNoSocket) {
    const auto& c = GetParam();
    run_isolated(c.ip_setup, [&] {
        int holder = -1;
        if (c.holder != nullptr) {
            // Taken before the send under test, so that the send meets a port already in use.
            holder = udp_open(ip_of(c.holder), 17784);
            ASSERT_GE(holder, 0);
        }
        link_capture cap(c.ip_setup.empty() ? "lo" : "v0");
        event_queue q;
        setip_request r;
        // Counted after the holder, the capture and the queue exist, so their descriptors are in
        // both counts and a difference can only come from the send.
        const int fds = open_fd_count();
        const worker_result sent = c.send(r, &q);
        EXPECT_FALSE(sent.ok);
        EXPECT_FALSE(sent.reason.empty());
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_TRUE(cap.rest(300).empty());
        EXPECT_TRUE(so_far(q, 300ms).empty());
        r.close();
        if (holder >= 0) udp_close(holder);
    });
}

INSTANTIATE_TEST_SUITE_P(
    SetIp, setip_send_failure,
    ::testing::Values(
        send_failure{"by_mac_port_held", one_link, "0.0.0.0", by_mac},
        send_failure{"by_ip_port_held", one_link, "0.0.0.0", send_to_absent_device},
        send_failure{"by_ip_port_held_by_a_scanner_socket", one_link, "10.77.0.1", send_to_absent_device},
        send_failure{"by_mac_no_usable_interface", {}, nullptr, by_mac},
        send_failure{"device_address_0_0_0_0", one_link, nullptr,
                     [](setip_request& r, event_queue* q) { return r.send_by_ip(q, 0, 0, 0, 0, 0, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(setip_test, WithoutAMacNothingChanges) {
    run_isolated(one_link, [&] {
        setip_request r;
        ASSERT_TRUE(send_to_absent_device(r, nullptr).ok);
        // Brings the object to recv_error first. A new one already reads ok, so a reset by the
        // refused call would not show.
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, std::vector<std::uint8_t>(1200, 0));
        r.close();
        ASSERT_EQ(r.result(), setip_outcome::recv_error);
        // Opened after the first request has gone out, so that whatever it catches belongs to the
        // call without a MAC.
        link_capture cap;
        event_queue q;
        EXPECT_FALSE(r.send_by_mac(&q, nullptr, ip_of("10.77.0.21"), ip_of("255.255.255.0"), 0, 0).ok);
        EXPECT_EQ(r.result(), setip_outcome::recv_error);
        EXPECT_TRUE(cap.rest(300).empty());
        EXPECT_TRUE(so_far(q, 300ms).empty());
    });
}

TEST_F(setip_test, ASecondSendWhileOneIsUnderWayIsRefusedAndTheFirstGoesOn) {
    run_isolated(one_link, [&] {
        event_queue q;
        setip_request r;
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        // Both kinds of send are tried, since either would need the port and the thread that the
        // first one is using.
        EXPECT_FALSE(by_mac(r, &q).ok);
        EXPECT_FALSE(send_to_absent_device(r, &q).ok);
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
        EXPECT_EQ(until_done(q, 3s), answered_in_first_second);
        // Finished but not closed is not idle either.
        EXPECT_FALSE(send_to_absent_device(r, &q).ok);
        r.close();
        // The list was read up to done, so silence here means that the refused sends queued
        // nothing and close() adds no event.
        EXPECT_TRUE(so_far(q, 300ms).empty());
        // Closed: the object takes the next command.
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
        EXPECT_EQ(until_done(q, 3s), answered_in_first_second);
    });
}

TEST_F(setip_test, DestroyingItWaitsForTheWaitToEnd) {
    run_isolated(one_link, [&] {
        event_queue q;
        // Declared outside the block so that the thread outlives the request: the block ends, and
        // the destructor runs, while it still sleeps.
        std::thread device;
        {
            setip_request r;
            ASSERT_TRUE(send_to_absent_device(r, &q).ok);
            device = std::thread([] {
                std::this_thread::sleep_for(1s);
                inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
            });
        }
        // A std::thread that is destroyed unjoined ends the program.
        device.join();
        // The destructor returned only after the wait had heard the answer
        // sent a second later: a destructor that cancelled would end it
        // "cancelled" at once, before the answer.
        const auto ms = so_far(q);
        ASSERT_FALSE(ms.empty());
        EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::ok)}));
        // And the port is free again.
        const int s = udp_open(0, 17784);
        EXPECT_GE(s, 0);
        if (s >= 0) udp_close(s);
    });
}

TEST_F(setip_test, CancelEndsTheWaitAsCancelled) {
    run_isolated(one_link, [&] {
        event_queue q;
        setip_request r;
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        // Gives the thread time to settle into its wait, yet stays well within the first second.
        std::this_thread::sleep_for(200ms);
        r.cancel();
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::cancelled);
        const auto ms = so_far(q);
        ASSERT_GE(ms.size(), 2u);
        // A cancelled wait closes like the others, with 100 and then done, so a progress display
        // always gets its end.
        EXPECT_EQ(ms[ms.size() - 2], (message{"WM_SETIP_PROGRESS", 100}));
        EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", int(setip_outcome::cancelled)}));
        // The next command starts afresh.
        ASSERT_TRUE(send_to_absent_device(r, &q).ok);
        inject_udp("10.77.0.1", 17784, "10.77.0.1", 17784, hex(answer_ok));
        r.close();
        EXPECT_EQ(r.result(), setip_outcome::ok);
    });
}

TEST(SetIpResultText, EachOutcomeHasItsOwnLine) {
    const std::string ok = setip_outcome_text(setip_outcome::ok), timeout = setip_outcome_text(setip_outcome::timeout),
                      recv = setip_outcome_text(setip_outcome::recv_error);
    EXPECT_NE(ok, timeout);
    EXPECT_NE(timeout, recv);
    EXPECT_NE(ok, recv);
    // The text names the length of the wait, so the two have to be changed together.
    EXPECT_NE(timeout.find("10 seconds"), std::string::npos);
}

}  // namespace setip_request_test
