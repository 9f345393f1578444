// The request worker on loopback, in a network namespace per test: it sends
// what the command gives, takes the first answer the command's check
// accepts, and reports the wait's end as the command's own events.
#include "net/request_worker.h"

#include "hex.h"
#include "private_net.h"
#include "net/udp.h"

namespace request_worker_test {

using namespace private_net;
using namespace std::chrono_literals;

namespace {

using test_support::message;

// 10.77.0.20 is nobody; the device that is asked answers as 10.77.0.2, another
// device as 10.77.0.1, both played by datagrams written by hand.
const std::vector<std::string> two_senders = veth_link({"10.77.0.1/24", "10.77.0.2/24"}, {"10.77.0.20"});

const std::vector<std::uint8_t> request_bytes = hex("51 52 53");
const std::vector<std::uint8_t> good_answer = hex("A1 A2");

// A command that wants the answer A1 A2 from 10.77.0.2 within two seconds.
outgoing_request test_request() {
    outgoing_request req;
    req.route = request_route::to(ip_of("10.77.0.20"), 0);
    req.datagram = request_bytes;
    // Captures nothing and reads a namespace-scope constant, so it stays valid when the worker
    // calls it after this function has returned. Sender and bytes must both match, which lets the
    // table break one at a time.
    req.accepts = [](std::span<const std::uint8_t> d, std::uint32_t sender) {
        return sender == ip_of("10.77.0.2") && std::vector<std::uint8_t>(d.begin(), d.end()) == good_answer;
    };
    // These types decide which events the worker posts, which is why the tests expect WM_SETIP
    // names from a generic request.
    req.events = request_events::as<ev::setip_started, ev::setip_progress, ev::setip_done>();
    // Must stay well below the six seconds that until_done() allows, or the timeout rows would
    // stop listening before the last event.
    req.answer_seconds = 2;
    return req;
}

// Collects events up to and including the done event. If none comes within six seconds it returns
// what it has, so callers check the last entry themselves.
std::vector<message> until_done(event_queue& q) {
    std::vector<message> out;
    const auto end = std::chrono::steady_clock::now() + 6s;
    while (std::chrono::steady_clock::now() < end) {
        auto e = q.next(100ms);
        // An empty result means only that 100 ms passed without an event, so the loop goes on to
        // its deadline.
        if (!e) continue;
        out.push_back(test_support::seen(*e));
        if (std::holds_alternative<ev::setip_done>(*e)) break;
    }
    return out;
}

struct answer {
    // Has to be an address of this namespace, because inject_udp() binds to it before sending.
    const char* from;
    std::vector<std::uint8_t> bytes;
};

struct wait_case {
    const char* name;
    std::vector<answer> answers;  // written once the request is out
    bool cancel;
    request_outcome outcome;
};

void PrintTo(const wait_case& c, std::ostream* os) { *os << c.name; }

class request_wait : public isolated, public ::testing::WithParamInterface<wait_case> {};

}  // namespace

TEST_P(request_wait, EndsAsTheAnswersSayAndReportsAsTheCommand) {
    const auto& c = GetParam();
    run_isolated(two_senders, [&] {
        link_capture cap;
        event_queue q;
        // Declared after the queue it gets a pointer to, so it is destroyed first and the queue
        // outlives it.
        request_worker w;
        const worker_result started = w.start(&q, test_request());
        ASSERT_TRUE(started.ok) << started.reason;
        // Taking the request off the link first makes sure that it is out before an answer is
        // written or the wait is cancelled.
        const auto sent = cap.next(1000);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->payload, request_bytes);
        EXPECT_EQ(sent->dst, ip_of("10.77.0.20"));
        EXPECT_EQ(sent->sport, 17784);
        EXPECT_EQ(sent->dport, 17784);
        // All answers are written at once, in list order. In the row with two, the worker has to
        // drop the first and go on waiting for the second.
        for (const answer& a : c.answers) inject_udp(a.from, 17784, "10.77.0.1", 17784, a.bytes);
        if (c.cancel) w.cancel();
        const auto ms = until_done(q);
        w.close();
        EXPECT_EQ(w.result(), c.outcome);
        // Start, progress 0, progress 100 and done are the least a run may report. How many
        // progress events lie between depends on the length of the wait, so only both ends are
        // compared.
        ASSERT_GE(ms.size(), 4u);
        EXPECT_EQ(ms[0], (message{"WM_SETIP_START", 0}));
        EXPECT_EQ(ms[1], (message{"WM_SETIP_PROGRESS", 0}));
        EXPECT_EQ(ms[ms.size() - 2], (message{"WM_SETIP_PROGRESS", 100}));
        // The done event carries the outcome as its number, so an accepted answer reports 0.
        EXPECT_EQ(ms.back(), (message{"WM_SETIP_DONE", static_cast<int>(c.outcome)}));
    });
}

