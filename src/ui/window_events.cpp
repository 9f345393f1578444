#include "ui/window_events.h"

#include <QMetaObject>

window_events::window_events(QObject* window, std::function<void(const worker_event&)> handle)
    : window_(window), handle_(std::move(handle)) {
    batch_.reserve(BATCH);
    queue_.set_wakeup([this] { schedule(); });
}

window_events::~window_events() { close(); }

void window_events::schedule() {
    // Thread-safe; a call queued to an object that is deleted is dropped.
    QMetaObject::invokeMethod(window_, [this] { drain(); }, Qt::QueuedConnection);
}

void window_events::post_own(const worker_event& e) {
    if (queue_.closed()) return;
    // Events already queued have their call posted before this one: either
    // the wake-up of their first event or the call a batch posts for those
    // it left behind.
    QMetaObject::invokeMethod(
        window_,
        [this, e] {
            if (!queue_.closed()) handle_(e);
        },
        Qt::QueuedConnection);
}

void window_events::drain() {
    // A handler may run a nested event loop that calls here again: the inner
    // call goes on with the same batch, so the order stays the queue's.
    while (!queue_.closed()) {
        if (next_ == batch_.size()) {
            next_ = 0;
            if (queue_.take(batch_, BATCH) == 0) return;
            // Called again before this batch is handled, so that an event
            // posted by a handler below comes after the events queued now.
            if (queue_.size() > 0) schedule();
        }
        const worker_event e = batch_[next_++];
        handle_(e);
        if (next_ == batch_.size()) return;
    }
}

void window_events::close() {
    queue_.close();
    batch_.clear();
    next_ = 0;
}
