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
