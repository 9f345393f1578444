// The bounded event queue between the workers and their reader: order, back
// pressure, the ways a waiting producer is released, runs that fit in part,
// and the reader's wake-up. Waits here are for events, never for time.
#include "net/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace event_queue_test {

using namespace std::chrono_literals;

namespace {

worker_event progress(int n) { return ev::scan_progress{n}; }

int percent(const worker_event& e) { return std::get<ev::scan_progress>(e).percent; }

// Reads until `n` events have come (or a long wait passes without one).
std::vector<int> read(event_queue& q, std::size_t n) {
    std::vector<int> out;
    while (out.size() < n) {
        auto e = q.next(10s);
        if (!e) break;
        out.push_back(percent(*e));
    }
    return out;
}

std::vector<int> counting(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(EventQueue, NamesEveryEventAsItsMessage) {
    const std::vector<std::pair<worker_event, const char*>> rows = {
        {ev::scan_started{}, "WM_SCAN_START"},
        {ev::scan_progress{}, "WM_SCAN_PROGRESS"},
        {ev::device_found{}, "WM_DEVICE_FOUND"},
        {ev::scan_done{}, "WM_SCAN_DONE"},
        {ev::refresh_devices{}, "WM_REFRESH_DEVICES"},
        {ev::setip_started{}, "WM_SETIP_START"},
        {ev::setip_progress{}, "WM_SETIP_PROGRESS"},
        {ev::setip_done{}, "WM_SETIP_DONE"},
        {ev::upload_started{}, "WM_UPLOAD_START"},
        {ev::upload_progress{}, "WM_UPLOAD_PROGRESS"},
        {ev::upload_done{}, "WM_UPLOAD_DONE"},
    };
    ASSERT_EQ(rows.size(), std::variant_size_v<worker_event>);
    for (const auto& [e, name] : rows) EXPECT_STREQ(event_name(e), name);
}

TEST(EventQueue, KeepsOrderAcrossAFullRingAndMakesTheProducerWait) {
    // Ten times the ring, from a producer that must wait for room again and
    // again: everything arrives, once, in order, and the values a record
    // carries come through whole.
    event_queue q(8);
    constexpr int N = 80;
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < N; ++i) {
            ASSERT_TRUE(q.push(progress(i)));
            ++pushed;
        }
    });
    // The ring fills and the producer stops there until the reader reads.
    while (q.size() < q.capacity()) std::this_thread::yield();
    EXPECT_LE(pushed.load(), 8);
    EXPECT_EQ(read(q, N), counting(0, N));
    producer.join();
    EXPECT_EQ(q.size(), 0u);

    device_info d{};
    d.device_ip = 0x0100000A;
    d.name[0] = 'Q';
    d.name[254] = 'z';
    ASSERT_TRUE(q.push(ev::device_found{d}));
    auto e = q.next(1s);
    ASSERT_TRUE(e);
    const auto& got = std::get<ev::device_found>(*e).record;
    EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0);
}

TEST(EventQueue, GiveUpReleasesAWaitingProducerAndLosesNothingQueued) {
    event_queue q(4);
    std::atomic<bool> give_up{false};
    std::size_t queued = 99;
    const std::vector<worker_event> run = {progress(0), progress(1), progress(2), progress(3), progress(4), progress(5)};
    std::thread producer([&] { queued = q.push_run(run, &give_up); });
    while (q.size() < 4) std::this_thread::yield();
    give_up = true;
    producer.join();
    EXPECT_EQ(queued, 4u);
    EXPECT_EQ(read(q, 4), counting(0, 4));
    // Given up is not closed: the queue takes more.
    EXPECT_TRUE(q.push(progress(9)));
}

TEST(EventQueue, CloseReleasesAWaitingProducerAndRefusesFromThenOn) {
    event_queue q(2);
    ASSERT_TRUE(q.push(progress(0)));
    ASSERT_TRUE(q.push(progress(1)));
    std::atomic<int> result{-1};
    std::thread producer([&] { result = q.push(progress(2)) ? 1 : 0; });
    q.close();
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(q.closed());
    // Refused now, even with room.
    std::vector<worker_event> got;
    EXPECT_EQ(q.take(got, 1), 1u);
    EXPECT_FALSE(q.push(progress(3)));
    EXPECT_EQ(q.push_run(std::vector<worker_event>{progress(4), progress(5)}), 0u);
    // What was queued before still reads; then the reader is not kept waiting.
    EXPECT_EQ(read(q, 1), std::vector<int>{1});
    EXPECT_FALSE(q.next(10s));
}

