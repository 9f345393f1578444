// The queue that the command-line tool and the tests read notifications from:
// runs of messages delivered at once keep their order among single posts,
// blocks handed over in a run are read while their sender waits, and a block
// whose sender has moved on is never read.
#include "platform/notify_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"

namespace {

using namespace std::chrono_literals;

// One notification reduced to what the tests compare, so that a whole sequence can be checked with
// a single equality.
struct seen {
    unsigned message;
    std::uintptr_t value;  // wparam, or the block's first byte for WM_COPYDATA
    bool operator==(const seen&) const = default;
};

// Reads until `count` notifications came, taking every block.
std::vector<seen> read(notify_queue& q, std::size_t count) {
    std::vector<seen> out;
    while (out.size() < count) {
        // The time limit applies to each notification. If one is missing, the loop ends with a
        // short list and the caller's comparison fails.
        auto n = q.next(2s);
        if (!n) break;
        std::uintptr_t value = n->wparam;
        if (n->message == WM_COPYDATA) {
            // The block is read inside the callback, while its sender is still held. Returning
            // true accepts it, and take passes that on as its own result.
            EXPECT_TRUE(n->slot->take([&](std::uint32_t tag, const void* data, std::size_t size) {
                EXPECT_EQ(tag, WM_DEVICE_FOUND);
                EXPECT_EQ(size, 8u);
                value = *static_cast<const std::uint8_t*>(data);
                return true;
            }));
        }
        out.push_back({n->message, value});
    }
    return out;
}

struct run_row {
    const char* name;
    // The last field of an entry is its block index; a negative index marks a plain message.
    std::vector<outgoing_message> run;  // block k holds the byte 100 + k
};

class DeliveredRun : public ::testing::TestWithParam<run_row> {};

// Builds the expected sequence from the row, then lets a second thread send it. For one_block the
// reader must see start 1, progress 10, block byte 100 and done 2, in that order.
TEST_P(DeliveredRun, ArrivesInOrderBetweenSinglePostsAndReturnsOnceEveryBlockIsRead) {
    const auto& row = GetParam();
    notify_queue q;
    // Four blocks of 8 bytes: the rows use indexes 0 to 3, and read() insists on size 8.
    auto blocks = handover_batch::make(4, 8);
    std::vector<seen> want{{WM_SCAN_START, 1}};
    for (const auto& m : row.run) {
        if (m.block >= 0) {
            // Each block gets its own byte, so a swapped block is noticed: blocks_only sends
            // blocks 2, 0, 1 and must read 102, 100, 101.
            std::memset(blocks->block(static_cast<std::size_t>(m.block)), 100 + m.block, 8);
            blocks->set_tag(static_cast<std::size_t>(m.block), WM_DEVICE_FOUND);
            want.push_back({WM_COPYDATA, static_cast<std::uintptr_t>(100 + m.block)});
        } else {
            want.push_back({m.message, m.wparam});
        }
    }
    want.push_back({WM_SCAN_DONE, 2});

    std::atomic<bool> returned{false};
    std::thread sender([&] {
        q.post(WM_SCAN_START, 1, 0);
        q.deliver(row.run, *blocks, nullptr);
        returned = true;
        // Posted after deliver has returned, so it must be the last notification. The reader waits
        // for it as well, which means it has taken the whole run by then.
        q.post(WM_SCAN_DONE, 2, 0);
    });
    EXPECT_EQ(read(q, want.size()), want);
    sender.join();
    EXPECT_TRUE(returned);
    // No block may still count as handed over once the run is finished.
    EXPECT_EQ(blocks->outstanding(), 0u);
}

// Two equal progress messages in a row must both arrive, not be merged. The longest row skips
// block 2, so the blocks in a run need be neither consecutive nor complete.
INSTANTIATE_TEST_SUITE_P(
    Runs, DeliveredRun,
    ::testing::Values(
        run_row{"posts_only", {{WM_SCAN_PROGRESS, 10, 0, -1}, {WM_SCAN_PROGRESS, 10, 0, -1}}},
        run_row{"one_block", {{WM_SCAN_PROGRESS, 10, 0, -1}, {WM_COPYDATA, 0, 0, 0}}},
        run_row{"blocks_between_progress",
                {{WM_SCAN_PROGRESS, 10, 0, -1},
                 {WM_COPYDATA, 0, 0, 0},
                 {WM_SCAN_PROGRESS, 10, 0, -1},
                 {WM_COPYDATA, 0, 0, 1},
                 {WM_SCAN_PROGRESS, 20, 0, -1},
                 {WM_COPYDATA, 0, 0, 3}}},
        run_row{"blocks_only", {{WM_COPYDATA, 0, 0, 2}, {WM_COPYDATA, 0, 0, 0}, {WM_COPYDATA, 0, 0, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ways in which a block's sender stops waiting before the reader takes it.
struct release_row {
    const char* name;
    bool give_up;  // else the reader closes the queue
};

class ReleasedSender : public ::testing::TestWithParam<release_row> {};

// The reader takes the first notification out of the queue but does not read its block, so the
// sender must stay inside deliver. Then one of the two ways lets it go, and from that moment both
// blocks must refuse to be read.
TEST_P(ReleasedSender, ReturnsAndItsBlocksAreNeverRead) {
    notify_queue q;
    auto blocks = handover_batch::make(2, 8);
    blocks->set_tag(0, WM_DEVICE_FOUND);
    blocks->set_tag(1, WM_DEVICE_FOUND);
    // Handed to deliver by address and raised while deliver is already waiting, so it has to be
    // looked at during the wait and not just at the start.
    std::atomic<int> give_up{0};
    const std::vector<outgoing_message> run{{WM_COPYDATA, 0, 0, 0}, {WM_COPYDATA, 0, 0, 1}};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        q.deliver(run, *blocks, &give_up);
        returned = true;
    });
    auto first = q.next(2s);
    ASSERT_TRUE(first);
    // Gives a sender that wrongly returns early the time to set its flag before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned) << "the sender waits while a block is unread";
    if (GetParam().give_up)
        give_up = 1;
    else
        q.close();
    // Only after the join is it certain that deliver has ended, and with it the sender's hold on
    // the blocks.
    sender.join();
    EXPECT_TRUE(returned);
    // take must return false without running the callback; a callback that ran would mean the
    // reader saw memory the sender has taken back.
    EXPECT_FALSE(first->slot->take([](std::uint32_t, const void*, std::size_t) {
        ADD_FAILURE() << "a released block was read";
        return true;
    }));
    // The second notification may or may not still come out of the queue, and both are accepted.
    // If it comes, its block has to be refused like the first.
    if (auto second = q.next(100ms)) {
        ASSERT_EQ(second->message, WM_COPYDATA);
        EXPECT_FALSE(second->slot->take([](std::uint32_t, const void*, std::size_t) { return true; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReleasedSender,
                         ::testing::Values(release_row{"sender_gives_up", true},
                                           release_row{"reader_closes", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both rounds use block 0 of the same batch, so the index cannot tell the old notification from
// the new one; the reference has to know which round it belongs to.
TEST(HandoverBatch, AReferenceFromAnEarlierRoundRefusesTheBlockReusedSince) {
    notify_queue q;
    auto blocks = handover_batch::make(1, 8);
    blocks->set_tag(0, WM_DEVICE_FOUND);
    const std::vector<outgoing_message> run{{WM_COPYDATA, 0, 0, 0}};
    std::atomic<int> give_up{1};  // the first round is given up at once
    // The flag is already raised, so deliver can run on this thread without a reader. Its
    // notification stays in the queue and becomes the stale one.
    q.deliver(run, *blocks, &give_up);
    auto stale = q.next(1s);
    ASSERT_TRUE(stale);

    give_up = 0;
    // The block is refilled between the rounds: after the first deliver has returned and before
    // the second hands it over.
    std::memset(blocks->block(0), 7, 8);
    std::thread sender([&] { q.deliver(run, *blocks, &give_up); });
    auto fresh = q.next(2s);
    ASSERT_TRUE(fresh);
    // The stale reference is tried while the new round is waiting. If it were accepted, it would
    // use up the block meant for the fresh one.
    EXPECT_FALSE(stale->slot->take([](std::uint32_t, const void*, std::size_t) { return true; }));
    // No byte can be -1, so the final check also proves that the callback ran.
    int byte = -1;
    EXPECT_TRUE(fresh->slot->take([&](std::uint32_t, const void* data, std::size_t) {
        byte = *static_cast<const std::uint8_t*>(data);
        return true;
    }));
    EXPECT_FALSE(fresh->slot->take([](std::uint32_t, const void*, std::size_t) { return true; }))
        << "a block is taken once";
    sender.join();
    EXPECT_EQ(byte, 7);
}

TEST(NotifyQueue, KeepsOrderWhenItGrowsPastItsFirstRoom) {
    notify_queue q;
    // Enough to outgrow the first room more than twice in the first half alone. If the capacity
    // were 64, n would be 323: 161 posted, 80 read, 162 more posted, and 243 left for the last
    // loop.
    const std::size_t n = notify_queue::INITIAL_CAPACITY * 5 + 3;
    for (std::size_t i = 0; i < n / 2; ++i) q.post(WM_SCAN_PROGRESS, i, 0);
    // Half read, so the reader's side and the senders' side both hold some.
    std::vector<std::uintptr_t> got;
    // The result is used without a check because n / 4 is less than the n / 2 already posted.
    for (std::size_t i = 0; i < n / 4; ++i) got.push_back(q.next(1s)->wparam);
    for (std::size_t i = n / 2; i < n; ++i) q.post(WM_SCAN_PROGRESS, i, 0);
    while (auto m = q.next(50ms)) got.push_back(m->wparam);
    // The size is asserted first because the loop below indexes got up to n.
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
}

TEST(NotifyQueue, ALoneHandOverIsReadWhileItsSenderWaits) {
    notify_queue q;
    const char text[] = "record";
    std::atomic<bool> answer{false};
    // sizeof counts the terminating zero, so 7 bytes are handed over. The array stays valid
    // because the thread is joined before the test ends.
    std::thread sender([&] { answer = q.send_copydata(WM_DEVICE_FOUND, text, sizeof text, nullptr); });
    auto n = q.next(2s);
    ASSERT_TRUE(n);
    ASSERT_EQ(n->message, WM_COPYDATA);
    std::string copy;
    EXPECT_TRUE(n->slot->take([&](std::uint32_t tag, const void* data, std::size_t size) {
        EXPECT_EQ(tag, WM_DEVICE_FOUND);
        // Copied inside the callback, while the sender still waits; size - 1 leaves out the
        // terminating zero.
        copy.assign(static_cast<const char*>(data), size - 1);
        return true;
    }));
    sender.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(copy, "record");
}

}  // namespace

namespace {

TEST(NotifyQueue, ARunWaitsForALaggingReaderInsteadOfGrowingTheQueue) {
    notify_queue q;
    // Single posts fill the backlog exactly to the limit. They must not wait themselves, since
    // this same thread does the reading later.
    for (std::size_t i = 0; i < notify_queue::RUN_BACKLOG_LIMIT; ++i) q.post(WM_SCAN_PROGRESS, 1, 0);
    auto blocks = handover_batch::make(1, 8);
    // The run has no block, so an unread block cannot be what holds the sender back; only the
    // backlog can.
    const std::vector<outgoing_message> run{{WM_SCAN_PROGRESS, 2, 0, -1}};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        q.deliver(run, *blocks, nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(returned) << "the backlog is full: the run waits";
    std::vector<std::uintptr_t> got;
    while (auto n = q.next(300ms)) got.push_back(n->wparam);
    sender.join();
    EXPECT_TRUE(returned);
    // One more than the limit: the waiting run was delayed, not dropped.
    ASSERT_EQ(got.size(), notify_queue::RUN_BACKLOG_LIMIT + 1);
    EXPECT_EQ(got.back(), 2u) << "the waiting run comes after what was queued before it";
}

}  // namespace
