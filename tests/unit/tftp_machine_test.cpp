// The decisions of a write transfer, without a socket or a clock: each row
// plays a server's answers, timeouts and failures into the machine and reads
// back every step it takes. The driver here does what the worker does, with
// a file of a given size and a clock that moves only when told.
#include "net/tftp_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tftp_machine_test {

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

std::vector<std::uint8_t> ack(unsigned block) {
    return {0, 4, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}
std::vector<std::uint8_t> error(unsigned code) {
    return {0, 5, 0, static_cast<std::uint8_t>(code), 'n', 'o', 0};
}
// An option acknowledgement of "name=value" pairs, separated by blanks.
std::vector<std::uint8_t> oack(const std::string& options) {
    std::vector<std::uint8_t> p{0, 6};
    for (char c : options) p.push_back(c == ' ' || c == '=' ? 0 : static_cast<std::uint8_t>(c));
    p.push_back(0);
    return p;
}

const char* outcome_name(upload_outcome o) {
    switch (o) {
        case upload_outcome::ok: return "ok";
        case upload_outcome::timeout: return "timeout";
        case upload_outcome::socket_error: return "socket_error";
        case upload_outcome::protocol_error: return "protocol_error";
        case upload_outcome::file_error: return "file_error";
        case upload_outcome::cancelled: return "cancelled";
    }
    return "?";
}

// Plays events into a machine and writes down its steps:
//   "WRQ blksize=1468 windowsize=16 tsize=3000"  a write request, with what it asks for
//   "DATA 1-4", "DATA 3-6 (again)"               the blocks of one window; "(again)" when any was sent before
//   "wait 300ms"                                 the wait for an answer, from now
//   "ERROR 8", "done timeout: why"               the end
// Events: "ack N", "error N", "oack blksize=1024 ...", "raw 00 03 ..." (any
// bytes), "+N" (N milliseconds pass), "timeout" (the wait runs out), "gone" (the
// system reports the server's port unreachable), "socket", "file", "cancel".
class player {
public:
    player(const tftp_settings& settings, std::uint64_t size) : machine_(settings, size), size_(size) {
        go(machine_.start());
    }

    void play(const std::string& event) {
        ASSERT_EQ(step_.kind, tftp_step::wait) << "event \"" << event << "\" after the transfer ended";
        if (event.starts_with("ack ")) return go(machine_.on_answer(ack(static_cast<unsigned>(std::stoul(event.substr(4)))), now_));
        if (event.starts_with("error ")) return go(machine_.on_answer(error(static_cast<unsigned>(std::stoul(event.substr(6)))), now_));
        if (event.starts_with("oack ")) return go(machine_.on_answer(oack(event.substr(5)), now_));
        if (event.starts_with("+")) {
            now_ += std::chrono::milliseconds(std::stoul(event.substr(1)));
            return;
        }
        if (event == "timeout") {
            now_ = step_.deadline;
            return go(machine_.on_timeout());
        }
        if (event == "gone") return go(machine_.on_unreachable(udp_peer{IPV4_LOOPBACK, host_to_net16(50001)}));
        if (event == "socket") return go(machine_.on_socket_failure());
        if (event == "file") return go(machine_.on_file_failure());
        if (event == "cancel") return go(machine_.on_cancel());
        FAIL() << "unknown event " << event;
    }

    const std::vector<std::string>& log() const { return log_; }
    const tftp_machine& machine() const { return machine_; }
    const tftp_step& last_step() const { return step_; }

private:
    void go(tftp_step step) {
        for (;;) {
            switch (step.kind) {
                case tftp_step::send_request: {
                    std::string line = "WRQ";
                    if (step.options.blksize != 0) line += " blksize=" + std::to_string(step.options.blksize);
                    if (step.options.windowsize != 0)
                        line += " windowsize=" + std::to_string(step.options.windowsize);
                    if (step.options.tsize) line += " tsize=" + std::to_string(step.options.tsize_value);
                    log_.push_back(line);
                    step = machine_.request_sent(now_);
                    break;
                }
                case tftp_step::send_window: step = send_window(); break;
                case tftp_step::wait:
                    log_.push_back("wait " + std::to_string((step.deadline - now_) / 1ms) + "ms");
                    step_ = step;
                    return;
                case tftp_step::finish:
                    if (step.refuse_options) log_.push_back("ERROR 8");
                    log_.push_back(std::string("done ") + outcome_name(step.outcome) +
                                   (step.reason.empty() ? "" : ": " + step.reason));
                    step_ = step;
                    return;
            }
        }
    }

    tftp_step send_window() {
        std::uint64_t first = 0, last = 0;
        bool again = false;
        while (const auto b = machine_.next_block()) {
            const std::uint64_t bs = machine_.block_size();
            const std::uint64_t offset = (*b - 1) * bs;
            const std::uint64_t n = offset >= size_ ? 0 : std::min(bs, size_ - offset);
            again = again || !machine_.fresh(*b);
            machine_.block_read(*b, n);
            machine_.block_sent(*b, now_);
            if (first == 0) first = *b;
            last = *b;
        }
        if (first != 0)
            log_.push_back("DATA " + std::to_string(first) + (last != first ? "-" + std::to_string(last) : "") +
                           (again ? " (again)" : ""));
        return machine_.window_sent(first != 0, now_);
    }

    tftp_machine machine_;
    std::uint64_t size_;
    clock_type::time_point now_{};
    tftp_step step_;
    std::vector<std::string> log_;
};

tftp_settings with(int blksize, int windowsize, bool tsize, int retries, int timeout = TFTP_ANSWER_TIMEOUT) {
    return {blksize, windowsize, tsize, retries, timeout};
}

struct machine_row {
    const char* label;
    tftp_settings settings;
    std::uint64_t size;
    std::vector<std::string> events;
    std::vector<std::string> steps;
    std::uint64_t acknowledged;
};

void PrintTo(const machine_row& row, std::ostream* os) { *os << row.label; }

class TftpMachine : public testing::TestWithParam<machine_row> {};

TEST_P(TftpMachine, TakesEveryStepInTurn) {
    const auto& row = GetParam();
    player p(row.settings, row.size);
    for (const auto& e : row.events) {
        p.play(e);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(p.log(), row.steps);
    EXPECT_EQ(p.machine().acknowledged(), row.acknowledged);
}

const std::string UNCONFIRMED = std::string("done timeout: ") + TFTP_LAST_BLOCK_UNCONFIRMED;

INSTANTIATE_TEST_SUITE_P(
    Transfers, TftpMachine,
    testing::Values(
        // Lock-step: each block waits for its ACK, each wait the whole timeout.
        machine_row{"LockStep", {}, 1000, {"ack 0", "ack 1", "ack 2"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "DATA 2", "wait 10000ms", "done ok"}, 1000},
        machine_row{"FileOfWholeBlocksEndsWithAnEmptyOne", {}, 1024, {"ack 0", "ack 1", "ack 2", "ack 3"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "DATA 2", "wait 10000ms", "DATA 3",
                     "wait 10000ms", "done ok"},
                    1024},
        machine_row{"TimeoutSetIsEachWait", with(0, 0, false, 0, 3), 100, {"ack 0"},
                    {"WRQ", "wait 3000ms", "DATA 1", "wait 3000ms"}, 0},
        machine_row{"ErrorToTheRequest", {}, 100, {"error 2"}, {"WRQ", "wait 10000ms", "done protocol_error"}, 0},
        machine_row{"ErrorAfterABlock", {}, 1000, {"ack 0", "error 3"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "done protocol_error"}, 0},
        // A duplicate ACK is never answered with a resend; the tenth ends it.
        machine_row{"DuplicateAcksResendNothing", {}, 1000, {"ack 0", "ack 0", "ack 0", "ack 1"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "wait 10000ms", "wait 10000ms", "DATA 2",
                     "wait 10000ms"},
                    512},
        machine_row{"TenDuplicateAcks", {}, 1000,
                    {"ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "wait 10000ms", "wait 10000ms", "wait 10000ms",
                     "wait 10000ms", "wait 10000ms", "wait 10000ms", "wait 10000ms", "wait 10000ms", "wait 10000ms",
                     "done protocol_error"},
                    0},
        // An ACK of a block never sent moves nothing on either.
        machine_row{"AckFromTheFuture", {}, 1000, {"ack 0", "ack 9", "ack 1"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "wait 10000ms", "DATA 2", "wait 10000ms"}, 512},
        machine_row{"SilenceWithoutResends", {}, 1000, {"ack 0", "timeout"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "done timeout"}, 0},
        machine_row{"SilenceToTheRequest", {}, 100, {"timeout"}, {"WRQ", "wait 10000ms", "done socket_error"}, 0},
        machine_row{"RequestResentThenGivenUp", with(0, 0, false, 2), 100, {"timeout", "timeout", "timeout"},
                    {"WRQ", "wait 10000ms", "WRQ", "wait 10000ms", "WRQ", "wait 10000ms",
                     "done socket_error: no answer to the write request, sent 3 times"},
                    0},
        machine_row{"NoServerBehindThePort", {}, 100, {"gone"},
                    {"WRQ", "wait 10000ms", "done socket_error: no TFTP server at 127.0.0.1:50001"}, 0},
        machine_row{"ServerGoneMidway", with(0, 0, false, 2), 2000, {"+100", "ack 0", "gone"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 300ms", "done timeout: no TFTP server at 127.0.0.1:50001"},
                    0},
        // Gone while the last block was sent again: it most likely arrived.
        machine_row{"ServerGoneAfterResendingTheLast", with(0, 0, false, 2), 100, {"+100", "ack 0", "timeout", "gone"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 300ms", "DATA 1 (again)", "wait 600ms", UNCONFIRMED},
                    0},
        machine_row{"CancelWhileWaiting", {}, 1000, {"ack 0", "cancel"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "done cancelled"}, 0},
        machine_row{"ReceiveFails", {}, 1000, {"ack 0", "socket"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10000ms", "done socket_error"}, 0},
        // Resends: the wait follows the round trip measured on the request
        // (100 ms: 100 + 4 * 50 = 300 ms), doubles after each timeout, and
        // the last wait is the whole timeout.
        machine_row{"ResendAfterTheMeasuredWait", with(0, 0, false, 2), 2000,
                    {"+100", "ack 0", "timeout", "timeout", "timeout"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 300ms", "DATA 1 (again)", "wait 600ms", "DATA 1 (again)",
                     "wait 10000ms", "done timeout: no acknowledgement from the server after 2 resends"},
                    0},
        // A round trip of 1 ms waits the floor: 10 ms in lock-step, where a
        // wait cut short costs one block; 20 ms in windows, where it costs
        // the window.
        machine_row{"LockStepWaitsItsFloor", with(0, 0, false, 2), 2000, {"+1", "ack 0"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 10ms"}, 0},
        machine_row{"WindowWaitsItsFloor", with(0, 4, false, 2), 4000, {"+1", "oack windowsize=4"},
                    {"WRQ windowsize=4", "wait 10000ms", "DATA 1-4", "wait 20ms"}, 0},
        // Karn's rule: the ACK after a resend may answer either copy, so it
        // gives no sample; progress takes the wait back to the estimate. The
        // next block's 100 ms is a sample: RTTVAR 37.5 ms, the wait 250 ms.
        machine_row{"KarnNoSampleFromAResentBlock", with(0, 0, false, 2), 2000,
                    {"+100", "ack 0", "timeout", "+20", "ack 1", "+100", "ack 2"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 300ms", "DATA 1 (again)", "wait 600ms", "DATA 2",
                     "wait 300ms", "DATA 3", "wait 250ms"},
                    1024},
        machine_row{"KarnNoSampleFromAResentRequest", with(0, 0, false, 2), 2000, {"timeout", "+100", "ack 0"},
                    {"WRQ", "wait 10000ms", "WRQ", "wait 10000ms", "DATA 1", "wait 1000ms"}, 0},
        // The last ACK never comes: every block went out, so the server may
        // well have the file.
        machine_row{"LastAckNeverComes", with(0, 0, false, 1), 100, {"+100", "ack 0", "timeout", "timeout"},
                    {"WRQ", "wait 10000ms", "DATA 1", "wait 300ms", "DATA 1 (again)", "wait 10000ms", UNCONFIRMED},
                    0},
        // Options: the server's grant sets the block size and the window.
        machine_row{"Windows", with(512, 4, true, 0), 4000, {"oack blksize=512 windowsize=4 tsize=4000", "ack 4", "ack 8"},
                    {"WRQ blksize=512 windowsize=4 tsize=4000", "wait 10000ms", "DATA 1-4", "wait 10000ms",
                     "DATA 5-8", "wait 10000ms", "done ok"},
                    4000},
        // An ACK inside the window: the next window starts after it, with a
        // gap between its blocks.
        machine_row{"WindowAcknowledgedInPart", with(0, 4, false, 0), 4000, {"oack windowsize=4", "ack 2", "ack 6"},
                    {"WRQ windowsize=4", "wait 10000ms", "DATA 1-4", "wait 10000ms", "DATA 3-6 (again)", "wait 10000ms",
                     "DATA 7-8", "wait 10000ms"},
                    3072},
        // Windows through a link that loses, doubles and reorders, as
        // atftpd answers: an ACK of the last block in order when a block
        // comes twice or after a gap, its window counted afresh from there.
        // A gap: block 3 lost, so 4 drew "ack 2"; the blocks after it were
        // sent once, and the window goes back at once.
        machine_row{"GapGoesBackAtOnce", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 2", "ack 6"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 3-6 (again)",
                     "wait 300ms", "DATA 7-10", "wait 337ms"},
                    3072},
        // Block 2 came twice: "ack 2" looks the same as a gap and the window
        // goes back once. The copies of 3 and 4 each draw "ack 4": the first
        // only slides the window on (7-8, nothing sent again), the second
        // is stale; the server's next ACK covers the window whole.
        machine_row{"DuplicatedBlockGoesBackOnceThenSlides", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 2", "ack 4", "ack 4", "ack 8"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 3-6 (again)",
                     "wait 300ms", "DATA 7-8", "wait 300ms", "wait 300ms", "DATA 9-12", "wait 337ms"},
                    4096},
        // Block 2 held back behind 3: "ack 1", back from 2; the late 2
        // arrives first, so its copy draws "ack 2", which slides the window.
        machine_row{"ReorderedBlockSlidesAfterGoingBack", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 1", "ack 2", "ack 6"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 2-5 (again)",
                     "wait 300ms", "DATA 6", "wait 300ms", "DATA 7-10", "wait 337ms"},
                    3072},
        // A gap among blocks that went out again: the ACK may answer a copy,
        // so the window only slides, and the timeout resends from the gap.
        machine_row{"GapAmongCopiesWaitsForTheTimeout", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 2", "ack 4", "timeout", "ack 8"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 3-6 (again)",
                     "wait 300ms", "DATA 7-8", "wait 300ms", "DATA 5-8 (again)", "wait 600ms", "DATA 9-12",
                     "wait 300ms"},
                    4096},
        // The window's ACK lost: the timeout resends it; the server had it
        // all and answers each copy, and only the first moves on.
        machine_row{"LostAckEachCopyAnswered", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "timeout", "ack 4", "ack 4", "ack 4", "ack 4", "ack 8"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 1-4 (again)",
                     "wait 600ms", "DATA 5-8", "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms", "DATA 9-12",
                     "wait 337ms"},
                    4096},
        // An ACK older than the newest one (a late copy) moves nothing back.
        machine_row{"OlderAckIsStale", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 4", "ack 2", "ack 8"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 5-8", "wait 337ms",
                     "wait 337ms", "DATA 9-12", "wait 351ms"},
                    4096},
        // The last window's ACK lost: sent again, then acknowledged.
        machine_row{"LastAckLostThenConfirmed", with(512, 4, false, 2), 2000,
                    {"+100", "oack blksize=512 windowsize=4", "timeout", "ack 4"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 1-4 (again)",
                     "wait 600ms", "done ok"},
                    2000},
        // ... or the server closed its port after the ACK that was lost.
        machine_row{"LastAckLostServerGone", with(512, 4, false, 2), 2000,
                    {"+100", "oack blksize=512 windowsize=4", "timeout", "gone"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "DATA 1-4 (again)",
                     "wait 600ms", UNCONFIRMED},
                    0},
        // Copies may each draw an ACK: in a window of 4, 12 stale answers in
        // a row are borne, the 13th ends the transfer.
        machine_row{"StaleAnswersBorneByTheWindow", with(512, 4, false, 2), 8000,
                    {"+100", "oack blksize=512 windowsize=4", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0",
                     "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0", "ack 0"},
                    {"WRQ blksize=512 windowsize=4", "wait 10000ms", "DATA 1-4", "wait 300ms", "wait 300ms",
                     "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms",
                     "wait 300ms", "wait 300ms", "wait 300ms", "wait 300ms", "done protocol_error"},
                    0},
        machine_row{"RepeatedOackIsADuplicate", with(0, 2, false, 0), 2000,
                    {"oack windowsize=2", "oack windowsize=2", "ack 2"},
                    {"WRQ windowsize=2", "wait 10000ms", "DATA 1-2", "wait 10000ms", "wait 10000ms", "DATA 3-4",
                     "wait 10000ms"},
                    1024},
        machine_row{"OptionsIgnored", with(1468, 16, false, 0), 1000, {"ack 0", "ack 1"},
                    {"WRQ blksize=1468 windowsize=16", "wait 10000ms", "DATA 1", "wait 10000ms", "DATA 2",
                     "wait 10000ms"},
                    512},
        // ERROR 8: asked once more, without options.
        machine_row{"OptionsRefused", with(1468, 16, false, 0), 1000, {"error 8", "ack 0"},
                    {"WRQ blksize=1468 windowsize=16", "wait 10000ms", "WRQ", "wait 10000ms", "DATA 1", "wait 10000ms"},
                    0},
        // A grant larger than asked is refused with ERROR 8.
        machine_row{"OackBeyondTheRequest", with(1024, 0, false, 0), 1000, {"oack blksize=2048"},
                    {"WRQ blksize=1024", "wait 10000ms", "ERROR 8",
                     "done protocol_error: the server's option acknowledgement could not be accepted"},
                    0}),
    [](const auto& info) { return std::string(info.param.label); });

// Whether the end says the server never answered the write request: only
// silence to the request does, not a socket failure, a closed port or a
// server that went quiet midway.
struct unanswered_row {
    const char* label;
    tftp_settings settings;
    std::vector<std::string> events;
    bool unanswered;
};
void PrintTo(const unanswered_row& row, std::ostream* os) { *os << row.label; }
class TftpMachineUnanswered : public testing::TestWithParam<unanswered_row> {};

TEST_P(TftpMachineUnanswered, SaysWhenTheRequestWentUnanswered) {
    const auto& row = GetParam();
    player p(row.settings, 1000);
    for (const auto& e : row.events) {
        p.play(e);
        if (testing::Test::HasFatalFailure()) return;
    }
    ASSERT_EQ(p.last_step().kind, tftp_step::finish);
    EXPECT_EQ(p.last_step().unanswered, row.unanswered);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TftpMachineUnanswered,
    testing::Values(unanswered_row{"RequestUnanswered", {}, {"timeout"}, true},
                    unanswered_row{"RequestUnansweredAfterResends", with(0, 0, false, 2), {"timeout", "timeout", "timeout"},
                                   true},
                    unanswered_row{"SocketFailure", {}, {"socket"}, false},
                    unanswered_row{"PortClosed", {}, {"gone"}, false},
                    unanswered_row{"QuietAfterABlock", {}, {"ack 0", "timeout"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TftpMachineCounts, BlocksSentAndResent) {
    player p(with(512, 4, false, 2), 4000);
    for (const char* e : {"oack windowsize=4", "ack 2", "timeout"}) p.play(e);
    // 1-4, then 3-6 of which 3 and 4 again, then 3-6 again after the timeout.
    EXPECT_EQ(p.machine().blocks_sent(), 6u);
    EXPECT_EQ(p.machine().blocks_resent(), 6u);
    EXPECT_EQ(p.machine().state(), tftp_state::await_ack);
}

// The gap between the blocks of a window: after two signs of loss (a gap,
// then a timeout) twice the first, in proportion to the block size, and
// never shorter than 10 µs.
struct pacing_row {
    const char* label;
    int blksize;
    int windowsize;
    std::chrono::microseconds gap;
};
void PrintTo(const pacing_row& row, std::ostream* os) { *os << row.label; }
class TftpMachinePacing : public testing::TestWithParam<pacing_row> {};

TEST_P(TftpMachinePacing, GapFollowsLossAndBlockSize) {
    const auto& row = GetParam();
    player p(with(row.blksize, row.windowsize, false, 2), 400000);
    p.play("oack blksize=" + std::to_string(row.blksize) + " windowsize=" + std::to_string(row.windowsize));
    EXPECT_EQ(p.machine().gap(), 0us) << "paced before any loss";
    p.play(row.windowsize > 1 ? "ack 2" : "ack 1");
    p.play("timeout");
    EXPECT_EQ(p.machine().gap(), row.gap);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TftpMachinePacing,
    testing::Values(pacing_row{"LargestBlocks", 65464, 4, 400us}, pacing_row{"HalfTheLargest", 32732, 4, 200us},
                    pacing_row{"EthernetBlocks", 1468, 4, 10us}, pacing_row{"SmallestBlocks", 8, 4, 10us},
                    pacing_row{"LockStepIsNotPaced", 65464, 1, 0us}),
    [](const auto& info) { return std::string(info.param.label); });

// Block numbers roll over from 65535 to 0 on the wire: a gap, an older ACK
// and the end, right across it.
TEST(TftpMachineRollover, GapAndStaleAckAcrossBlock65535) {
    const std::uint64_t size = 65540ull * 512 + 100;  // blocks 1 to 65541
    player p(with(512, 4, false, 2), size);
    p.play("+100");
    p.play("oack blksize=512 windowsize=4");
    for (unsigned b = 4; b <= 65532; b += 4) {
        p.play("ack " + std::to_string(b));
        if (testing::Test::HasFatalFailure()) return;
    }
    // 65536 (0 on the wire) lost: the server acknowledges 65535.
    for (const char* e : {"ack 65535", "ack 3", "ack 2", "ack 5"}) p.play(e);
    const std::vector<std::string> tail(p.log().end() - 8, p.log().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"DATA 65533-65536", "wait 20ms", "DATA 65536-65539 (again)",
                                              "wait 20ms", "DATA 65540-65541", "wait 20ms", "wait 20ms",
                                              "done ok"}));
    EXPECT_EQ(p.machine().acknowledged(), size);
}

}  // namespace

}  // namespace tftp_machine_test