INSTANTIATE_TEST_SUITE_P(
    Request, request_wait,
    ::testing::Values(
        wait_case{"accepted_answer", {{"10.77.0.2", good_answer}}, false, request_outcome::ok},
        wait_case{"answer_from_another_device_is_ignored", {{"10.77.0.1", good_answer}}, false,
                  request_outcome::timeout},
        wait_case{"answer_the_check_refuses_is_ignored", {{"10.77.0.2", hex("A1 A3")}}, false,
                  request_outcome::timeout},
        wait_case{"ignored_answer_then_accepted_one", {{"10.77.0.1", good_answer}, {"10.77.0.2", good_answer}}, false,
                  request_outcome::ok},
        wait_case{"no_answer_times_out", {}, false, request_outcome::timeout},
        wait_case{"cancel", {}, true, request_outcome::cancelled},
        wait_case{"datagram_over_the_capacity_fails_the_receive", {{"10.77.0.2", std::vector<std::uint8_t>(1200, 0)}},
                  false, request_outcome::recv_error}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {
struct request_start : isolated {};
}  // namespace

TEST_F(request_start, SendFailureSaysWhyAndStartsNothing) {
    run_isolated(two_senders, [&] {
        // Address 0 holds the port on every local address, so the worker's own bind must fail.
        const int holder = udp_open(0, 17784);
        ASSERT_GE(holder, 0);
        link_capture cap;
        event_queue q;
        request_worker w;
        // Taken with the holder and capture already open, so a difference later can only come from
        // the failed start.
        const int fds = open_fd_count();
        const worker_result started = w.start(&q, test_request());
        EXPECT_FALSE(started.ok);
        EXPECT_TRUE(started.reason.starts_with("cannot open UDP port 17784: Address already in use")) << started.reason;
        EXPECT_EQ(open_fd_count(), fds);
        EXPECT_TRUE(cap.rest(300).empty());
        // The caller learns of the failure from the returned result alone: not even the started
        // event may reach the queue.
        EXPECT_FALSE(q.next(300ms));
        udp_close(holder);
    });
}

TEST_F(request_start, ASecondRequestWaitsUntilTheFirstIsClosed) {
    run_isolated(two_senders, [&] {
        event_queue q;
        request_worker w;
        ASSERT_TRUE(w.start(&q, test_request()).ok);
        // The refused second start must leave the first request untouched, which the answer
        // accepted below confirms.
        EXPECT_FALSE(w.start(&q, test_request()).ok);
        inject_udp("10.77.0.2", 17784, "10.77.0.1", 17784, good_answer);
        EXPECT_EQ(until_done(q).back(), (message{"WM_SETIP_DONE", 0}));
        // The done event alone does not free the worker here: close() comes before the next start,
        // which then needs port 17784 again.
        w.close();
        EXPECT_TRUE(w.start(&q, test_request()).ok);
        // Ends the last wait early, since nobody answers this request and it would otherwise run
        // for two seconds.
        w.cancel();
    });
}

}  // namespace request_worker_test
