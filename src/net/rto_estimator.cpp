#include "net/rto_estimator.h"

#include <algorithm>

namespace {

// The clock's granularity G of RFC 6298: the caller measures in microseconds.
constexpr rto_estimator::duration GRANULARITY{1};
// Beyond this many doublings every wait is the ceiling anyway (2^30 µs is
// some 18 minutes, more than the longest ceiling); it also keeps the shift
// from overflowing.
constexpr int MOST_DOUBLINGS = 30;

}  // namespace

rto_estimator::rto_estimator(duration floor, duration ceiling, duration initial)
    : floor_(std::max(floor, GRANULARITY)),
      ceiling_(std::max(ceiling, floor_)),
      initial_(std::clamp(initial, floor_, ceiling_)) {}

void rto_estimator::set_floor(duration floor) {
    floor_ = std::max(floor, GRANULARITY);
    ceiling_ = std::max(ceiling_, floor_);
    initial_ = std::clamp(initial_, floor_, ceiling_);
}

void rto_estimator::sample(duration rtt) {
    rtt = std::max(rtt, duration{0});
    if (!has_sample_) {
        // RFC 6298 (2.2): the first measurement R gives SRTT = R, RTTVAR = R/2.
        srtt_ = rtt;
        rttvar_ = rtt / 2;
        has_sample_ = true;
        return;
    }
    // (2.3), with alpha 1/8 and beta 1/4; RTTVAR first, from the old SRTT.
    const duration error = srtt_ > rtt ? srtt_ - rtt : rtt - srtt_;
    rttvar_ = rttvar_ - rttvar_ / 4 + error / 4;
    srtt_ = srtt_ - srtt_ / 8 + rtt / 8;
}

void rto_estimator::sent(std::uint64_t block, std::chrono::steady_clock::time_point at, bool first_copy) {
    if (!first_copy) {
        timed_ = 0;
        return;
    }
    // The newest block is the one whose acknowledgement the next wait is
    // for: a window's last block, sent after all the others.
    timed_ = block;
    timed_at_ = at;
}

void rto_estimator::acknowledged(std::uint64_t through, std::chrono::steady_clock::time_point at) {
    if (timed_ == 0 || through < timed_) return;
    sample(std::chrono::duration_cast<duration>(at - timed_at_));
    timed_ = 0;
}

void rto_estimator::backoff() {
    if (backoffs_ < MOST_DOUBLINGS) ++backoffs_;
}

void rto_estimator::progress() { backoffs_ = 0; }

rto_estimator::duration rto_estimator::estimate() const {
    if (!has_sample_) return initial_;
    const duration rto = srtt_ + std::max(GRANULARITY, 4 * rttvar_);
    return std::clamp(rto, floor_, ceiling_);
}

rto_estimator::duration rto_estimator::timeout() const {
    const duration base = estimate();
    // Doubling stops at the ceiling; comparing before shifting keeps the
    // product in range.
    if (backoffs_ >= MOST_DOUBLINGS || base.count() > (ceiling_.count() >> backoffs_)) return ceiling_;
    return std::min(duration{base.count() << backoffs_}, ceiling_);
}
