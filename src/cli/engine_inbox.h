// The operation engine's events, handed from its threads to the terminal's
// thread, which shows them.
#pragma once

#include <deque>
#include <mutex>

#include "ops/operations.h"

class event_inbox {
public:
    void attach(operation_engine& engine) {
        engine.on_event([this](const op_event& e) {
            std::lock_guard lock(m_);
            events_.push_back(e);
        });
    }
    void finish() {
        std::lock_guard lock(m_);
        finished_ = true;
    }
    // What came since the last call; `over` once finish() was called before.
    std::deque<op_event> take(bool& over) {
        std::deque<op_event> batch;
        std::lock_guard lock(m_);
        batch.swap(events_);
        over = finished_;
        return batch;
    }

private:
    std::mutex m_;
    std::deque<op_event> events_;
    bool finished_ = false;
};
