// What a window gives the locator under it: a way onto the window's own
// thread, one-shot timers there, and the notifications the locator sends.
// Every callback below is made on the window's thread, and never while the
// locator holds a lock.
#pragma once

#include <functional>

#include "net/events.h"

// The window's thread as anything under the window uses it: posted calls,
// one-shot timers and a pause.
class face_thread {
public:
    virtual ~face_thread() = default;

    // Runs `call` later on the window's thread, after the calls posted before
    // it. Called from any thread (a worker's wake-up comes from its own). A
    // call still pending when its owner goes away is dropped.
    virtual void post(std::function<void()> call) = 0;

    // Calls `due` once on the window's thread, `ms` milliseconds from now,
    // unless cancelled first. Returns the timer's id, never 0.
    virtual int start_timer(int ms, std::function<void()> due) = 0;
    // Drops a timer that has not fired; an id that already fired is ignored.
    virtual void cancel_timer(int id) = 0;
    // Holds the window's thread `ms` milliseconds, handling nothing meanwhile.
    virtual void pause(int ms) = 0;
};

class locator_face : public face_thread {
public:
    // An event, once the locator's state has followed it (the registry, the
    // scan's count of threads, the busy state), before busy_changed.
    virtual void event_handled(const worker_event& e) = 0;
    virtual void busy_changed(bool busy) = 0;
    // The rescan's time after a confirmed set-IP has come and nothing runs.
    virtual void rescan_due() = 0;
};