TEST(EventQueue, ARunFillsWhatRoomThereIsAndWaitsForTheRest) {
    event_queue q(4);
    ASSERT_TRUE(q.push(progress(0)));
    std::vector<worker_event> run;
    for (int i = 1; i <= 9; ++i) run.push_back(progress(i));
    std::size_t queued = 0;
    std::thread producer([&] { queued = q.push_run(run); });
    // The first part goes in at once: the ring is full with 0..3.
    while (q.size() < 4) std::this_thread::yield();
    std::vector<worker_event> got;
    ASSERT_EQ(q.take(got, 10), 4u);
    std::vector<int> seen;
    for (const auto& e : got) seen.push_back(percent(e));
    EXPECT_EQ(seen, counting(0, 4));
    const std::vector<int> rest = read(q, 6);
    producer.join();
    EXPECT_EQ(queued, 9u);
    EXPECT_EQ(rest, counting(4, 10));
}

TEST(EventQueue, WakesTheReaderOnlyWhenTheQueueStopsBeingEmpty) {
    struct step {
        const char* name;
        int pushes;      // single pushes, or
        int run;         // one run of this many
        int take_after;  // events then taken
        int wakes;       // wake-ups counted so far
    };
    const step steps[] = {
        {"first push into an empty queue", 1, 0, 0, 1},
        {"pushes onto a queue with events", 3, 0, 0, 1},
        {"run onto a queue with events", 0, 5, 9, 1},
        {"run into the emptied queue wakes once", 0, 5, 0, 2},
        {"taking some leaves it non-empty", 1, 0, 2, 2},
        {"push after it was emptied", 0, 0, 4, 2},
        {"push into the empty queue again", 1, 0, 0, 3},
    };
    event_queue q(64);
    int wakes = 0;
    q.set_wakeup([&] { ++wakes; });
    std::vector<worker_event> got;
    for (const step& s : steps) {
        for (int i = 0; i < s.pushes; ++i) {
            ASSERT_TRUE(q.push(progress(i))) << s.name;
        }
        if (s.run > 0) {
            ASSERT_EQ(q.push_run(std::vector<worker_event>(s.run, progress(7))), std::size_t(s.run));
        }
        q.take(got, s.take_after);
        EXPECT_EQ(wakes, s.wakes) << s.name;
    }
}

TEST(EventQueue, ReservedRoomTakesTheLastWordsOfAProducerThatGaveUp) {
    // A full queue with room set aside: ordinary pushes wait (and give up),
    // the reserved events go in without waiting, after what was queued.
    event_queue q(4);
    ASSERT_TRUE(q.reserve(2));
    ASSERT_TRUE(q.push(progress(0)));
    ASSERT_TRUE(q.push(progress(1)));
    std::atomic<bool> give_up{false};
    std::size_t queued = 99;
    std::thread producer([&] { queued = q.push_run(std::vector<worker_event>{progress(2), progress(3)}, &give_up); });
    give_up = true;
    producer.join();
    EXPECT_EQ(queued, 0u) << "the reserved room is not for ordinary pushes";
    EXPECT_TRUE(q.push_reserved(progress(98)));
    EXPECT_TRUE(q.push_reserved(progress(99)));
    EXPECT_EQ(read(q, 4), (std::vector<int>{0, 1, 98, 99}));
    // With nothing set aside a reserved push never overwrites, and room
    // beyond the ring is never granted.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(q.push(progress(i)));
    EXPECT_FALSE(q.push_reserved(progress(5)));
    EXPECT_FALSE(q.reserve(5));
    // Closing releases a producer waiting to reserve.
    std::atomic<int> reserved{-1};
    std::thread waiter([&] { reserved = q.reserve(1) ? 1 : 0; });
    q.close();
    waiter.join();
    EXPECT_EQ(reserved.load(), 0);
}

}  // namespace event_queue_test
