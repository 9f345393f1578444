// The window's side of the notification target: workers' posts become Qt
// events queued to the window, in posting order, and a record hand-over
// becomes an event that carries the waiting sender's slot.
#pragma once

#include <QEvent>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/handover.h"
#include "platform/notify_target.h"

class QObject;

// One window message: a private message posted by a worker or by the window
// itself, or WM_COPYDATA with the sender's hand-over slot.
class window_message_event final : public QEvent {
public:
    window_message_event(unsigned message, std::uintptr_t wparam, std::intptr_t lparam,
                         std::shared_ptr<handover_slot> slot = nullptr);
    ~window_message_event() override;

    static QEvent::Type event_type();

    const unsigned message;
    const std::uintptr_t wparam;
    const std::intptr_t lparam;
    // Set for WM_COPYDATA. A slot whose event is dropped unhandled is
    // abandoned, so its sender never waits for a receiver that is gone.
    const std::shared_ptr<handover_slot> slot;
};

class window_notify_target final : public notify_target {
public:
    explicit window_notify_target(QObject* window);
    ~window_notify_target() override;
    window_notify_target(const window_notify_target&) = delete;
    window_notify_target& operator=(const window_notify_target&) = delete;

    // Never blocks; after close() the message is dropped.
    void post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;

    // Blocks until the window has run its copy-data handler on the block, or
    // returns false at once when the window is closing or closes meanwhile.
    bool send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                       const std::atomic<int>* give_up) override;

    // The window is closing: later posts are dropped, later hand-overs refused,
    // and senders waiting right now are released at once.
    void close();
    bool closing() const { return closing_.load(); }

private:
    std::mutex mutex_;  // guards window_ against close() and the pending list
    QObject* window_;
    std::atomic<bool> closing_{false};
    std::vector<std::weak_ptr<handover_slot>> pending_;
};
