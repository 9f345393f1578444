#include "platform/handover.h"

#include <chrono>

bool handover_slot::wait(const std::atomic<bool>& closing, const std::atomic<int>* give_up) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (state_ == state::taken) return answer_;
        if (state_ == state::abandoned) return false;
        if (closing.load() || (give_up != nullptr && give_up->load() != 0)) {
            state_ = state::abandoned;
            return false;
        }
        // The flags are plain atomics that nobody signals us about; looking at
        // them a few times a second bounds how long a stop can be held up.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
}

bool handover_slot::take(const std::function<bool(std::uint32_t, const void*, std::size_t)>& copy) {
    std::lock_guard lock(mutex_);
    if (state_ != state::waiting) return false;
    answer_ = copy(tag_, data_, size_);
    state_ = state::taken;
    cv_.notify_all();
    return true;
}

void handover_slot::abandon() {
    std::lock_guard lock(mutex_);
    if (state_ == state::waiting) state_ = state::abandoned;
    cv_.notify_all();
}

void handover_slot::nudge() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

std::shared_ptr<handover_batch> handover_batch::make(std::size_t capacity, std::size_t block_size) {
    return std::make_shared<handover_batch>(capacity, block_size);
}

handover_batch::handover_batch(std::size_t capacity, std::size_t block_size)
    : capacity_(capacity), block_size_(block_size), storage_(capacity * block_size), entries_(capacity) {}

handover_ref handover_batch::publish(std::size_t index, std::uint32_t tag) {
    {
        std::lock_guard lock(mutex_);
        entry& e = entries_[index];
        e.st = state::waiting;
        e.tag = tag;
        ++outstanding_;
    }
    return handover_ref(shared_from_this(), static_cast<std::uint32_t>(index), round_);
}

void handover_batch::settle_locked(entry& e, state to) {
    e.st = to;
    // Only the last block of the round wakes the sender: one wake-up a round.
    if (--outstanding_ == 0 && sender_waiting_) cv_.notify_one();
}

void handover_batch::abandon(std::uint32_t index, std::uint64_t round) {
    std::lock_guard lock(mutex_);
    if (round != round_ || index >= capacity_) return;
    entry& e = entries_[index];
    if (e.st != state::waiting) return;
    all_taken_ = false;
    settle_locked(e, state::abandoned);
}

std::size_t handover_batch::outstanding() {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

bool handover_batch::wait(const std::atomic<bool>& closing, const std::atomic<int>* give_up) {
    std::unique_lock lock(mutex_);
    sender_waiting_ = true;
    while (outstanding_ > 0) {
        if (closing.load() || (give_up != nullptr && give_up->load() != 0)) {
            for (auto& e : entries_)
                if (e.st == state::waiting) e.st = state::abandoned;
            outstanding_ = 0;
            all_taken_ = false;
            break;
        }
        // The flags are plain atomics that nobody signals us about; looking at
        // them a few times a second bounds how long a stop can be held up.
        cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    sender_waiting_ = false;
    const bool all = all_taken_;
    // A reference the receiver still holds from this round now refuses.
    ++round_;
    all_taken_ = true;
    for (auto& e : entries_) e.st = state::idle;
    return all;
}

void handover_ref::abandon() {
    if (batch_ != nullptr) batch_->abandon(index_, round_);
}
