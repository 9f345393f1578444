// The engine's scheduling, with jobs that touch no network: limits, waves,
// the failure limit, retries, cancel and verification.
#include "ops/operations.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace operations_test {

using namespace std::chrono_literals;

namespace {

// Target i gets a MAC ending in the two bytes of i, so each MAC maps back to one index, and the
// address 10.(1 + i % 3).0.(10 + i). For i = 4 that is 02:00:00:00:00:04 at 10.2.0.14. The low
// octet is cut to eight bits, so it wraps from i = 246 on.
std::vector<op_target> make_targets(int n) {
    std::vector<op_target> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        t[static_cast<std::size_t>(i)].mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8),
                                              static_cast<std::uint8_t>(i)};
        // Three subnets, one per interface.
        t[static_cast<std::size_t>(i)].ip = ipv4::from_octets(10, static_cast<std::uint8_t>(1 + i % 3), 0,
                                                             static_cast<std::uint8_t>(10 + i));
    }
    return t;
}

// Counts what runs at once, overall and per interface, and lets a job hold
// until the expected peak is reached (or a while has passed), so that a limit
// that is never reached shows as a failure.
struct concurrency_probe {
    // Guards all the counters below. The tests read them without it, but only after the engine's
    // wait() has returned.
    std::mutex m;
    std::condition_variable cv;
    int now = 0, peak = 0;
    // Keyed by what subnet_of returns. A missing key starts at 0 through operator[], so no
    // interface has to be registered first.
    std::map<std::uint32_t, int> now_if, peak_if;
    std::map<std::size_t, int> calls;

    // Counts a job in, then blocks it until the overall peak reaches hold_until or 2 s have
    // passed. With a limit of 3, the first two jobs wait and the third raises the peak to 3 and
    // releases them. The condition reads peak and not now, so once the number has been reached
    // later jobs pass without waiting.
    void enter(std::size_t i, std::uint32_t iface, int hold_until) {
        std::unique_lock lock(m);
        ++calls[i];
        // The increment sits inside max so that the job entering now is part of the peak. Done
        // afterwards, the peak would be one short.
        peak = std::max(peak, ++now);
        peak_if[iface] = std::max(peak_if[iface], ++now_if[iface]);
        // Wakes the jobs already holding, since this entry may be the one that completes the peak
        // they wait for.
        cv.notify_all();
        cv.wait_for(lock, 2s, [&] { return peak >= hold_until; });
    }
    // Lowers the running counts only; the peaks stay for the checks at the end. It must be given
    // the same interface as the matching enter, or now_if drifts and the per-interface peaks with
    // it.
    void leave(std::uint32_t iface) {
        std::lock_guard lock(m);
        --now;
        --now_if[iface];
    }
};

// The second octet, which make_targets sets to 1, 2 or 3, stands in for the interface. This is
// what spreads the targets evenly over three interfaces.
std::uint32_t subnet_of(const op_target& t) { return t.ip.octet(1); }

// One row of the limits table. The expected peak is the smallest of the target count, parallel,
// and per_iface times the three subnets, where a per_iface of 0 sets no such limit. An exclusive
// job expects 1 whatever the rest says.
struct limit_case {
    const char* name;
    int targets;
    int parallel;
    int per_iface;
    bool exclusive;
    int expect_peak;  // overall, reached and never passed
};
// GoogleTest finds this overload by its name and parameter type and prints the case's name in a
// failure, where it would otherwise dump the struct's bytes.
void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }
class engine_limits : public ::testing::TestWithParam<limit_case> {};

}  // namespace

TEST_P(engine_limits, RunsAtMostTheLimitAtOnceAndReachesIt) {
    const limit_case& c = GetParam();
    op_settings s;
    s.parallel = c.parallel;
    s.per_iface = c.per_iface;
    // Leaves the check after the job out, so that the test measures scheduling alone and needs no
    // verifier.
    s.verify = false;
    concurrency_probe probe;
    operation_engine engine(s);
    // The per-interface limit needs a way to tell which interface a target belongs to. The job
    // counts with the same function, so the engine and the probe group the targets alike.
    engine.set_iface_of(subnet_of);
    op_job job;
    job.exclusive = c.exclusive;
    job.run = [&](std::size_t i, const op_target& t, op_context&) {
        probe.enter(i, subnet_of(t), c.expect_peak);
        // Keeps the slot taken for a moment after the hold ends. A job started beyond the limit
        // then has time to overlap and push the peak past the expected number.
        std::this_thread::sleep_for(5ms);
        probe.leave(subnet_of(t));
        return op_attempt{op_outcome::ok, false, "", 0};
    };
    ASSERT_TRUE(engine.start(make_targets(c.targets), job));
    const auto results = engine.wait();
    // Equality tests both sides: a higher peak means the limit was passed, a lower one that the
    // engine left slots idle and the holds ran out.
    EXPECT_EQ(probe.peak, c.expect_peak);
    if (c.per_iface > 0) {
        for (const auto& [iface, peak] : probe.peak_if) EXPECT_LE(peak, c.per_iface) << "interface " << iface;
    }
    // This stops the test on a mismatch, because the loop below pairs each result with a target by
    // its index.
    ASSERT_EQ(results.size(), static_cast<std::size_t>(c.targets));
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, op_outcome::ok) << i;
        EXPECT_EQ(probe.calls[i], 1) << "target " << i << " ran more than once";
    }
}

