// A window's face for the tests of what runs under it, without a toolkit:
// posted calls and timers run when the test says, and what the face is told
// is a list of lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/locator_face.h"
#include "net/device_scanner.h"
#include "support/test_support.h"

namespace fake {

using lines = std::vector<std::string>;

// A face whose thread is the test's: posted calls wait until the test runs
// them, and a timer fires only when the test says its time has come.
class fake_face : public locator_face {
public:
    void post(std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(call));
        wake_.notify_all();
    }
    int start_timer(int ms, std::function<void()> due) override {
        timers_[++last_timer_] = {ms, std::move(due)};
        return last_timer_;
    }
    void cancel_timer(int id) override { timers_.erase(id); }
    void pause(int ms) override { log.push_back("pause " + std::to_string(ms)); }
    void event_handled(const worker_event& e) override { log.push_back(describe ? describe(e) : event_name(e)); }
    void busy_changed(bool busy) override { log.push_back(busy ? "busy" : "idle"); }
    void rescan_due() override { log.push_back("rescanDue"); }

    // Runs the posted calls, and those they post, until none is left.
    void run_posted() {
        while (auto call = take()) call();
    }
    // Runs posted calls as they come from the workers until `done` holds;
    // false when nothing more came for ten seconds before it did.
    bool run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::seconds(10), [this] { return !posted_.empty(); })) return false;
            lock.unlock();
            run_posted();
        }
        return true;
    }
    // The timers not fired nor cancelled: id, then milliseconds.
    std::map<int, int> pending() const {
        std::map<int, int> out;
        for (const auto& [id, t] : timers_) out[id] = t.ms;
        return out;
    }
    // Fires every pending timer, as if their time had come.
    void fire_timers() {
        auto due = std::move(timers_);
        timers_.clear();
        for (auto& [id, t] : due) t.due();
    }

    std::function<std::string(const worker_event&)> describe;
    lines log;

private:
    std::function<void()> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return {};
        auto call = std::move(posted_.front());
        posted_.erase(posted_.begin());
        return call;
    }
    struct timer {
        int ms = 0;
        std::function<void()> due;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> posted_;
    std::map<int, timer> timers_;
    int last_timer_ = 0;
};

// An address table of `rows`: the scanner's platform without the machine's.
inline device_scanner::platform table(std::vector<const char*> rows) {
    device_scanner::platform p;
    p.read_addresses = [rows](std::vector<ipv4_addr_row>& out) {
        out.clear();
        for (const char* r : rows) out.push_back({test_support::dotted(r), 1, ADDR_ROW_PRIMARY});
        return 0;
    };
    return p;
}

inline device_info record(std::uint8_t last) {
    device_info d;
    std::memset(&d, 0, sizeof d);
    d.iface_ip = test_support::dotted("10.0.0.1");
    d.device_ip = test_support::dotted("10.0.0.7");
    d.mac[5] = last;
    return d;
}

}  // namespace fake
