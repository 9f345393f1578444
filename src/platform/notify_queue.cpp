#include "platform/notify_queue.h"

#include "platform/messages.h"

notify_queue::~notify_queue() { close(); }

void notify_queue::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(notification{message, wparam, lparam, nullptr});
    }
    cv_.notify_one();
}

bool notify_queue::send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                                 const std::atomic<int>* give_up) {
    if (closing_.load()) return false;
    auto slot = std::make_shared<handover_slot>(tag, data, size);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(notification{WM_COPYDATA, 0, 0, slot});
    }
    cv_.notify_one();
    return slot->wait(closing_, give_up);
}

std::optional<notification> notify_queue::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
    notification n = std::move(queue_.front());
    queue_.pop_front();
    return n;
}

void notify_queue::close() {
    closing_.store(true);
    std::lock_guard lock(mutex_);
    for (auto& n : queue_)
        if (n.slot) n.slot->abandon();
}
