// What the workers report to: the window on the desktop, a queue in the
// command-line tool and the tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class notify_target {
public:
    virtual ~notify_target() = default;

    // Queues one message; never blocks. Posts from one thread arrive in the
    // order they were made.
    virtual void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

    // Hands a block to the receiver and blocks until the receiver has copied
    // it. Returns false at once when the receiver is gone or closing, and
    // gives up (false, the block untouched) soon after *give_up turns nonzero,
    // so a sender never outlives the reason it was waiting for.
    virtual bool send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                               const std::atomic<int>* give_up) = 0;
};
