/*
 * Runs one job over many targets on a controller thread that start() launches and wait() joins.
 * That thread fills in missing addresses, refuses targets that share one, then takes the rest wave
 * by wave: a pool of workers runs the attempts, and a check afterwards looks for the devices that
 * ended ok. The per-target vectors share one index, and mutex_ guards the results and counts while
 * workers run. Events are queued by notify() under mutex_ and delivered by report() once it is
 * released. cancel() sets a flag that the stages look at, and targets never begun are settled at
 * the end.
 */
#include "ops/operations.h"

// The engine itself: waves, limits, retries and the check after each wave.
// Its jobs are in op_jobs.cpp, what it looks and listens with in
// op_verify.cpp.
#include <algorithm>

#include "net/device_text.h"
#include "net/ipv4.h"

const char* op_state_name(op_state s) {
    switch (s) {
    case op_state::queued: return "queued";
    case op_state::running: return "running";
    case op_state::progress: return "progress";
    case op_state::done: return "done";
    case op_state::verifying: return "verifying";
    case op_state::verified: return "verified";
    }
    return "?";
}

class operation_engine::context : public op_context {
public:
    context(operation_engine& e, std::size_t i) : engine_(e), index_(i) {}
    bool cancelled() const override { return engine_.cancel_.load(); }
    // The count and its event go in under one lock; report() takes mutex_ itself, so it has to
    // wait until the block has ended.
    void progress(std::uint64_t bytes) override {
        {
            std::lock_guard lock(engine_.mutex_);
            engine_.results_[index_].bytes = bytes;
            engine_.notify(op_state::progress, index_);
        }
        engine_.report();
    }

private:
    operation_engine& engine_;
    std::size_t index_;
};

// A joinable std::thread must not be destroyed, so this blocks until the jobs under way have
// noticed the cancel and returned.
operation_engine::~operation_engine() {
    cancel();
    if (controller_.joinable()) controller_.join();
}

// Returns false and changes nothing when the job has no `run` or an earlier controller has not
// been joined yet. The vectors are sized before the thread exists, so they are filled without the
// lock.
bool operation_engine::start(std::vector<op_target> targets, op_job job) {
    if (controller_.joinable() || !job.run) return false;
    targets_ = std::move(targets);
    job_ = std::move(job);
    results_.assign(targets_.size(), op_result{});
    taken_.assign(targets_.size(), 0);
    checked_.assign(targets_.size(), 0);
    ifaces_.assign(targets_.size(), 0);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        results_[i].target = targets_[i];
        if (settings_.per_iface > 0 && iface_of_) ifaces_[i] = iface_of_(targets_[i]);
    }
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < targets_.size(); ++i) notify(op_state::queued, i);
    }
    // Delivered on the caller's thread before the controller starts, so the "queued" events come
    // ahead of any "running".
    report();
    controller_ = std::thread([this] { run_all(); });
    return true;
}

void operation_engine::cancel() {
    // The flag is set under the lock the waiters hold while testing it; otherwise a waiter could
    // test, miss the notification and then sleep on.
    std::lock_guard lock(mutex_);
    cancel_.store(true);
    room_.notify_all();
}

std::vector<op_result> operation_engine::wait() {
    if (controller_.joinable()) controller_.join();
    std::lock_guard lock(mutex_);
    return results_;
}

// The caller must hold mutex_. The event carries a copy of the result as it stands now, so later
// changes do not alter what is reported.
void operation_engine::notify(op_state s, std::size_t i) {
    if (on_event_) outbox_.push_back(op_event{s, i, results_[i]});
}

void operation_engine::report() {
    // One thread delivers at a time, which keeps events in queue order. mutex_ is free during the
    // callback, so a handler may call cancel(). As report_mutex_ is taken before mutex_, nobody
    // may call this while holding mutex_.
    std::lock_guard reporting(report_mutex_);
    for (;;) {
        op_event e;
        {
            std::lock_guard lock(mutex_);
            if (outbox_.empty()) return;
            e = std::move(outbox_.front());
            outbox_.pop_front();
        }
        on_event_(e);
    }
}

// Needs mutex_ for failures_. A limit of 0 means none; with 3, the third failure stops new targets
// while those running finish. Only failures recorded by run_one() count, not refusals.
bool operation_engine::stopping() const {
    return cancel_.load() || (settings_.max_failures > 0 && failures_ >= settings_.max_failures);
}

void operation_engine::locate() {
    if (!job_.needs_address || (!locator_ && !has_heard_)) return;
    std::vector<verify_item> items;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (!targets_[i].has_mac() || !targets_[i].ip.is_zero()) continue;
        verify_item v;
        v.mac = targets_[i].mac;  // anywhere
        items.push_back(v);
        which.push_back(i);
    }
    if (items.empty()) return;
    if (has_heard_) {
        // An earlier scan's answers stand in for a new scan. The first address heard for a MAC is
        // kept, since only items still without one are filled.
        for (const op_target& h : heard_)
            for (verify_item& v : items)
                if (v.seen_at.is_zero() && v.mac == h.mac) v.seen_at = h.ip;
    } else {
        locator_(items, std::chrono::seconds(std::max(1, settings_.locate_within)), cancel_);
    }
    // No worker runs yet: the targets change before anyone reads them.
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < items.size(); ++k) {
        // A device not found keeps its zero address and is left for the job to report.
        if (items[k].seen_at.is_zero()) continue;
        targets_[which[k]].ip = items[k].seen_at;
        results_[which[k]].target.ip = items[k].seen_at;
        // start() chose the interface while the address was still unknown, so it is worked out
        // again.
        if (settings_.per_iface > 0 && iface_of_) ifaces_[which[k]] = iface_of_(targets_[which[k]]);
    }
}

