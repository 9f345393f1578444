// What the workers report to: the window on the desktop, a queue in the
// command-line tool and the tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/handover.h"

// One message of a run that a worker delivers at once. For WM_COPYDATA,
// `block` names the block of the worker's hand-over batch; otherwise it is -1.
struct outgoing_message {
    unsigned message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    int block = -1;
};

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

    // Delivers a run of messages, in order, as if each were posted or its
    // block sent on its own, and returns once every block among them has been
    // copied or given up; blocks stay untouched until then. A receiver sees
    // exactly what the single calls would have shown it. Targets that can
    // queue the whole run at once and wake the receiver once; this default
    // makes the single calls.
    virtual void deliver(std::span<const outgoing_message> run, handover_batch& blocks,
                         const std::atomic<int>* give_up) {
        for (const auto& m : run) {
            if (m.block < 0) {
                post(m.message, m.wparam, m.lparam);
            } else {
                const auto i = static_cast<std::size_t>(m.block);
                send_copydata(blocks.tag(i), blocks.block(i), blocks.block_size(), give_up);
            }
        }
    }
};
