// The retransmission timeout: RFC 6298's smoothing, Karn's rule, the floor
// and ceiling, and the backoff, one named sequence of events per row.
#include "net/rto_estimator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace rto_estimator_test {

namespace {

using namespace std::chrono_literals;
using us = std::chrono::microseconds;

enum class op { sample, backoff, progress, sent, resent, ack, floor };

// One event: a sample of `value` µs; a block `block` sent (first copy or
// again) or acknowledged at `value` µs after the start.
struct step {
    op what;
    std::int64_t value = 0;
    std::uint64_t block = 0;
};

struct rto_row {
    const char* label;
    us floor, ceiling, initial;
    std::vector<step> steps;
    bool has_sample;
    us srtt, rttvar;  // checked when has_sample
    us timeout;
};

void PrintTo(const rto_row& row, std::ostream* os) { *os << row.label; }

class RtoEstimator : public testing::TestWithParam<rto_row> {};

TEST_P(RtoEstimator, WaitsAsTheSequenceCallsFor) {
    const auto& row = GetParam();
    rto_estimator e(row.floor, row.ceiling, row.initial);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    for (const auto& s : row.steps) {
        switch (s.what) {
            case op::sample: e.sample(us{s.value}); break;
            case op::backoff: e.backoff(); break;
            case op::progress: e.progress(); break;
            case op::sent: e.sent(s.block, t0 + us{s.value}, true); break;
            case op::resent: e.sent(s.block, t0 + us{s.value}, false); break;
            case op::ack: e.acknowledged(s.block, t0 + us{s.value}); break;
            case op::floor: e.set_floor(us{s.value}); break;
        }
    }
    EXPECT_EQ(e.has_sample(), row.has_sample);
    if (row.has_sample) {
        EXPECT_EQ(e.srtt(), row.srtt);
        EXPECT_EQ(e.rttvar(), row.rttvar);
    }
    EXPECT_EQ(e.timeout(), row.timeout);
    EXPECT_GE(e.timeout(), e.floor());
    EXPECT_LE(e.timeout(), e.ceiling());
}

constexpr us LAN_FLOOR = 50ms;
constexpr us CEILING = 10s;
constexpr us INITIAL = 1s;

step sample(std::int64_t v) { return {op::sample, v}; }
step floor(std::int64_t v) { return {op::floor, v}; }
step backoff() { return {op::backoff}; }
step progress() { return {op::progress}; }
step sent(std::uint64_t block, std::int64_t at) { return {op::sent, at, block}; }
step resent(std::uint64_t block, std::int64_t at) { return {op::resent, at, block}; }
step ack(std::uint64_t through, std::int64_t at) { return {op::ack, at, through}; }

std::vector<step> times(int n, step s) { return std::vector<step>(static_cast<std::size_t>(n), s); }
std::vector<step> then(std::vector<step> a, const std::vector<step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RtoEstimator,
    testing::Values(
        rto_row{"BeforeAnySampleTheInitialWait", LAN_FLOOR, CEILING, INITIAL, {}, false, {}, {}, 1s},
        rto_row{"InitialAboveTheCeilingIsTheCeiling", LAN_FLOOR, 400ms, INITIAL, {}, false, {}, {}, 400ms},
        rto_row{"InitialBelowTheFloorIsTheFloor", LAN_FLOOR, CEILING, 10ms, {}, false, {}, {}, LAN_FLOOR},
        // R = 100 ms: SRTT = R, RTTVAR = R/2, RTO = SRTT + 4 RTTVAR = 300 ms.
        rto_row{"FirstSampleSetsSrttAndHalfOfItAsVariation", LAN_FLOOR, CEILING, INITIAL, {sample(100000)}, true,
                100ms, 50ms, 300ms},
        // Then R' = 200 ms: RTTVAR = 3/4 50 + 1/4 |100 - 200| = 62.5 ms,
        // SRTT = 7/8 100 + 1/8 200 = 112.5 ms, RTO = 112.5 + 250 = 362.5 ms.
        rto_row{"SecondSampleIsSmoothed", LAN_FLOOR, CEILING, INITIAL, {sample(100000), sample(200000)}, true,
                us{112500}, us{62500}, us{362500}},
        // A steady round trip lets the variation decay (to a few µs of rounding).
        rto_row{"SteadySamplesShrinkTheVariation", 1ms, CEILING, INITIAL, times(40, sample(10000)), true, 10ms,
                us{3}, us{10012}},
        rto_row{"LanRoundTripIsHeldAtTheFloor", LAN_FLOOR, CEILING, INITIAL, {sample(200)}, true, us{200}, us{100},
                LAN_FLOOR},
        // A floor set later holds the estimate the samples made; the
        // initial wait is clamped to it as well.
        rto_row{"LowerFloorLetsTheLanEstimateThrough", LAN_FLOOR, CEILING, INITIAL, {sample(2000), floor(5000)},
                true, us{2000}, us{1000}, us{6000}},
        rto_row{"LowerFloorStillHoldsTheLanRoundTrip", LAN_FLOOR, CEILING, INITIAL, {sample(200), floor(10000)}, true,
                us{200}, us{100}, 10ms},
        rto_row{"FloorAboveTheInitialWaitRaisesIt", LAN_FLOOR, CEILING, INITIAL, {floor(2000000)}, false, {}, {}, 2s},
        rto_row{"LongPathIsHeldAtTheCeiling", LAN_FLOOR, 2s, INITIAL, {sample(3000000)}, true, 3s, 1500ms, 2s},
        rto_row{"EachTimeoutInARowDoubles", LAN_FLOOR, CEILING, INITIAL, {sample(100000), backoff(), backoff()}, true,
                100ms, 50ms, 1200ms},
        rto_row{"DoublingStopsAtTheCeiling", LAN_FLOOR, 1s, INITIAL, {sample(100000), backoff(), backoff(), backoff()},
                true, 100ms, 50ms, 1s},
        rto_row{"ManyTimeoutsStayAtTheCeiling", LAN_FLOOR, CEILING, INITIAL, then({sample(200)}, times(100, backoff())),
                true, us{200}, us{100}, CEILING},
        rto_row{"DoublingStartsFromTheFloor", LAN_FLOOR, CEILING, INITIAL, {sample(200), backoff(), backoff(), backoff()},
                true, us{200}, us{100}, 400ms},
        rto_row{"BackoffBeforeAnySampleDoublesTheInitialWait", LAN_FLOOR, CEILING, INITIAL, {backoff(), backoff()},
                false, {}, {}, 4s},
        rto_row{"ProgressReturnsToTheEstimate", LAN_FLOOR, CEILING, INITIAL,
                {sample(100000), backoff(), backoff(), progress()}, true, 100ms, 50ms, 300ms},
        // Timing by block: the acknowledgement of a block sent once is a sample.
        rto_row{"AckOfABlockSentOnceIsASample", LAN_FLOOR, CEILING, INITIAL, {sent(1, 0), ack(1, 100000)}, true, 100ms,
                50ms, 300ms},
        // A window: the newest block is timed, and an ACK that covers it counts.
        rto_row{"WindowIsTimedFromItsLastBlock", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), sent(2, 10000), sent(3, 20000), ack(3, 120000)}, true, 100ms, 50ms, 300ms},
        rto_row{"AckShortOfTheTimedBlockIsNoSample", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), sent(2, 10000), ack(1, 120000)}, false, {}, {}, 1s},
        // Karn's rule: a resent block's ACK may answer either copy.
        rto_row{"KarnResentBlockGivesNoSample", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), resent(1, 1000000), ack(1, 1000500)}, false, {}, {}, 1s},
        rto_row{"KarnResendInTheWindowEndsTheMeasurement", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), sent(2, 100), resent(1, 300000), ack(2, 300400)}, false, {}, {}, 1s},
        rto_row{"KarnFreshBlockAfterAResendIsTimed", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), resent(1, 1000000), ack(1, 1000500), sent(2, 1000600), ack(2, 1100600)}, true, 100ms,
                50ms, 300ms},
        // One sample per timed block: a duplicate ACK later adds nothing.
        rto_row{"DuplicateAckIsNoSecondSample", LAN_FLOOR, CEILING, INITIAL,
                {sent(1, 0), ack(1, 100000), ack(1, 900000)}, true, 100ms, 50ms, 300ms}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace rto_estimator_test
