// The window's event queue. Workers queue their events from their own
// threads; the first event into an empty queue posts the window one queued
// call, and on the window's thread the events are taken in batches, oldest
// first, and handed to the window's handlers one by one. A batch that leaves
// events behind calls again, so that input and painting get their turn
// between batches of a large scan.
#pragma once

#include <QObject>

#include <cstddef>
#include <functional>
#include <vector>

#include "net/event_queue.h"

class window_events {
public:
    // Events taken off the queue at a time.
    static constexpr std::size_t BATCH = 256;

    // `window` is the object whose thread handles the events; `handle` runs
    // there for each of them, in queueing order.
    window_events(QObject* window, std::function<void(const worker_event&)> handle);
    ~window_events();
    window_events(const window_events&) = delete;
    window_events& operator=(const window_events&) = delete;

    // What the workers report to.
    event_queue* queue() { return &queue_; }

    // The window's own event (its request to refresh the table after a scan),
    // handled after every event queued before it. Never waits for room: this
    // runs on the thread that makes room.
    void post_own(const worker_event& e);

    // The window is closing: nothing more is queued or handled, and workers
    // waiting for room are released at once.
    void close();

private:
    void schedule();
    void drain();

    QObject* window_;
    std::function<void(const worker_event&)> handle_;
    event_queue queue_;
    std::vector<worker_event> batch_;
    std::size_t next_ = 0;  // the first event of batch_ not yet handed out
};
