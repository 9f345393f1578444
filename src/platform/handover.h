// Synchronous hand-over of blocks from a worker to the receiving thread.
//
// The sender publishes a block (through whatever queue the receiver reads) and
// waits; the receiver takes the block and copies it while the sender is still
// waiting. Either side may give up first: a receiver that closes, or a sender
// whose give-up flag is raised. Whoever comes second sees it, so a block is
// never read after its sender has left.
//
// Two forms: `handover_slot`, one block made for one hand-over, and
// `handover_batch`, a sender's own set of blocks made once and used again for
// every round, so that a worker handing over thousands of blocks allocates
// nothing per block and waits once per round rather than once per block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

class handover_batch;

// What the receiver holds for one block of a batch: small, copied without
// allocating, and safe to use after the sender has moved on (it then refuses).
class handover_ref {
public:
    handover_ref() = default;
    handover_ref(std::nullptr_t) {}  // NOLINT: stands for "no block", as a null pointer did

    explicit operator bool() const { return batch_ != nullptr; }
    void reset() { batch_.reset(); }
    // Lets a receiver write `n.slot->take(...)` whichever form the slot has.
    handover_ref* operator->() { return this; }

    // Runs `copy(tag, data, size)` on the block if its sender is still
    // waiting for it; returns false (without calling `copy`) when the sender
    // has given it up or the block was taken already.
    template <class Copy>
    bool take(Copy&& copy);

    // Refuses the block without looking at it.
    void abandon();

private:
    friend class handover_batch;
    handover_ref(std::shared_ptr<handover_batch> batch, std::uint32_t index, std::uint64_t round)
        : batch_(std::move(batch)), index_(index), round_(round) {}
    std::shared_ptr<handover_batch> batch_;
    std::uint32_t index_ = 0;
    std::uint64_t round_ = 0;
};

class handover_batch : public std::enable_shared_from_this<handover_batch> {
public:
    // Makes room for `capacity` blocks of `block_size` bytes, once.
    static std::shared_ptr<handover_batch> make(std::size_t capacity, std::size_t block_size);

    std::size_t capacity() const { return capacity_; }
    std::size_t block_size() const { return block_size_; }

    // Sender side. The block that the sender fills before publishing it; it
    // must not change from `publish` until `wait` has returned.
    void* block(std::size_t index) { return storage_.data() + index * block_size_; }
    std::uint32_t tag(std::size_t index) const { return entries_[index].tag; }
    void set_tag(std::size_t index, std::uint32_t tag) { entries_[index].tag = tag; }

    // Marks block `index` as waiting for the receiver; the returned reference
    // is what goes into the receiver's queue. Allocates nothing.
    handover_ref publish(std::size_t index, std::uint32_t tag);

    // Sender side: waits until every block published this round was taken or
    // abandoned, `closing` turns true or *give_up turns nonzero (then every
    // block not taken yet is given up). Starts the next round. Returns true
    // when every block was taken.
    bool wait(const std::atomic<bool>& closing, const std::atomic<int>* give_up);

    // Blocks published this round and not yet taken or abandoned.
    std::size_t outstanding();

    handover_batch(std::size_t capacity, std::size_t block_size);  // use make()

private:
    friend class handover_ref;
    enum class state : std::uint8_t { idle, waiting, taken, abandoned };
    struct entry {
        state st = state::idle;
        std::uint32_t tag = 0;
    };
    // Receiver side, for handover_ref.
    template <class Copy>
    bool take(std::uint32_t index, std::uint64_t round, Copy&& copy);
    void abandon(std::uint32_t index, std::uint64_t round);
    void settle_locked(entry& e, state to);

    std::size_t capacity_;
    std::size_t block_size_;
    std::vector<std::uint8_t> storage_;
    std::vector<entry> entries_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t round_ = 1;
    std::size_t outstanding_ = 0;
    bool sender_waiting_ = false;
    bool all_taken_ = true;
};

template <class Copy>
bool handover_batch::take(std::uint32_t index, std::uint64_t round, Copy&& copy) {
    std::lock_guard lock(mutex_);
    if (round != round_ || index >= capacity_) return false;
    entry& e = entries_[index];
    if (e.st != state::waiting) return false;
    // The copy runs under the lock: the sender cannot give the block up, and
    // so cannot reuse it, while the receiver reads it.
    const bool answer = copy(e.tag, static_cast<const void*>(block(index)), block_size_);
    if (!answer) all_taken_ = false;
    settle_locked(e, state::taken);
    return true;
}

template <class Copy>
bool handover_ref::take(Copy&& copy) {
    return batch_ != nullptr && batch_->take(index_, round_, std::forward<Copy>(copy));
}
