// How long to wait for an acknowledgement before sending again: the
// retransmission timeout of RFC 6298, kept from measured round trips.
//
// SRTT and RTTVAR are smoothed from samples of blocks that went out once
// (Karn's rule: the caller offers no sample from a resent block, since its
// acknowledgement may answer either copy). The timeout SRTT + 4 RTTVAR is
// held between a floor, below which a LAN's scheduling noise would cause false
// resends, and a ceiling, the longest the user lets one wait last. Each
// timeout in a row doubles the wait (up to the ceiling); progress returns it
// to the estimate. Pure arithmetic, no clock: the caller measures.
#pragma once

#include <chrono>
#include <cstdint>

class rto_estimator {
public:
    using duration = std::chrono::microseconds;

    // `initial` is the wait before any sample (RFC 6298 suggests 1 s); all
    // three are clamped so that floor <= initial <= ceiling.
    rto_estimator(duration floor, duration ceiling, duration initial);

    // Sets the floor again (clamped as in the constructor); the samples stay.
    void set_floor(duration floor);

    // One round trip measured on a block sent once.
    void sample(duration rtt);

    // Timing by block, one at a time as TCP times one segment per round trip:
    // the newest block sent for the first time is timed, from when it left
    // (`at`) until an acknowledgement covers it. Any block sent again ends
    // the measurement without a sample (Karn's rule).
    void sent(std::uint64_t block, std::chrono::steady_clock::time_point at, bool first_copy);
    // An acknowledgement of every block up to `through` came in at `at`.
    void acknowledged(std::uint64_t through, std::chrono::steady_clock::time_point at);
    // A wait ran out: the next one is twice as long, at most the ceiling.
    void backoff();
    // An acknowledgement moved the transfer on: the wait is the estimate again.
    void progress();

    // The wait for the next acknowledgement.
    duration timeout() const;
    // The estimate without backoff: SRTT + max(G, 4 RTTVAR), held between
    // floor and ceiling; the initial value before the first sample.
    duration estimate() const;

    bool has_sample() const { return has_sample_; }
    duration srtt() const { return srtt_; }
    duration rttvar() const { return rttvar_; }
    duration floor() const { return floor_; }
    duration ceiling() const { return ceiling_; }

private:
    duration floor_;
    duration ceiling_;
    duration initial_;
    duration srtt_{0};
    duration rttvar_{0};
    bool has_sample_ = false;
    int backoffs_ = 0;
    std::uint64_t timed_ = 0;  // the block being timed; 0 for none
    std::chrono::steady_clock::time_point timed_at_{};
};
