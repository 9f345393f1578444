/*
 * Turns messages and record hand-overs from worker threads into Qt events posted to the window. A
 * post returns once its event is queued, while a hand-over also waits on a slot shared with its
 * event. Posting and closing take the same mutex, so an event is queued before the window is
 * cleared or not at all.
 */
#include "ui/window_target.h"

#include <QCoreApplication>

#include <algorithm>

#include "platform/messages.h"

window_message_event::window_message_event(unsigned msg, std::uintptr_t wp, std::intptr_t lp,
                                           std::shared_ptr<handover_slot> s)
    : QEvent(event_type()), message(msg), wparam(wp), lparam(lp), slot(std::move(s)) {}

window_message_event::~window_message_event() {
    // Handled events have been taken already; this only releases a sender
    // whose event was thrown away with its receiver.
    if (slot) slot->abandon();
}

QEvent::Type window_message_event::event_type() {
    // Registered on first use; a local static is initialised once even when threads race here.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

window_notify_target::window_notify_target(QObject* window) : window_(window) {}

window_notify_target::~window_notify_target() { close(); }

void window_notify_target::post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    // postEvent is thread-safe and keeps the order of events of equal priority.
    QCoreApplication::postEvent(window_, new window_message_event(message, wparam, lparam));
}

bool window_notify_target::send_copydata(std::uint32_t tag, const void* data, std::size_t size,
                                         const std::atomic<int>* give_up) {
    auto slot = std::make_shared<handover_slot>(tag, data, size);
    {
        std::lock_guard lock(mutex_);
        if (window_ == nullptr) return false;
        // An entry expires once neither its sender nor its event holds the slot, so finished
        // hand-overs do not pile up.
        std::erase_if(pending_, [](const std::weak_ptr<handover_slot>& w) { return w.expired(); });
        pending_.push_back(slot);
        QCoreApplication::postEvent(window_, new window_message_event(WM_COPYDATA, 0, 0, slot));
    }
    // Waits with the mutex released, since close() needs it to reach the slot.
    return slot->wait(closing_, give_up);
}

void window_notify_target::close() {
    std::vector<std::weak_ptr<handover_slot>> pending;
    {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        closing_.store(true);
        pending.swap(pending_);
    }
    // A slot that has already expired needs no release.
    for (auto& w : pending)
        if (auto slot = w.lock()) slot->abandon();
}
