// Holds a group of new threads back until their creator has made all of them,
// then lets them all run, or tells them all to leave without doing anything.
#pragma once

#include <condition_variable>
#include <mutex>

class start_gate {
public:
    // Called by each held thread; true means run, false means leave at once.
    bool wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return state_ != gate::closed; });
        return state_ == gate::run;
    }
    void open() { set(gate::run); }
    void discard() { set(gate::discard); }

private:
    enum class gate { closed, run, discard };
    void set(gate g) {
        {
            std::lock_guard lock(mutex_);
            state_ = g;
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    gate state_ = gate::closed;
};
