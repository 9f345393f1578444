#include "net/event_queue.h"

#include <algorithm>

namespace {
// How often a producer waiting for room looks at its give-up flag.
constexpr std::chrono::milliseconds GIVE_UP_POLL{50};
}  // namespace

event_queue::event_queue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

std::size_t event_queue::put_locked(std::span<const worker_event> run) {
    const std::size_t n = std::min(run.size(), ring_.size() - count_ - reserved_);
    for (std::size_t i = 0; i < n; ++i) ring_[(head_ + count_ + i) % ring_.size()] = run[i];
    count_ += n;
    return n;
}

worker_event event_queue::get_locked() {
    worker_event e = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return e;
}

bool event_queue::push(const worker_event& e, const std::atomic<bool>* give_up) {
    return push_run(std::span(&e, 1), give_up) == 1;
}

std::size_t event_queue::push_run(std::span<const worker_event> run, const std::atomic<bool>* give_up) {
    std::size_t queued = 0;
    while (queued < run.size()) {
        bool was_empty = false;
        std::size_t n = 0;
        {
            std::unique_lock lock(mutex_);
            while (count_ + reserved_ >= ring_.size()) {
                if (closed_.load() || (give_up != nullptr && give_up->load())) return queued;
                writable_.wait_for(lock, GIVE_UP_POLL);
            }
            if (closed_.load()) return queued;
            was_empty = count_ == 0;
            n = put_locked(run.subspan(queued));
        }
        queued += n;
        readable_.notify_one();
        if (was_empty && wake_) wake_();
    }
    return queued;
}

bool event_queue::reserve(std::size_t n, const std::atomic<bool>* give_up) {
    std::unique_lock lock(mutex_);
    // More than the ring can ever hold is never granted.
    if (n > ring_.size()) return false;
    while (count_ + reserved_ + n > ring_.size()) {
        if (closed_.load() || (give_up != nullptr && give_up->load())) return false;
        writable_.wait_for(lock, GIVE_UP_POLL);
    }
    if (closed_.load()) return false;
    reserved_ += n;
    return true;
}

bool event_queue::push_reserved(const worker_event& e) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (reserved_ > 0)
            --reserved_;
        else if (count_ == ring_.size())
            return false;  // nothing set aside and no room: never overwrite
        if (closed_.load()) return false;
        was_empty = count_ == 0;
        // The slot given up above is the room this event takes.
        ring_[(head_ + count_) % ring_.size()] = e;
        ++count_;
    }
    readable_.notify_one();
    if (was_empty && wake_) wake_();
    return true;
}

std::optional<worker_event> event_queue::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A closed queue gets nothing more: its reader need not sit out the timeout.
    readable_.wait_for(lock, timeout, [this] { return count_ > 0 || closed_.load(); });
    if (count_ == 0) return std::nullopt;
    worker_event e = get_locked();
    lock.unlock();
    writable_.notify_all();
    return e;
}

std::size_t event_queue::take(std::vector<worker_event>& out, std::size_t max) {
    out.clear();
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(max, count_);
        for (std::size_t i = 0; i < n; ++i) out.push_back(get_locked());
    }
    if (!out.empty()) writable_.notify_all();
    return out.size();
}

std::size_t event_queue::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void event_queue::close() {
    closed_.store(true);
    {
        // Taking the lock orders the flag against a producer about to wait.
        std::lock_guard lock(mutex_);
    }
    writable_.notify_all();
    readable_.notify_all();
}