// Runs after locate(), so that addresses just found are judged too. Marking a target taken keeps
// it from the workers and from settle_unstarted().
void operation_engine::refuse_shared() {
    if (!job_.by_address) return;
    const auto refusals = shared_address_refusals(targets_, heard_, job_.by_address);
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (refusals[i].empty()) continue;
            taken_[i] = 1;
            op_result& r = results_[i];
            r.outcome = op_outcome::failed;
            r.reason = refusals[i];
            notify(op_state::done, i);
        }
    }
    report();
}

// A wave whose attempts failed, or whose devices were not seen again after
// a check that ran to its end.
bool operation_engine::wave_failed(const std::vector<std::size_t>& wave) {
    std::lock_guard lock(mutex_);
    return std::any_of(wave.begin(), wave.end(), [this](std::size_t i) {
        const op_result& r = results_[i];
        return r.outcome == op_outcome::failed || (checked_[i] && r.outcome == op_outcome::ok && !r.verified);
    });
}

void operation_engine::run_all() {
    locate();
    refuse_shared();
    // The waves are cut from what is left to do, so that a canary wave of one
    // is one device at work, whatever was refused before it.
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < targets_.size(); ++i)
        if (!taken_[i]) left.push_back(i);
    std::size_t from = 0;
    std::size_t wave = 0;
    while (from < left.size()) {
        // With waves {1, 5} and 20 targets left, the sizes are 1, 5 and 14: past the end of the
        // list, or at an entry of 0 or less, the wave takes all that remain.
        std::size_t size = left.size() - from;
        if (wave < settings_.waves.size() && settings_.waves[wave] > 0)
            size = std::min(size, static_cast<std::size_t>(settings_.waves[wave]));
        ++wave;
        {
            std::lock_guard lock(mutex_);
            if (stopping()) break;
        }
        const std::vector<std::size_t> these(left.begin() + static_cast<std::ptrdiff_t>(from),
                                             left.begin() + static_cast<std::ptrdiff_t>(from + size));
        run_wave(these);
        // The check ends before the next wave begins, so devices that did not come back can still
        // hold the others.
        if (settings_.verify && verifier_ && !cancel_.load()) verify_wave(these);
        from += size;
        // `from` is already past this wave, so a failure in the last one holds nothing back.
        // `wave` was raised above and so counts from 1 in the text.
        if (from < left.size() && !settings_.continue_on_failure && !cancel_.load() && wave_failed(these)) {
            held_back_ = "not started: wave " + std::to_string(wave) + " had failures";
            break;
        }
    }
    settle_unstarted();
    report();
}

// What never started: cancelled by the user, or held back by a failed wave
// or the limit of failures.
void operation_engine::settle_unstarted() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (taken_[i]) continue;
        taken_[i] = 1;
        op_result& r = results_[i];
        // Cancelling outranks a failed wave. With neither, the waves can only have stopped at the
        // limit of failures, which the last branch names.
        if (cancel_.load()) {
            r.outcome = op_outcome::cancelled;
            r.reason = "cancelled before it started";
        } else if (!held_back_.empty()) {
            r.outcome = op_outcome::skipped;
            r.reason = held_back_;
        } else {
            r.outcome = op_outcome::skipped;
            r.reason = "not started: " + std::to_string(failures_) + " failed, the limit is " +
                       std::to_string(settings_.max_failures);
        }
        notify(op_state::done, i);
    }
}

void operation_engine::run_wave(const std::vector<std::size_t>& wave) {
    // A setting below 1 still gives one worker, and there are never more than targets: 8 in
    // parallel on a wave of 3 starts 3.
    int workers = job_.exclusive ? 1 : std::max(1, settings_.parallel);
    workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), wave.size()));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back([this, &wave] { worker(wave); });
    for (auto& t : pool) t.join();
}

