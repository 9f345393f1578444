// A window's event queue. Workers queue their events from their own threads;
// the first event into an empty queue posts the window one call through its
// face, and on the window's thread the events are taken in batches, oldest
// first, and handed to the handler one by one. A batch that leaves events
// behind posts again, so that input and painting get their turn between
// batches of a large scan.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "app/locator_face.h"
#include "net/event_queue.h"

class face_events {
public:
    // Events taken off the queue at a time.
    static constexpr std::size_t BATCH = 256;

    // `handle` runs on the face's thread for each event, in queueing order.
    face_events(locator_face& face, std::function<void(const worker_event&)> handle);
    ~face_events();
    face_events(const face_events&) = delete;
    face_events& operator=(const face_events&) = delete;

    // What the workers report to.
    event_queue* queue() { return &queue_; }

    // The window's own event (its request to refresh the table after a scan),
    // handled after every event queued before it. Never waits for room: this
    // runs on the thread that makes room.
    void post_own(const worker_event& e);

    // Nothing more is queued or handled, and workers waiting for room are
    // released at once.
    void close();

private:
    void schedule();
    void drain();

    locator_face& face_;
    std::function<void(const worker_event&)> handle_;
    event_queue queue_;
    std::vector<worker_event> batch_;
    std::size_t next_ = 0;  // the first event of batch_ not yet handed out
};
