#include "platform/notify_queue.h"

#include <cstring>

#include "platform/messages.h"

void notification_ring::push_back(notification n) {
    if (count_ == items_.size()) {
        std::vector<notification> bigger(items_.size() * 2 + 1);
        for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(items_[(head_ + i) % items_.size()]);
        items_.swap(bigger);
        head_ = 0;
    }
    items_[(head_ + count_) % items_.size()] = std::move(n);
    ++count_;
}

notification notification_ring::pop_front() {
    notification n = std::move(items_[head_]);
    items_[head_].slot.reset();
    head_ = (head_ + 1) % items_.size();
    --count_;
    return n;
}

notify_queue::notify_queue() = default;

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
    // A lone hand-over: a batch of one that holds a copy of the block.
    auto one = handover_batch::make(1, size);
    std::memcpy(one->block(0), data, size);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(notification{WM_COPYDATA, 0, 0, one->publish(0, tag)});
    }
    cv_.notify_one();
    return one->wait(closing_, give_up);
}

void notify_queue::deliver(std::span<const outgoing_message> run, handover_batch& blocks,
                           const std::atomic<int>* give_up) {
    bool any_block = false;
    {
        std::unique_lock lock(mutex_);
        const auto released = [&] { return closing_.load() || (give_up != nullptr && give_up->load() != 0); };
        if (queue_.size() >= RUN_BACKLOG_LIMIT) {
            ++waiting_for_room_;
            // The flags are plain atomics nobody signals about: look again
            // a few times a second.
            while (queue_.size() >= RUN_BACKLOG_LIMIT && !released())
                room_cv_.wait_for(lock, std::chrono::milliseconds(50));
            --waiting_for_room_;
        }
        const bool refused = closing_.load();
        for (const auto& m : run) {
            if (m.block < 0) {
                queue_.push_back(notification{m.message, m.wparam, m.lparam, nullptr});
            } else if (!refused) {
                const auto i = static_cast<std::size_t>(m.block);
                queue_.push_back(notification{WM_COPYDATA, 0, 0, blocks.publish(i, blocks.tag(i))});
                any_block = true;
            }
        }
    }
    cv_.notify_one();
    if (any_block) blocks.wait(closing_, give_up);
}

std::optional<notification> notify_queue::next(std::chrono::milliseconds timeout) {
    {
        std::lock_guard reader(reader_mutex_);
        if (!taken_.empty()) return taken_.pop_front();
    }
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
    // Everything queued so far moves to the reader's side in one go; the
    // senders get the reader's empty ring, with its room, in exchange.
    std::lock_guard reader(reader_mutex_);
    if (taken_.empty()) queue_.swap(taken_);
    if (waiting_for_room_ > 0) room_cv_.notify_all();
    return taken_.pop_front();
}

void notify_queue::close() {
    closing_.store(true);
    std::lock_guard lock(mutex_);
    room_cv_.notify_all();
    std::lock_guard reader(reader_mutex_);
    for (auto* ring : {&queue_, &taken_})
        ring->for_each([](notification& n) {
            if (n.slot) n.slot.abandon();
        });
}
