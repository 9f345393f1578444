// A notification target that queues everything for a thread of the owner's
// to read: the command-line tool and the tests use it where the desktop has
// its window.
//
// Built for bursts: posting allocates nothing once the queue has grown to its
// working size, a run of messages is queued under one lock with one wake-up,
// and the reader takes everything queued in one go and hands it out from its
// own side without locking against the senders again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/handover.h"
#include "platform/notify_target.h"

struct notification {
    unsigned message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    // Set for WM_COPYDATA: the sender waits until the reader takes it.
    handover_ref slot;
};

// A first-in first-out ring that grows by doubling and never shrinks.
class notification_ring {
public:
    explicit notification_ring(std::size_t capacity) : items_(capacity) {}
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push_back(notification n);
    notification pop_front();
    template <class F>
    void for_each(F&& f) {
        for (std::size_t i = 0; i < count_; ++i) f(items_[(head_ + i) % items_.size()]);
    }
    void swap(notification_ring& other) noexcept {
        items_.swap(other.items_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    std::vector<notification> items_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class notify_queue final : public notify_target {
public:
    // Room for this many queued notifications before the queue has to grow.
    static constexpr std::size_t INITIAL_CAPACITY = 4096;
    // A run is queued only while fewer than this many wait unread: a sender
    // that outruns the reader waits for it rather than grow the queue without
    // bound. Single posts never wait.
    static constexpr std::size_t RUN_BACKLOG_LIMIT = 1024;

    notify_queue();
    ~notify_queue() override;

    void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    bool send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                       const std::atomic<int>* give_up) override;
    void deliver(std::span<const outgoing_message> run, handover_batch& blocks,
                 const std::atomic<int>* give_up) override;

    // The next notification, waiting at most `timeout`.
    std::optional<notification> next(std::chrono::milliseconds timeout);

    // From now on hand-overs are refused, and senders still waiting are released.
    void close();

private:
    std::mutex mutex_;  // the senders' side
    std::condition_variable cv_;
    std::condition_variable room_cv_;  // senders of runs waiting for the reader
    std::size_t waiting_for_room_ = 0;
    notification_ring queue_{INITIAL_CAPACITY};
    std::mutex reader_mutex_;  // the reader's side; taken after mutex_ when both are
    notification_ring taken_{INITIAL_CAPACITY};
    std::atomic<bool> closing_{false};
};
