#include "app/face_events.h"

face_events::face_events(locator_face& face, std::function<void(const worker_event&)> handle)
    : face_(face), handle_(std::move(handle)) {
    batch_.reserve(BATCH);
    queue_.set_wakeup([this] { schedule(); });
}

face_events::~face_events() { close(); }

void face_events::schedule() {
    face_.post([this] { drain(); });
}

void face_events::post_own(const worker_event& e) {
    if (queue_.closed()) return;
    // Events already queued have their call posted before this one: either
    // the wake-up of their first event or the call a batch posts for those
    // it left behind.
    face_.post([this, e] {
        if (!queue_.closed()) handle_(e);
    });
}

void face_events::drain() {
    // A handler may run a nested event loop that calls here again: the inner
    // call goes on with the same batch, so the order stays the queue's.
    while (!queue_.closed()) {
        if (next_ == batch_.size()) {
            next_ = 0;
            if (queue_.take(batch_, BATCH) == 0) return;
            // Posted again before this batch is handled, so that an event
            // posted by a handler below comes after the events queued now.
            if (queue_.size() > 0) schedule();
        }
        const worker_event e = batch_[next_++];
        handle_(e);
        if (next_ == batch_.size()) return;
    }
}

void face_events::close() {
    queue_.close();
    batch_.clear();
    next_ = 0;
}