// In the per-interface case 18 targets make 6 on each of three interfaces. With 2 allowed on each,
// 6 can run although parallel is 8, so a total of 6 also means that each interface reached its own
// limit of 2.
INSTANTIATE_TEST_SUITE_P(Table, engine_limits,
                         ::testing::Values(limit_case{"one_at_a_time", 6, 1, 0, false, 1},
                                           limit_case{"three_of_ten", 10, 3, 0, false, 3},
                                           limit_case{"eight_of_twenty", 20, 8, 0, false, 8},
                                           limit_case{"fewer_targets_than_slots", 3, 8, 0, false, 3},
                                           limit_case{"two_per_interface_three_interfaces", 18, 8, 2, false, 6},
                                           limit_case{"exclusive_job_ignores_parallel", 5, 8, 0, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One row of the waves table. The sizes in waves are taken from the front of the target list, and
// whatever they leave over forms one more wave.
struct wave_case {
    const char* name;
    int targets;
    std::vector<int> waves;
};
void PrintTo(const wave_case& c, std::ostream* os) { *os << c.name; }
class engine_waves : public ::testing::TestWithParam<wave_case> {};

}  // namespace

// Orders events by a counter instead of by time. Each job start, job end and check takes the next
// number under one lock, so comparing two numbers tells which came first however short the gap
// between them was.
TEST_P(engine_waves, EachWaveStartsAfterThePreviousEndedAndWasVerified) {
    const wave_case& c = GetParam();
    op_settings s;
    s.parallel = 4;
    s.waves = c.waves;
    std::mutex m;
    int clock = 0;
    // Both are filled with zeros, one entry per target. The first event takes number 1, so 0 can
    // only mean that the job never got there.
    std::vector<int> started(static_cast<std::size_t>(c.targets)), ended(started);
    std::vector<std::vector<std::size_t>> verified_waves;
    std::vector<int> verified_at;
    operation_engine engine(s);
    const auto targets = make_targets(c.targets);
    // Stands in for the network check. It runs once per wave, and since the items are known here
    // by their MAC, it looks each one up in the target list to record which indexes the wave held.
    engine.set_verifier([&](std::vector<verify_item>& items, std::chrono::seconds, const std::atomic<bool>&) {
        std::lock_guard lock(m);
        std::vector<std::size_t> wave;
        for (auto& v : items) {
            // Marks each device as back. The last check of this test, that every result is
            // verified, depends on it.
            v.seen = true;
            for (std::size_t i = 0; i < targets.size(); ++i)
                if (targets[i].mac == v.mac) wave.push_back(i);
        }
        verified_waves.push_back(wave);
        verified_at.push_back(++clock);
    });
    op_job job;
    job.run = [&](std::size_t i, const op_target&, op_context&) {
        {
            // The lock covers only the stamp and is released before the sleep. Held through the
            // sleep, it would make the jobs run one after another and hide any overlap between
            // waves.
            std::lock_guard lock(m);
            started[i] = ++clock;
        }
        std::this_thread::sleep_for(2ms);
        std::lock_guard lock(m);
        ended[i] = ++clock;
        return op_attempt{op_outcome::ok, false, "", 0};
    };
    ASSERT_TRUE(engine.start(targets, job));
    const auto results = engine.wait();

    // The wave sizes as asked, then the rest.
    std::vector<std::size_t> sizes;
    // Works out the expected wave sizes, each capped by what is left. 15 targets with {1, 10} give
    // 1, 10 and 4; 4 targets with the same list give 1 and 3 with no empty wave after them; 7
    // targets with no list give a single wave of 7.
    std::size_t left = static_cast<std::size_t>(c.targets);
    for (int w : c.waves) {
        if (left == 0) break;
        sizes.push_back(std::min(left, static_cast<std::size_t>(w)));
        left -= sizes.back();
    }
    if (left > 0) sizes.push_back(left);
    // The loop below indexes verified_waves and verified_at by wave, so a wrong number of checks
    // has to end the test here.
    ASSERT_EQ(verified_waves.size(), sizes.size());
    std::size_t from = 0;
    for (std::size_t w = 0; w < sizes.size(); ++w) {
        std::vector<std::size_t> expect;
        for (std::size_t i = from; i < from + sizes[w]; ++i) {
            expect.push_back(i);
            // Each job of a wave must have ended before that wave's check began to count, or the
            // check would look for a device still being worked on.
            EXPECT_LT(ended[i], verified_at[w]) << "target " << i << " ended after its wave's check";
            if (w > 0) {
                // No target of a later wave may start before the check of the wave before it. The
                // first wave has no check before it, hence the condition on w.
                EXPECT_GT(started[i], verified_at[w - 1]) << "target " << i << " started before the check";
            }
        }
        auto got = verified_waves[w];
        // Which targets a wave holds matters here, not the order in which the verifier was handed
        // them.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expect) << "wave " << w;
        from += sizes[w];
    }
    for (const auto& r : results) EXPECT_TRUE(r.verified);
}

INSTANTIATE_TEST_SUITE_P(Table, engine_waves,
                         ::testing::Values(wave_case{"no_waves_one_check", 7, {}},
                                           wave_case{"one_then_ten_then_rest", 15, {1, 10}},
                                           wave_case{"waves_larger_than_the_list", 4, {1, 10}},
                                           wave_case{"two_twos", 9, {2, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// What a target's job does on each attempt: ok, no answer, or refused.
enum class act { ok, silent, refuse };

// One row of the outcomes table. script, expect and expect_calls run in parallel: entry i of each
// belongs to target i, and the number of targets is the size of script.
struct outcome_case {
    const char* name;
    op_settings settings;
    std::vector<std::vector<act>> script;  // per target, per attempt (the last repeats)
    std::vector<op_outcome> expect;
    // Compared twice, with the job's own count of its calls and with the attempts the engine
    // reports, so the two must agree. 0 stands for a target that was never started.
    std::vector<int> expect_calls;
};
void PrintTo(const outcome_case& c, std::ostream* os) { *os << c.name; }
class engine_outcomes : public ::testing::TestWithParam<outcome_case> {};

// Settings for tests without a check and with a pause of 1 ms before a retry, so that retries cost
// next to no time. A max_failures of 0 means no limit: in the case that continues on failure, the
// targets after a failed one still run.
op_settings quick(int parallel, int retries, int max_failures) {
    op_settings s;
    s.parallel = parallel;
    s.retries = retries;
    s.max_failures = max_failures;
    s.verify = false;
    s.retry_pause = 1ms;
    return s;
}

// Builds on quick with four at once, no retries and no failure limit. The wave rule is then the
// only thing that can keep a target from starting. The check is off here too, so a test that wants
// it must switch it on again.
op_settings in_waves(std::vector<int> waves, bool continue_on_failure = false) {
    op_settings s = quick(4, 0, 0);
    s.waves = std::move(waves);
    s.continue_on_failure = continue_on_failure;
    return s;
}

}  // namespace

// Plays a fixed script of answers per target and compares how the engine ends each one. Jobs on
// several workers share the call counts, hence the lock; each target's attempts read only that
// target's row of the script.
TEST_P(engine_outcomes, RetriesOnlyTheSilentAndStopsAtTheFailureLimit) {
    const outcome_case& c = GetParam();
    std::mutex m;
    std::map<std::size_t, int> calls;
    operation_engine engine(c.settings);
    op_job job;
    job.run = [&](std::size_t i, const op_target&, op_context&) {
        int n = 0;
        {
            std::lock_guard lock(m);
            // n is the number of earlier attempts on this target, so the first attempt reads step
            // 0.
            n = calls[i]++;
        }
        const auto& steps = c.script[i];
        // Stays on the last step once the script is used up. A script of one step therefore
        // answers alike however often it is called, and a surplus retry shows up in the call count
        // instead of reading past the end.
        const act a = steps[std::min(static_cast<std::size_t>(n), steps.size() - 1)];
        if (a == act::ok) return op_attempt{op_outcome::ok, false, "", 100};
        // The second field is the no_answer flag, and it alone separates this from the refusal
        // below. Both are failures, but only an attempt that got no answer is tried again.
        if (a == act::silent) return op_attempt{op_outcome::failed, true, "no answer", 0};
        return op_attempt{op_outcome::failed, false, "refused", 0};
    };
    ASSERT_TRUE(engine.start(make_targets(static_cast<int>(c.script.size())), job));
    const auto results = engine.wait();
    ASSERT_EQ(results.size(), c.expect.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, c.expect[i]) << "target " << i;
        // For a target that was skipped the map has no entry, and operator[] yields the 0 that the
        // table expects.
        EXPECT_EQ(calls[i], c.expect_calls[i]) << "target " << i;
        EXPECT_EQ(results[i].attempts, c.expect_calls[i]) << "target " << i;
        // A reason must be there exactly when the outcome is not ok. A target that succeeded after
        // retries must not keep the text of its failed attempts.
        EXPECT_EQ(results[i].reason.empty(), c.expect[i] == op_outcome::ok) << results[i].reason;
        if (c.expect[i] == op_outcome::skipped) {
            EXPECT_NE(results[i].reason.find("not started"), std::string::npos) << results[i].reason;
        }
    }
}

// The failure limit case runs one at a time so that the order is fixed: targets 1 and 3 fail,
// which reaches the limit of 2, and targets 4 and 5 are skipped. In the retried case the limit is
// 1, yet the second target still runs, because a silent attempt followed by an ok is no failure.
// With waves {1, 2} and five targets, the failure of target 2 lies in the second wave, so targets
// 3 and 4 are held back.
INSTANTIATE_TEST_SUITE_P(
    Table, engine_outcomes,
    ::testing::Values(
        outcome_case{"answers_on_third_try_with_two_retries",
                     quick(1, 2, 0),
                     {{act::silent, act::silent, act::ok}},
                     {op_outcome::ok},
                     {3}},
        outcome_case{"still_silent_after_one_retry",
                     quick(1, 1, 0),
                     {{act::silent, act::silent, act::ok}},
                     {op_outcome::failed},
                     {2}},
        outcome_case{"refusal_is_not_retried", quick(1, 5, 0), {{act::refuse, act::ok}}, {op_outcome::failed}, {1}},
        outcome_case{"ok_is_never_sent_again", quick(2, 5, 0), {{act::ok}, {act::ok}}, {op_outcome::ok, op_outcome::ok},
                     {1, 1}},
        outcome_case{"failure_limit_skips_the_rest",
                     quick(1, 0, 2),
                     {{act::ok}, {act::refuse}, {act::ok}, {act::refuse}, {act::ok}, {act::ok}},
                     {op_outcome::ok, op_outcome::failed, op_outcome::ok, op_outcome::failed, op_outcome::skipped,
                      op_outcome::skipped},
                     {1, 1, 1, 1, 0, 0}},
        outcome_case{"retried_then_ok_is_no_failure",
                     quick(1, 1, 1),
                     {{act::silent, act::ok}, {act::ok}},
                     {op_outcome::ok, op_outcome::ok},
                     {2, 1}},
        // A wave that ends with a failure holds back the waves after it.
        outcome_case{"failed_canary_holds_back_the_rest",
                     in_waves({1}),
                     {{act::refuse}, {act::ok}, {act::ok}},
                     {op_outcome::failed, op_outcome::skipped, op_outcome::skipped},
                     {1, 0, 0}},
        outcome_case{"continue_on_failure_goes_on",
                     in_waves({1}, true),
                     {{act::refuse}, {act::ok}, {act::ok}},
                     {op_outcome::failed, op_outcome::ok, op_outcome::ok},
                     {1, 1, 1}},
        outcome_case{"failure_in_the_last_wave_holds_back_nothing",
                     in_waves({1}),
                     {{act::ok}, {act::refuse}, {act::ok}},
                     {op_outcome::ok, op_outcome::failed, op_outcome::ok},
                     {1, 1, 1}},
        outcome_case{"second_wave_failure_holds_back_the_third",
                     in_waves({1, 2}),
                     {{act::ok}, {act::ok}, {act::silent}, {act::ok}, {act::ok}},
                     {op_outcome::ok, op_outcome::ok, op_outcome::failed, op_outcome::skipped, op_outcome::skipped},
                     {1, 1, 1, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(engine_cancel, EndsRunningWorkPromptlyAndCancelsTheRest) {
    // Three retries are allowed on purpose: a cancelled attempt must not be repeated, and the
    // check for one attempt per started target shows that.
    op_settings s = quick(2, 3, 0);
    operation_engine engine(s);
    // Counts the jobs that are really inside their loop. Cancelling only once it reads 2 makes the
    // split certain: two targets cut off while running and four that never started.
    std::atomic<int> running{0};
    std::mutex m;
    std::set<std::size_t> ran;
    op_job job;
    job.run = [&](std::size_t i, const op_target&, op_context& ctx) {
        {
            std::lock_guard lock(m);
            ran.insert(i);
        }
        ++running;
        // A transfer that goes on until told to stop.
        while (!ctx.cancelled()) std::this_thread::sleep_for(1ms);
        return op_attempt{op_outcome::cancelled, false, "cancelled", 0};
    };
    ASSERT_TRUE(engine.start(make_targets(6), job));
    while (running.load() < 2) std::this_thread::sleep_for(1ms);
    engine.cancel();
    const auto results = engine.wait();  // the transfers run until told: a cancel not passed on hangs here
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, op_outcome::cancelled) << i;
        const bool started = ran.count(i) != 0;
        // Compares two truth values, so it fails both when a target that never started lacks this
        // reason and when a target that ran carries it.
        EXPECT_EQ(results[i].reason == "cancelled before it started", !started) << i << ": " << results[i].reason;
        EXPECT_EQ(results[i].attempts, started ? 1 : 0) << i;
    }
    // The cancel frees both slots, and neither may be filled again from the four targets still
    // waiting.
    EXPECT_EQ(ran.size(), 2u);
}

TEST(engine_events, EveryTargetIsQueuedRunsAndEndsInOrder) {
    op_settings s = quick(3, 0, 0);
    operation_engine engine(s);
    std::mutex m;
    // Grouped by target because events of different targets may interleave with three workers.
    // Only the order within one target is fixed.
    std::map<std::size_t, std::vector<op_state>> seen;
    engine.on_event([&](const op_event& e) {
        std::lock_guard lock(m);
        seen[e.index].push_back(e.state);
    });
    op_job job;
    job.run = [](std::size_t, const op_target&, op_context& ctx) {
        // One call makes one progress event. Its 512 is not the final size: the result's bytes
        // must be the 1024 that the attempt returns.
        ctx.progress(512);
        return op_attempt{op_outcome::ok, false, "", 1024};
    };
    ASSERT_TRUE(engine.start(make_targets(5), job));
    const auto results = engine.wait();
    for (std::size_t i = 0; i < 5; ++i) {
        const std::vector<op_state> expect{op_state::queued, op_state::running, op_state::progress, op_state::done};
        EXPECT_EQ(seen[i], expect) << i;
        EXPECT_EQ(results[i].bytes, 1024u);
        EXPECT_LE(results[i].started, results[i].ended);
    }
}

// A window cancels from its event handler: the engine must not hold its lock
// while it reports.
TEST(engine_events, AHandlerMayCancelTheWork) {
    // With one worker, target 0 is done before target 1 can start. The cancel made inside its done
    // event must therefore take effect before the next target is picked, leaving targets 1 and 2
    // cancelled with no attempt.
    operation_engine engine(quick(1, 0, 0));
    engine.on_event([&](const op_event& e) {
        if (e.state == op_state::done && e.index == 0) engine.cancel();
    });
    op_job job;
    job.run = [](std::size_t, const op_target&, op_context&) { return op_attempt{op_outcome::ok, false, "", 0}; };
    ASSERT_TRUE(engine.start(make_targets(3), job));
    const auto results = engine.wait();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, op_outcome::ok);
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, op_outcome::cancelled) << i;
        EXPECT_EQ(results[i].reason, "cancelled before it started") << i;
    }
}

TEST(engine_events, AreReportedOneAtATimeFromParallelWorkers) {
    operation_engine engine(quick(4, 0, 0));
    // Atomics are used here instead of a mutex because a lock in the handler would itself put the
    // calls in line and hide an overlap coming from the engine.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> reported{0};
    engine.on_event([&](const op_event&) {
        // A count above 1 means that a second call came in before the first had left. The yield
        // below gives another worker the chance to do so.
        if (++inside > 1) overlapped = true;
        std::this_thread::yield();
        ++reported;
        --inside;
    });
    op_job job;
    job.run = [](std::size_t, const op_target&, op_context& ctx) {
        for (std::uint64_t b = 1; b <= 20; ++b) ctx.progress(b);
        return op_attempt{op_outcome::ok, false, "", 20};
    };
    ASSERT_TRUE(engine.start(make_targets(8), job));
    engine.wait();
    EXPECT_FALSE(overlapped.load());
    // Each target makes 23 events, so 184 in all. The exact number also shows that progress events
    // are neither dropped nor merged when four workers report at once.
    EXPECT_EQ(reported.load(), 8 * (1 + 1 + 20 + 1));  // queued, running, progress, done
}

namespace {

struct verify_case {
    const char* name;
    bool seen;
    // Only tested against 0. Whatever other value stands here, the device is reported at 10.9.9.8.
    int seen_elsewhere_octet;  // 0: not heard at all
    const char* reason_part;   // null: verified
    bool dhcp = false;         // expected anywhere; seen at 10.9.9.7
};
void PrintTo(const verify_case& c, std::ostream* os) { *os << c.name; }
class engine_verify : public ::testing::TestWithParam<verify_case> {};

}  // namespace

// Lets the verifier give a scripted answer and looks at what the engine makes of it. The job
// itself succeeded, so the outcome stays ok in each case; only the verified flag, the reason and
// the reported address depend on the check.
TEST_P(engine_verify, KeepsTheOutcomeAndSaysWhyItIsUnverified) {
    const verify_case& c = GetParam();
    op_settings s = quick(1, 0, 0);
    s.verify = true;
    // The number shows up in two places: as the 7 s handed to the verifier and in the reason given
    // for a device not heard again.
    s.verify_within = 7;
    operation_engine engine(s);
    const auto targets = make_targets(1);
    // A zero address means that the device may come back anywhere, which is the DHCP case: nobody
    // knows the lease beforehand.
    const ipv4 planned = c.dhcp ? ipv4() : ipv4::from_octets(10, 9, 9, 9);
    const ipv4 leased = ipv4::from_octets(10, 9, 9, 7);
    ipv4 looked_for;
    engine.set_verifier([&](std::vector<verify_item>& items, std::chrono::seconds within, const std::atomic<bool>&) {
        EXPECT_EQ(within, 7s);
        ASSERT_EQ(items.size(), 1u);
        // Keeps the address the engine asked for, to show below that it came from the job's expect
        // and not from the target's present address.
        looked_for = items[0].expect;
        items[0].seen = c.seen;
        if (c.seen) items[0].seen_at = c.dhcp ? leased : planned;
        // Heard, but at the wrong place: seen stays false while seen_at is filled. This is what
        // lets the engine say where the device answered instead of only that it was not seen.
        if (c.seen_elsewhere_octet != 0) items[0].seen_at = ipv4::from_octets(10, 9, 9, 8);
    });
    op_job job;
    job.run = [](std::size_t, const op_target&, op_context&) { return op_attempt{op_outcome::ok, false, "", 0}; };
    // Where a set-IP puts it: the new address is where it must answer.
    job.expect = [&](std::size_t, const op_target&) { return planned; };
    ASSERT_TRUE(engine.start(targets, job));
    const auto r = engine.wait();
    EXPECT_EQ(looked_for, planned);
    EXPECT_EQ(r[0].outcome, op_outcome::ok);
    EXPECT_EQ(r[0].verified, c.seen);
    // The report names a device seen again where it now answers; one not
    // seen there keeps the address it had.
    EXPECT_EQ(r[0].target.ip, c.seen ? (c.dhcp ? leased : planned) : targets[0].ip);
    EXPECT_EQ(r[0].target.mac, targets[0].mac);
    if (c.reason_part == nullptr) {
        EXPECT_EQ(r[0].reason, "");
    } else {
        EXPECT_NE(r[0].reason.find(c.reason_part), std::string::npos) << r[0].reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, engine_verify,
                         ::testing::Values(verify_case{"seen", true, 0, nullptr},
                                           verify_case{"seen_with_dhcp", true, 0, nullptr, true},
                                           verify_case{"never_heard", false, 0, "not seen again within 7 s"},
                                           verify_case{"heard_elsewhere", false, 8, "answered at 10.9.9.8, not at 10.9.9.9"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One row of the matching table. The first two flags shape the item being looked for, the next two
// the device that was heard.
struct heard_case {
    const char* name;
    bool item_has_mac;
    bool expect_any;    // item expects no particular address
    bool same_mac;
    bool same_address;
    bool seen;
};
void PrintTo(const heard_case& c, std::ostream* os) { *os << c.name; }
class verify_heard : public ::testing::TestWithParam<heard_case> {};

}  // namespace

// With a MAC in the item, the MAC must match, and so must the address unless none is expected.
// Without one, the address alone decides, and the MAC of the device heard plays no part.
TEST_P(verify_heard, MatchesByMacAtTheExpectedAddress) {
    const heard_case& c = GetParam();
    verify_item v;
    if (c.item_has_mac) v.mac = {2, 0, 0, 0, 0, 1};
    // Left unset, expect is the zero address, which accepts the device wherever it answers.
    if (!c.expect_any) v.expect = ipv4::from_octets(10, 0, 0, 5);
    std::vector<verify_item> items{v};
    device_info d{};
    // The device record holds the address in network byte order, hence net().
    d.device_ip = (c.same_address ? ipv4::from_octets(10, 0, 0, 5) : ipv4::from_octets(10, 0, 0, 6)).net();
    const mac_bytes mac = c.same_mac ? mac_bytes{2, 0, 0, 0, 0, 1} : mac_bytes{2, 0, 0, 0, 0, 2};
    std::copy(mac.begin(), mac.end(), d.mac);
    mark_heard(items, device::from(d));
    EXPECT_EQ(items[0].seen, c.seen);
}

// The third case matters after an address change: another device answering at the expected address
// must not pass for the one looked for. The last one has the right MAC but is not seen, because an
// item without a MAC has nothing to compare it with.
INSTANTIATE_TEST_SUITE_P(Table, verify_heard,
                         ::testing::Values(heard_case{"mac_and_address", true, false, true, true, true},
                                           heard_case{"mac_elsewhere", true, false, true, false, false},
                                           heard_case{"other_mac_same_address", true, false, false, true, false},
                                           heard_case{"mac_anywhere", true, true, true, false, true},
                                           heard_case{"no_mac_by_address", false, false, false, true, true},
                                           heard_case{"no_mac_other_address", false, false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// When a device that restarts answers the check, in milliseconds after the
// check began, and whether that shows it back.
struct quiet_case {
    const char* name;
    // Offsets from the start of the check, in rising order, since each gap is measured from the
    // answer before it.
    std::vector<int> heard_ms;
    bool seen;
};
void PrintTo(const quiet_case& c, std::ostream* os) { *os << c.name; }
class verify_after_restart : public ::testing::TestWithParam<quiet_case> {};

}  // namespace

// The device answers with the right MAC at the right address each time, so only the gaps between
// answers decide. A gap of 1200 ms is too short to count as a restart and one of 2000 ms is
// enough. In the fourth case the gap from 1100 to 4000 is 2900 ms, so the last answer counts.
TEST_P(verify_after_restart, CountsAnAnswerOnlyAfterASilence) {
    const auto t0 = std::chrono::steady_clock::now();
    verify_item v;
    v.mac = {2, 0, 0, 0, 0, 1};
    v.expect = ipv4::from_octets(10, 0, 0, 5);
    v.quiet_first = true;
    // The first gap runs from here, which is how a single answer at 2000 ms can count. Each answer
    // has to move this time forward even when it does not count; otherwise a device answering
    // every second would look silent for 2100 ms by its third answer.
    v.last_heard = t0;
    std::vector<verify_item> items{v};
    device_info d{};
    d.device_ip = v.expect.net();
    std::copy(v.mac.begin(), v.mac.end(), d.mac);
    // Passes the times in as values, so the test covers seconds of device behaviour without
    // sleeping.
    for (const int ms : GetParam().heard_ms) mark_heard(items, device::from(d), t0 + std::chrono::milliseconds(ms));
    EXPECT_EQ(items[0].seen, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, verify_after_restart,
    ::testing::Values(quiet_case{"never_went_quiet", {100, 1100, 2100, 3100, 4100}, false},
                      quiet_case{"gaps_of_a_missed_answer_or_less", {100, 1300, 2500, 3700}, false},
                      quiet_case{"quiet_from_the_start_then_back", {2000}, true},
                      quiet_case{"answered_went_quiet_came_back", {100, 1100, 4000}, true},
                      quiet_case{"back_before_the_first_gap_and_up_since", {1000, 2000, 3000}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Targets named only by MAC, for a job that sends to an address: one scan
// finds them first; one it does not find is not acted on, and the rest
// (already addressed) are not looked for.
TEST(engine_locate, LooksUpTargetsNamedOnlyByMacWithOneScan) {
    const mac_bytes found{2, 0, 0, 0, 0, 1}, lost{2, 0, 0, 0, 0, 2}, addressed{2, 0, 0, 0, 0, 3};
    // The first two targets carry a zero address, which marks them as still to be found. The third
    // already has one and must not appear in the scan.
    const std::vector<op_target> targets{{found, {}}, {lost, {}}, {addressed, ipv4::from_octets(10, 0, 0, 3)}};
    op_settings settings;
    settings.verify = false;
    operation_engine engine(settings);
    int scans = 0;
    std::vector<mac_bytes> looked_for;
    // Plays a scan that hears a single device, the one with the MAC in found, at 10.0.0.1. Each
    // item is matched through mark_heard, so the address reaches the item the way it would from a
    // real answer, and the lost one stays unmatched.
    engine.set_locator([&](std::vector<verify_item>& items, std::chrono::seconds, const std::atomic<bool>&) {
        ++scans;
        for (verify_item& v : items) {
            looked_for.push_back(v.mac);
            // The address is what the scan is to find out, so the items must accept any.
            EXPECT_TRUE(v.expect.is_zero());
            device_info d{};
            d.device_ip = ipv4::from_octets(10, 0, 0, 1).net();
            std::copy(found.begin(), found.end(), d.mac);
            // mark_heard works on a list, so the item goes through a list of one and is copied
            // back with what was filled in.
            std::vector<verify_item> one{v};
            mark_heard(one, device::from(d));
            v = one[0];
        }
    });
    std::mutex m;
    std::map<std::size_t, ipv4> acted_at;
    op_job job;
    // Without this flag the engine starts such targets without a scan, as the next test shows for
    // a job that leaves it unset.
    job.needs_address = true;
    job.run = [&](std::size_t i, const op_target& t, op_context&) {
        op_attempt a;
        std::lock_guard lock(m);
        acted_at[i] = t.ip;
        a.outcome = t.ip.is_zero() ? op_outcome::failed : op_outcome::ok;
        return a;
    };
    ASSERT_TRUE(engine.start(targets, job));
    const std::vector<op_result> results = engine.wait();
    EXPECT_EQ(scans, 1);
    // Comparing the whole list shows both that the addressed target was left out and that each of
    // the others was looked for once, in the order of the targets.
    EXPECT_EQ(looked_for, (std::vector<mac_bytes>{found, lost}));
    EXPECT_EQ(acted_at[0], ipv4::from_octets(10, 0, 0, 1));
    EXPECT_TRUE(acted_at[1].is_zero());
    EXPECT_EQ(acted_at[2], ipv4::from_octets(10, 0, 0, 3));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].target.ip, ipv4::from_octets(10, 0, 0, 1)) << "the report names the address found";
    EXPECT_EQ(results[0].outcome, op_outcome::ok);
    EXPECT_EQ(results[1].outcome, op_outcome::failed);
}

// A job that works by MAC (a reboot) is not held up by a scan.
TEST(engine_locate, JobsByMacStartWithoutAScan) {
    op_settings settings;
    settings.verify = false;
    operation_engine engine(settings);
    int scans = 0;
    engine.set_locator([&](std::vector<verify_item>&, std::chrono::seconds, const std::atomic<bool>&) { ++scans; });
    op_job job;
    job.run = [](std::size_t, const op_target&, op_context&) {
        op_attempt a;
        a.outcome = op_outcome::ok;
        return a;
    };
    // One target with a MAC and a zero address, the very kind that a job needing an address would
    // have looked up first.
    ASSERT_TRUE(engine.start({{{2, 0, 0, 0, 0, 1}, {}}}, job));
    const std::vector<op_result> results = engine.wait();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, op_outcome::ok);
    EXPECT_EQ(scans, 0);
    // The real jobs must set the flag to match: an upload is sent to an address, while a reboot
    // can reach its device by MAC.
    EXPECT_TRUE(make_upload_job("fw.bin", {}, 69, false).needs_address);
    EXPECT_FALSE(make_reboot_job().needs_address);
}

// Only a reboot restarts the device; an upload or a new address does not.
TEST(engine_jobs_quiet, OnlyTheRebootWaitsForASilence) {
    // A device can still answer between taking the reboot request and going down. Without the wait
    // for a silence, that answer would pass for its return.
    EXPECT_TRUE(make_reboot_job().quiet_first);
    EXPECT_FALSE(make_upload_job("fw.bin", {}, 69, false).quiet_first);
    EXPECT_FALSE(make_setip_job({}).quiet_first);
}

namespace {

struct port_case {
    const char* name;
    op_job job;
    bool exclusive;  // its request binds the discovery port
};
void PrintTo(const port_case& c, std::ostream* os) { *os << c.name; }
class engine_jobs : public ::testing::TestWithParam<port_case> {};

}  // namespace

TEST_P(engine_jobs, RunOneAtATimeWhereTheyNeedTheDiscoveryPort) {
    // An empty function would only fail once the engine called it, so each factory must already
    // have set one.
    EXPECT_TRUE(static_cast<bool>(GetParam().job.run));
    EXPECT_EQ(GetParam().job.exclusive, GetParam().exclusive);
}

// Only jobs that bind the discovery port must run alone, since two of them would compete for it.
// Both kinds of upload stay non-exclusive, which is what allows them to run in parallel.
INSTANTIATE_TEST_SUITE_P(Table, engine_jobs,
                         ::testing::Values(port_case{"reboot", make_reboot_job(), true},
                                           port_case{"setip", make_setip_job({}), true},
                                           port_case{"upload", make_upload_job("fw.bin", {}, 69, false), false},
                                           port_case{"upload_after_reboot", make_upload_job("fw.bin", {}, 69, true),
                                                     false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(engine_jobs_setip, ExpectsTheDeviceAtItsNewAddressAndRefusesOneNotInThePlan) {
    plan_row row;
    row.mac = {2, 0, 0, 0, 0, 7};
    row.new_ip = ipv4::from_octets(10, 0, 0, 77);
    const op_job job = make_setip_job({row});
    // The present address ends in 7 and the planned one in 77, so expecting the device where it
    // was before the change would fail the test.
    op_target in_plan{row.mac, ipv4::from_octets(10, 0, 0, 7)};
    op_target stranger{{2, 0, 0, 0, 0, 8}, ipv4::from_octets(10, 0, 0, 8)};
    EXPECT_EQ(job.expect(0, in_plan), row.new_ip);
    // The least a job needs to run without an engine: it is never cancelled and its progress goes
    // nowhere.
    struct idle : op_context {
        bool cancelled() const override { return false; }
        void progress(std::uint64_t) override {}
    } ctx;
    // Index 1 lies beyond the one-row plan and the MAC is in no row, so neither way of finding a
    // row succeeds.
    const op_attempt a = job.run(1, stranger, ctx);
    EXPECT_EQ(a.outcome, op_outcome::failed);
    // A silent failure may be tried again; a device missing from the plan will still be missing
    // next time, so the flag must stay off.
    EXPECT_FALSE(a.no_answer);
    EXPECT_EQ(a.reason, "not in the plan");
}

// A plan that lists a device twice (sent with --force) gives each of its
// rows: the target at a row's place takes that row, not the first with the
// MAC.
TEST(engine_jobs_setip, ADeviceListedTwiceIsExpectedWhereEachOfItsRowsSays) {
    plan_row first, second;
    first.mac = second.mac = {2, 0, 0, 0, 0, 7};
    first.new_ip = ipv4::from_octets(10, 0, 0, 77);
    second.new_ip = ipv4::from_octets(10, 0, 0, 78);
    const op_job job = make_setip_job({first, second});
    const op_target device{first.mac, ipv4::from_octets(10, 0, 0, 7)};
    EXPECT_EQ(job.expect(0, device), first.new_ip);
    EXPECT_EQ(job.expect(1, device), second.new_ip);
    // A target beyond the plan's rows takes the first row with its MAC.
    EXPECT_EQ(job.expect(5, device), first.new_ip);
}

TEST(engine_waves_held_back, SayWhichWaveFailedAndCountADeviceNotSeenAgain) {
    // Three targets make a first wave of target 0 and a second of targets 1 and 2. The helper
    // turns the check off, and this test is about the check, so it goes back on below.
    op_settings s = in_waves({1});
    s.verify = true;
    operation_engine engine(s);
    // The canary is flashed but never comes back.
    engine.set_verifier([](std::vector<verify_item>&, std::chrono::seconds, const std::atomic<bool>&) {});
    op_job job;
    std::atomic<int> runs{0};
    job.run = [&](std::size_t, const op_target&, op_context&) {
        ++runs;
        return op_attempt{op_outcome::ok, false, "", 0};
    };
    ASSERT_TRUE(engine.start(make_targets(3), job));
    const auto results = engine.wait();
    // The canary's job succeeded, yet the later targets never ran: a device that does not come
    // back fails its wave just as a failed job would.
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(results[0].outcome, op_outcome::ok);
    EXPECT_FALSE(results[0].verified);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(results[i].outcome, op_outcome::skipped);
        // The reason counts waves from 1, so the canary is wave 1.
        EXPECT_EQ(results[i].reason, "not started: wave 1 had failures");
    }
}

namespace {

op_target dev(std::uint8_t mac_last, const char* ip) {
    op_target t;
    if (mac_last != 0) t.mac = {0x02, 0x71, 0x01, 0, 0, mac_last};
    t.ip = ipv4::from_net(::inet_addr(ip));
    return t;
}

struct shared_case {
    const char* name;
    std::vector<op_target> targets;
    // Devices a scan heard, each with the address it answered at. They count as possible sharers
    // although nothing is to be sent to them.
    op_heard heard;
    bool by_mac_when_it_has_one;  // the reboot's rule; else every target by address (the upload's)
    // One entry per target in the same order, empty where the target is not refused.
    std::vector<std::string> expect;
};
void PrintTo(const shared_case& c, std::ostream* os) { *os << c.name; }
class shared_address : public ::testing::TestWithParam<shared_case> {};

// The cases compare whole strings, so this must match the engine's wording to the letter.
const std::string SHARED_TAIL = ": give each its own address with Set IP or an IP plan first";

}  // namespace

TEST_P(shared_address, RefusesWhatAnotherDeviceAnswersAtToo) {
    const shared_case& c = GetParam();
    // Tells which targets would be reached by address. Under the reboot's rule only a target
    // without a MAC is, so a shared address does not matter to the others. One branch names
    // std::function so that the other lambda can convert to it.
    const std::function<bool(const op_target&)> by_address =
        c.by_mac_when_it_has_one ? std::function<bool(const op_target&)>([](const op_target& t) { return !t.has_mac(); })
                                 : [](const op_target&) { return true; };
    EXPECT_EQ(shared_address_refusals(c.targets, c.heard, by_address), c.expect);
}

// A device does not share with itself: heard again at its own address with the same MAC, it is not
// refused. A zero address is no address and never counts as shared. In the third case the target
// has moved to .150 and a stranger holds .102, so sending there would reach the wrong device.
// Where several devices answer, as in the last case, the refusal names the first one.
INSTANTIATE_TEST_SUITE_P(
    Table, shared_address,
    ::testing::Values(
        shared_case{"two_targets_at_one_address",
                    {dev(1, "10.71.1.101"), dev(2, "10.71.1.102"), dev(3, "10.71.1.102")},
                    {},
                    false,
                    {"", "shares 10.71.1.102 with 02:71:01:00:00:03" + SHARED_TAIL,
                     "shares 10.71.1.102 with 02:71:01:00:00:02" + SHARED_TAIL}},
        shared_case{"another_device_heard_there",
                    {dev(2, "10.71.1.102")},
                    {dev(2, "10.71.1.102"), dev(9, "10.71.1.102")},
                    false,
                    {"shares 10.71.1.102 with 02:71:01:00:00:09" + SHARED_TAIL}},
        shared_case{"only_another_device_answers_there",
                    {dev(2, "10.71.1.102")},
                    {dev(9, "10.71.1.102"), dev(2, "10.71.1.150")},
                    false,
                    {"shares 10.71.1.102 with 02:71:01:00:00:09" + SHARED_TAIL}},
        shared_case{"the_device_itself_twice", {dev(2, "10.71.1.102")}, {dev(2, "10.71.1.102")}, false, {""}},
        shared_case{"no_address_yet", {dev(2, "0.0.0.0")}, {dev(9, "0.0.0.0")}, false, {""}},
        shared_case{"reboot_by_mac_is_never_refused",
                    {dev(2, "10.71.1.102"), dev(3, "10.71.1.102")},
                    {},
                    true,
                    {"", ""}},
        shared_case{"reboot_by_address_is",
                    {dev(0, "10.71.1.102")},
                    {dev(2, "10.71.1.102"), dev(3, "10.71.1.102")},
                    true,
                    {"shares 10.71.1.102 with 02:71:01:00:00:02" + SHARED_TAIL}}),
    [](const auto& info) { return std::string(info.param.name); });

// Merges targets and heard devices by address: 02 and 03 are targets at .102 and 07 was only heard
// there, which makes one line with three names. 04 is alone at its address and gets none.
TEST(shared_address_warnings, OneLinePerAddressNamingEveryDevice) {
    const std::vector<op_target> targets{dev(2, "10.71.1.102"), dev(3, "10.71.1.102"), dev(4, "10.71.1.104")};
    const op_heard heard{dev(7, "10.71.1.102")};
    EXPECT_EQ(shared_address_warnings(targets, heard, [](const op_target&) { return true; }),
              (std::vector<std::string>{"10.71.1.102 is the address of 02:71:01:00:00:02, 02:71:01:00:00:03 and "
                                        "02:71:01:00:00:07: nothing is sent there; give each its own address with "
                                        "Set IP or an IP plan first"}));
}

TEST(engine_shared_address, SendsNothingThereAndCutsTheWavesFromTheRest) {
    // Four targets with a first wave of one. The two sharing .102 are refused before the waves are
    // cut, so the first wave is target 2 and the second is target 3.
    operation_engine engine(in_waves({1}));
    // What a scan heard before the start: 02 and 03 both at .102.
    engine.set_heard({dev(1, "10.71.1.101"), dev(2, "10.71.1.102"), dev(3, "10.71.1.102"), dev(4, "10.71.1.104")});
    op_job job;
    // Makes the engine treat each target as reached by address, so the refusal applies to both
    // devices of the shared pair although they have MACs.
    job.by_address = [](const op_target&) { return true; };
    std::mutex m;
    std::vector<std::size_t> ran;
    job.run = [&](std::size_t i, const op_target&, op_context&) {
        std::lock_guard lock(m);
        ran.push_back(i);
        return op_attempt{op_outcome::ok, false, "", 0};
    };
    // The shared pair first: the canary wave is the first device left.
    ASSERT_TRUE(engine.start({dev(2, "10.71.1.102"), dev(3, "10.71.1.102"), dev(1, "10.71.1.101"),
                              dev(4, "10.71.1.104")},
                             job));
    const auto results = engine.wait();
    std::sort(ran.begin(), ran.end());
    // Were the refused pair part of the waves, target 0 would be the canary, and its failure would
    // hold back the two devices that can be reached.
    EXPECT_EQ(ran, (std::vector<std::size_t>{2, 3})) << "a refusal is no failure of a wave";
    EXPECT_EQ(results[0].outcome, op_outcome::failed);
    // The refused target names the other one of the pair. Its own entry in the heard list carries
    // its own MAC and is not taken for a second device.
    EXPECT_EQ(results[0].reason, "shares 10.71.1.102 with 02:71:01:00:00:03" + SHARED_TAIL);
    EXPECT_EQ(results[1].outcome, op_outcome::failed);
    EXPECT_EQ(results[2].outcome, op_outcome::ok);
    EXPECT_EQ(results[3].outcome, op_outcome::ok);
}

}  // namespace operations_test
