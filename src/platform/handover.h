// A synchronous hand-over of one block from a worker to the receiving thread.
//
// The sender publishes a slot (through whatever queue the receiver reads) and
// waits; the receiver takes the slot and copies the block while the sender is
// still waiting. Either side may give up first: a receiver that closes, or a
// sender whose give-up flag is raised. Whoever comes second sees it, so the
// block is never read after the sender has left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class handover_slot {
public:
    handover_slot(std::uint32_t tag, const void* data, std::size_t size)
        : tag_(tag), data_(data), size_(size) {}

    // Sender side: waits until the receiver took the block, the receiver
    // abandoned it, `closing` turns true, or *give_up turns nonzero.
    // Returns the receiver's answer, or false when the hand-over did not happen.
    bool wait(const std::atomic<bool>& closing, const std::atomic<int>* give_up);

    // Receiver side: runs `copy` on the block if the sender is still waiting.
    // Returns false when the sender has already left.
    bool take(const std::function<bool(std::uint32_t tag, const void* data, std::size_t size)>& copy);

    // Receiver side: refuse the block without looking at it (receiver closing).
    void abandon();

    // Wakes a waiting sender so it looks at its flags again.
    void nudge();

private:
    enum class state { waiting, taken, abandoned };
    std::mutex mutex_;
    std::condition_variable cv_;
    state state_ = state::waiting;
    bool answer_ = false;
    std::uint32_t tag_;
    const void* data_;
    std::size_t size_;
};