void operation_engine::worker(const std::vector<std::size_t>& wave) {
    // Finds or adds the interface's count; mutex_ must be held. The reference is used at once and
    // not kept, as adding another entry may move it.
    const auto count_of = [this](std::uint32_t iface) -> int& {
        for (auto& [key, n] : running_per_iface_)
            if (key == iface) return n;
        return running_per_iface_.emplace_back(iface, 0).second;
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping()) return;
        // The first target not yet taken whose interface has room.
        std::size_t pick = targets_.size();
        bool left = false;
        for (const std::size_t i : wave) {
            if (taken_[i]) continue;
            left = true;
            // A full interface is passed over, not waited for: with a limit of 2 and two running
            // on one interface, a later target on another goes first.
            if (settings_.per_iface > 0 && count_of(ifaces_[i]) >= settings_.per_iface) continue;
            pick = i;
            break;
        }
        if (!left) return;
        // Work is left but every interface it needs is full, so some target is running and will
        // signal when it ends. The loop then tests everything afresh, which also covers a wake-up
        // for nothing.
        if (pick == targets_.size()) {
            room_.wait(lock);
            continue;
        }
        // Taken before the lock is let go, so no two workers can pick the same target.
        taken_[pick] = 1;
        ++running_;
        ++count_of(ifaces_[pick]);
        lock.unlock();
        run_one(pick);
        lock.lock();
        --running_;
        --count_of(ifaces_[pick]);
        // run_one() signalled before the interface count went down, so waiting workers need this
        // second signal to find the room.
        room_.notify_all();
    }
}

void operation_engine::run_one(std::size_t i) {
    {
        std::lock_guard lock(mutex_);
        results_[i].started = std::chrono::system_clock::now();
        notify(op_state::running, i);
    }
    report();
    context ctx(*this, i);
    op_attempt a;
    int attempts = 0;
    for (;;) {
        ++attempts;
        a = job_.run(i, targets_[i], ctx);
        // Only a device that gave no answer is tried again; other failures end at once. `retries`
        // counts the extra attempts: 2 allows three runs in all.
        if (a.outcome == op_outcome::ok || !a.no_answer || attempts > settings_.retries || cancel_.load()) break;
        // A pause before the next attempt, which cancel() cuts short.
        std::unique_lock lock(mutex_);
        room_.wait_for(lock, settings_.retry_pause, [this] { return cancel_.load(); });
        if (cancel_.load()) break;
    }
    // An attempt that succeeded stays ok even if cancel came meanwhile, since the device has been
    // acted on. Any other becomes cancelled and so does not raise failures_.
    if (cancel_.load() && a.outcome != op_outcome::ok) {
        a.outcome = op_outcome::cancelled;
        if (a.reason.empty()) a.reason = "cancelled";
    }
    {
        std::lock_guard lock(mutex_);
        op_result& r = results_[i];
        r.ended = std::chrono::system_clock::now();
        r.outcome = a.outcome;
        r.reason = a.outcome == op_outcome::ok ? std::string() : a.reason;
        if (a.outcome != op_outcome::ok && r.reason.empty()) r.reason = "failed";
        r.bytes = a.bytes;
        r.attempts = attempts;
        if (a.outcome == op_outcome::failed) ++failures_;
        notify(op_state::done, i);
        // Wakes workers waiting for room, so that they see a limit of failures just reached.
        room_.notify_all();
    }
    report();
}

void operation_engine::verify_wave(const std::vector<std::size_t>& wave) {
    // `items` and `which` grow together: which[k] is the target index of items[k], and
    // record_verified() relies on it.
    std::vector<verify_item> items;
    std::vector<std::size_t> which;
    {
        std::lock_guard lock(mutex_);
        for (const std::size_t i : wave) {
            if (results_[i].outcome != op_outcome::ok) continue;
            verify_item v;
            v.mac = targets_[i].mac;
            v.expect = job_.expect ? job_.expect(i, targets_[i]) : targets_[i].ip;
            v.quiet_first = job_.quiet_first;
            if (!targets_[i].has_mac() && v.expect.is_zero()) continue;  // nothing to look for
            items.push_back(v);
            which.push_back(i);
            notify(op_state::verifying, i);
        }
    }
    report();
    if (items.empty()) return;
    // Called without mutex_, as it may take the whole `verify_within`, and cancel() needs that
    // lock to interrupt it.
    verifier_(items, std::chrono::seconds(settings_.verify_within), cancel_);
    record_verified(items, which);
    report();
}

void operation_engine::record_verified(const std::vector<verify_item>& items, const std::vector<std::size_t>& which) {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < items.size(); ++k) {
        op_result& r = results_[which[k]];
        r.verified = items[k].seen;
        // A job that moves the device (set-IP) reports it where it answers
        // now: the address it was sent to is the old one.
        if (job_.expect && items[k].seen && !items[k].seen_at.is_zero()) r.target.ip = items[k].seen_at;
        // A check cut short proves nothing about a device not seen, so wave_failed() must not
        // count it.
        checked_[which[k]] = !cancel_.load();
        // The outcome stays ok; only `verified` and the reason tell of the miss. The most telling
        // cause comes first: a device that answered at the wrong address is reported so even if
        // the check was then cancelled.
        if (!items[k].seen) {
            if (!items[k].seen_at.is_zero())
                r.reason = "answered at " + ipv4_text(items[k].seen_at.net()) + ", not at " +
                           ipv4_text(items[k].expect.net());
            else if (cancel_.load())
                r.reason = "cancelled before it was seen again";
            else if (items[k].quiet_first && items[k].heard)
                r.reason = "kept answering: it did not restart within " + std::to_string(settings_.verify_within) + " s";
            else
                r.reason = "not seen again within " + std::to_string(settings_.verify_within) + " s";
        }
        notify(op_state::verified, which[k]);
    }
}
