// A notification target that queues everything for a thread of the owner's
// to read: the command-line tool and the tests use it where the desktop has
// its window.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/handover.h"
#include "platform/notify_target.h"

struct notification {
    unsigned message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    // Set for WM_COPYDATA: the sender waits until the reader takes it.
    std::shared_ptr<handover_slot> slot;
};

class notify_queue final : public notify_target {
public:
    ~notify_queue() override;

    void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    bool send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                       const std::atomic<int>* give_up) override;

    // The next notification, waiting at most `timeout`.
    std::optional<notification> next(std::chrono::milliseconds timeout);

    // From now on hand-overs are refused, and senders still waiting are released.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<notification> queue_;
    std::atomic<bool> closing_{false};
};
