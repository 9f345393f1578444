/*
 * Runs one job over a list of targets from a controller thread: it fills in missing addresses,
 * refuses targets that share one, then works through waves, each with its own pool of workers and,
 * if asked, a check that the devices are seen again. Results, counters and the outbox are shared
 * under mutex_; changes queue events there, and report() hands them out after the lock is
 * released. The rest supplies what plugs into the engine as functions: the reboot, upload and
 * set-IP jobs, a verifier built on scanning, and the lookup of a target's interface.
 */
#include "net/operations.h"

#include <algorithm>
#include <memory>

#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/event_queue.h"
#include "net/events.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/setip_request.h"
#include "platform/addr_table.h"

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

// What a job sees of the engine: the cancel flag, and a way to report bytes for its own target. It
// lives on the stack of run_one(), so a job must not keep it after returning.
class operation_engine::context : public op_context {
public:
    context(operation_engine& e, std::size_t i) : engine_(e), index_(i) {}
    bool cancelled() const override { return engine_.cancel_.load(); }
    void progress(std::uint64_t bytes) override {
        {
            std::lock_guard lock(engine_.mutex_);
            engine_.results_[index_].bytes = bytes;
            engine_.notify(op_state::progress, index_);
        }
        // Outside the block above, because report() takes mutex_ itself and the callback must not
        // run under it.
        engine_.report();
    }

private:
    operation_engine& engine_;
    std::size_t index_;
};

// Destroying a joinable std::thread ends the program, and the threads use this object's members,
// so the run is stopped and joined first. This blocks until the jobs at work return.
operation_engine::~operation_engine() {
    cancel();
    if (controller_.joinable()) controller_.join();
}

bool operation_engine::start(std::vector<op_target> targets, op_job job) {
    if (controller_.joinable() || !job.run) return false;
    // No engine thread exists yet, so these are filled without the lock. The per-target vectors
    // run parallel to targets_: index i means the same device in each.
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
    // Delivered on the caller's thread before the controller exists, so the queued events come
    // ahead of all others.
    report();
    controller_ = std::thread([this] { run_all(); });
    return true;
}

// The flag is set under mutex_ so that a worker between its look at the flag and its wait cannot
// miss the wake-up: it holds the mutex until the wait lets go of it. Jobs already running see the
// flag through their context and end in their own time.
void operation_engine::cancel() {
    std::lock_guard lock(mutex_);
    cancel_.store(true);
    room_.notify_all();
}

// Blocks until the run is over, then returns a copy of the results. An event callback must not
// call it during the run: it would wait for the very thread that is delivering the event.
std::vector<op_result> operation_engine::wait() {
    if (controller_.joinable()) controller_.join();
    std::lock_guard lock(mutex_);
    return results_;
}

// The caller holds mutex_. The event carries the result as it is at this moment, so later changes
// do not show in events still waiting. Without a callback nothing is queued, and report() finds
// the outbox empty.
void operation_engine::notify(op_state s, std::size_t i) {
    if (on_event_) outbox_.push_back(op_event{s, i, results_[i]});
}

// Empties the outbox one event at a time. report_mutex_ is held throughout, so callbacks do not
// overlap and keep the order of queueing, whichever thread delivers them. mutex_ is held only to
// take an event out, so a callback may call cancel(). The order is report_mutex_, then mutex_:
// calling this with mutex_ held would deadlock.
void operation_engine::report() {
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

// The caller holds mutex_, which guards failures_. With a limit of 3, the third failure stops new
// starts while attempts under way run to their end; a limit of 0 means none.
bool operation_engine::stopping() const {
    return cancel_.load() || (settings_.max_failures > 0 && failures_ >= settings_.max_failures);
}

// Finds addresses for targets known only by MAC, when the job needs them. Those not found keep a
// zero address, and it is left to the job to reject them.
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
    // Answers of an earlier scan, when given, take the place of a new one. The first address heard
    // for a MAC is kept.
    if (has_heard_) {
        for (const op_target& h : heard_)
            for (verify_item& v : items)
                if (v.seen_at.is_zero() && v.mac == h.mac) v.seen_at = h.ip;
    } else {
        locator_(items, std::chrono::seconds(std::max(1, settings_.locate_within)), cancel_);
    }
    // No worker runs yet: the targets change before anyone reads them.
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].seen_at.is_zero()) continue;
        targets_[which[k]].ip = items[k].seen_at;
        results_[which[k]].target.ip = items[k].seen_at;
        // start() worked out the interface while the address was still zero, so it is looked up
        // again.
        if (settings_.per_iface > 0 && iface_of_) ifaces_[which[k]] = iface_of_(targets_[which[k]]);
    }
}

// Gives one text per target, at the same index; empty means no objection. Only targets the job
// reaches by address are looked at. Two such devices with different MACs at one address are both
// refused, since a packet sent there could reach either.
std::vector<std::string> shared_address_refusals(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address) {
    std::vector<std::string> out(targets.size());
    if (!by_address) return out;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const op_target& t = targets[i];
        if (t.ip.is_zero() || !by_address(t)) continue;
        // The first device other than this one that answers, or is listed, at
        // its address.
        const mac_bytes* other = nullptr;
        // A device without a MAC cannot be told from the target, so it does not count as another
        // one.
        const auto consider = [&](const op_target& d) {
            if (other == nullptr && d.ip == t.ip && d.has_mac() && d.mac != t.mac) other = &d.mac;
        };
        for (const op_target& h : heard) consider(h);
        for (const op_target& d : targets) consider(d);
        if (other == nullptr) continue;
        out[i] = "shares " + ipv4_text(t.ip.net()) + " with " + mac_format(*other) +
                 ": give each its own address with Set IP or an IP plan first";
    }
    return out;
}

std::vector<std::string> shared_address_warnings(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address) {
    // Several targets may be refused over one address; they are gathered into one warning for that
    // address, in the order the addresses first turn up.
    const auto refusals = shared_address_refusals(targets, heard, by_address);
    std::vector<ipv4> shared;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!refusals[i].empty() && std::find(shared.begin(), shared.end(), targets[i].ip) == shared.end())
            shared.push_back(targets[i].ip);
    std::vector<std::string> out;
    for (const ipv4 ip : shared) {
        std::vector<mac_bytes> macs;
        const auto add = [&](const op_target& d) {
            if (d.ip == ip && d.has_mac() && std::find(macs.begin(), macs.end(), d.mac) == macs.end())
                macs.push_back(d.mac);
        };
        for (const op_target& h : heard) add(h);
        for (const op_target& t : targets) add(t);
        // Sorted so that the text does not depend on the order in which devices answered.
        std::sort(macs.begin(), macs.end());
        // Joined as a sentence: one MAC stands alone, two give "A and B", three give "A, B and C".
        std::string list;
        for (std::size_t k = 0; k < macs.size(); ++k)
            list += (k == 0 ? "" : k + 1 == macs.size() ? " and " : ", ") + mac_format(macs[k]);
        out.push_back(ipv4_text(ip.net()) + " is the address of " + list +
                      ": nothing is sent there; give each its own address with Set IP or an IP plan first");
    }
    return out;
}

void operation_engine::refuse_shared() {
    if (!job_.by_address) return;
    const auto refusals = shared_address_refusals(targets_, heard_, job_.by_address);
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (refusals[i].empty()) continue;
            // Marking it taken keeps the target out of the waves and out of settle_unstarted(),
            // which would overwrite the reason. failures_ is not raised, so refusals do not use up
            // the limit of failures.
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
    // Addresses come first: two targets listed by MAC alone may turn out to share one, which
    // refuse_shared() can only see once they are filled in.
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
        // With 10 targets left and waves of 1 and 3, the sizes are 1, 3 and 6: past the end of the
        // list, or at an entry of 0 or less, a wave takes all that remains.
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
        if (settings_.verify && verifier_ && !cancel_.load()) verify_wave(these);
        from += size;
        // After the last wave there is nothing to hold back. `wave` was already raised above, so
        // the text counts from 1.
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
        // Taken means started or refused: such a target already has its result.
        if (taken_[i]) continue;
        taken_[i] = 1;
        op_result& r = results_[i];
        // The causes can overlap, so their order matters: a cancel outranks a failed wave, and
        // that outranks the limit. The limit is named only when neither of the others applies, as
        // when it is reached inside the last wave.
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
    // At least one worker and no more than the wave has targets: a setting of 8 with a wave of 3
    // starts 3 threads, a setting of 0 starts one. An exclusive job gets one whatever the setting.
    int workers = job_.exclusive ? 1 : std::max(1, settings_.parallel);
    workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), wave.size()));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) pool.emplace_back([this, &wave] { worker(wave); });
    // The threads hold a reference to `wave`, so they must end before this returns. It also means
    // that no job is running when the wave is checked.
    for (auto& t : pool) t.join();
}

void operation_engine::worker(const std::vector<std::size_t>& wave) {
    // Finds the counter of an interface, adding it at 0 on first use. Call it with mutex_ held and
    // use the reference at once, since adding another entry may invalidate it.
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
            // A full interface is passed over, not waited for: with a limit of 2 and two devices
            // at work on one interface, a later target on another can start. Targets whose
            // interface came out as 0 share one count.
            if (settings_.per_iface > 0 && count_of(ifaces_[i]) >= settings_.per_iface) continue;
            pick = i;
            break;
        }
        if (!left) return;
        // Targets are left but their interfaces are all full. After any wake-up the loop starts
        // over, because another worker may have taken the target or the run may be stopping.
        if (pick == targets_.size()) {
            room_.wait(lock);
            continue;
        }
        // Claimed before the lock is released, so no other worker can pick the same target.
        taken_[pick] = 1;
        ++running_;
        ++count_of(ifaces_[pick]);
        lock.unlock();
        run_one(pick);
        lock.lock();
        --running_;
        --count_of(ifaces_[pick]);
        // Only now is the interface's slot free, so this is the wake-up that lets a waiting worker
        // take it.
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
        // Only silence is tried again; a failure the job could name is final. With retries at 2
        // there are at most 3 attempts: the third makes attempts 3, which is above 2.
        if (a.outcome == op_outcome::ok || !a.no_answer || attempts > settings_.retries || cancel_.load()) break;
        // A pause before the next attempt, which cancel() cuts short.
        std::unique_lock lock(mutex_);
        // Other workers signal room_ too when they finish; the condition lets only a cancel end
        // the pause early.
        room_.wait_for(lock, settings_.retry_pause, [this] { return cancel_.load(); });
        if (cancel_.load()) break;
    }
    // Work that succeeded stays a success even if the cancel came meanwhile. Anything else becomes
    // cancelled, keeps a reason the job gave, and is not counted as a failure.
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
        // Wakes waiting workers so that they notice when this failure reached the limit.
        room_.notify_all();
    }
    report();
}

// Checks the devices whose attempt succeeded. items and which run in step: items[k] is what the
// verifier works on, which[k] the target it belongs to.
void operation_engine::verify_wave(const std::vector<std::size_t>& wave) {
    std::vector<verify_item> items;
    std::vector<std::size_t> which;
    {
        std::lock_guard lock(mutex_);
        for (const std::size_t i : wave) {
            if (results_[i].outcome != op_outcome::ok) continue;
            verify_item v;
            v.mac = targets_[i].mac;
            // Without a rule from the job, the device should come back where it was. A zero
            // address stands for any address, which works only when the MAC is known.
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
    // Called without mutex_, as it may take the whole time allowed: it works on the local items,
    // and progress and cancel() are not held up.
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
        // A check that was cut short proves nothing, so wave_failed() must not count it against
        // the device.
        checked_[which[k]] = !cancel_.load();
        // The outcome stays ok, since the request itself worked; only the reason tells what the
        // check found. An answer from a wrong address is the most telling and goes first.
        // quiet_first still being set means that mark_heard() found no silence before the answers.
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

// The jobs of the real network.

namespace {

// Reads a worker's events until `done` says it has ended, asking it to stop
// once the engine is cancelled, and reporting bytes now and then.
template <class Done>
void follow(event_queue& q, op_context& ctx, Done done, const std::function<void()>& cancel,
            const std::function<std::uint64_t()>& bytes = {}) {
    // cancel() is asked for once, and the loop still goes on until the worker posts its final
    // event, since the worker may use the queue until then. A caller must therefore have started a
    // worker that posts one.
    bool asked = false;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        // The short wait lets a cancel be noticed within about a tenth of a second even when no
        // events come.
        if (auto e = q.next(std::chrono::milliseconds(100)); e && done(*e)) return;
        if (ctx.cancelled() && !asked) {
            cancel();
            asked = true;
        }
        if (bytes && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(250)) {
            last = std::chrono::steady_clock::now();
            ctx.progress(bytes());
        }
    }
}

}  // namespace

op_job make_reboot_job() {
    op_job job;
    // The request goes from the discovery port, which one socket at a time
    // can hold; a send takes a moment, so one at a time costs nothing.
    job.exclusive = true;
    // A device can still answer a scan before it goes down, so an answer counts only after a
    // silence.
    job.quiet_first = true;
    // A request sent by MAC names its device, so a shared address matters only for targets without
    // one.
    job.by_address = [](const op_target& t) { return !t.has_mac(); };
    job.run = [](std::size_t, const op_target& t, op_context&) {
        reboot_command cmd;
        const int sent = t.has_mac() ? cmd.send_by_mac(t.mac.data()) : cmd.send_by_ip(0, t.ip.net());
        op_attempt a;
        // Success here means that the request went out; whether the device restarted is for the
        // check to find out.
        if (sent == 0) a.outcome = op_outcome::ok;
        else a.reason = cmd.failure_reason().empty() ? "the reboot request was not sent" : cmd.failure_reason();
        return a;
    };
    return job;
}

op_job make_upload_job(std::string file, tftp_settings settings, std::uint16_t server_port, bool reboot_first) {
    op_job job;
    job.needs_address = true;
    job.by_address = [](const op_target&) { return true; };
    // The reboot request goes from the discovery port, which one socket at a
    // time can hold: the transfers run side by side, their reboots do not.
    auto port_lock = std::make_shared<std::mutex>();
    job.run = [file, settings, server_port, reboot_first, port_lock](std::size_t, const op_target& t,
                                                                      op_context& ctx) {
        op_attempt a;
        if (t.ip.is_zero()) {
            a.reason = t.has_mac() ? "not found by a scan: no address known for this device"
                                   : "no address known for this device";
            return a;
        }
        if (reboot_first) {
            reboot_command reboot;
            std::unique_lock lock(*port_lock);
            if (reboot.send_by_ip(0, t.ip.net()) != 0) {
                a.reason = "reboot not sent: " + reboot.failure_reason();
                return a;
            }
            // Released before the pause, so that other workers can send their reboots meanwhile.
            lock.unlock();
            // As the single-device flow: the device has begun to restart
            // before the write request reaches it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        // Each transfer has its own queue, so done events cannot be mixed up. It is declared
        // before the transfer and so outlives it.
        event_queue q(64);
        tftp_upload up;
        // Several transfers at once cannot share the one fixed port.
        up.set_local_port(0);
        if (up.start(&q, t.ip.net(), host_to_net16(server_port), file.c_str(), settings) != 0) {
            a.reason = "the transfer could not be started";
            return a;
        }
        upload_outcome outcome = upload_outcome::ok;
        follow(
            q, ctx,
            [&](const worker_event& e) {
                const auto* d = std::get_if<ev::upload_done>(&e);
                if (d != nullptr) outcome = d->outcome;
                return d != nullptr;
            },
            [&] { up.cancel(); }, [&] { return up.bytes_acknowledged(); });
        // The done event may arrive before the worker has fully ended, so the result is read only
        // after this.
        up.wait();
        const tftp_xfer_result r = up.result();
        a.bytes = r.bytes_acknowledged;
        switch (outcome) {
        case upload_outcome::ok: a.outcome = op_outcome::ok; break;
        case upload_outcome::cancelled: a.outcome = op_outcome::cancelled; break;
        // Marks the attempt as silent, which lets run_one() try again, then falls through to be
        // recorded as failed.
        case upload_outcome::timeout: a.no_answer = true; [[fallthrough]];
        default: a.outcome = op_outcome::failed;
        }
        // A device that never answered the write request is as silent as
        // one that stopped answering midway: worth another attempt.
        if (r.unanswered) a.no_answer = true;
        if (a.outcome != op_outcome::ok) {
            a.reason = r.text();
            if (!r.file_problem.empty()) a.reason += ": " + r.file_problem;
        }
        return a;
    };
    return job;
}

op_job make_setip_job(std::vector<plan_row> plan) {
    op_job job;
    // The request takes the discovery port, and the confirmation names no
    // request: with one at a time, the only waiting request is the one a
    // confirmation answers, so none is credited to the wrong device.
    job.exclusive = true;
    // Both functions of the job look rows up in this one plan. It is constant and kept alive by
    // them, so the row pointers stay valid while the job exists.
    auto rows = std::make_shared<const std::vector<plan_row>>(std::move(plan));
    const auto row_of = [rows](const op_target& t) -> const plan_row* {
        for (const plan_row& r : *rows)
            if (t.has_mac() && r.mac == t.mac) return &r;
        return nullptr;
    };
    job.expect = [row_of](std::size_t, const op_target& t) {
        const plan_row* r = row_of(t);
        // With DHCP the new address is not known beforehand: zero lets the check accept the device
        // at any address.
        return r == nullptr || r->dhcp ? ipv4() : r->new_ip;
    };
    job.run = [row_of](std::size_t, const op_target& t, op_context& ctx) {
        op_attempt a;
        const plan_row* row = row_of(t);
        if (row == nullptr) {
            a.reason = "not in the plan";
            return a;
        }
        event_queue q(64);
        setip_request req;
        if (req.send_by_mac(&q, row->mac.data(), row->new_ip.net(), row->mask.net(), row->gateway.net(),
                            row->dhcp ? 1 : 0) != 0) {
            a.reason = "the request could not be sent";
            return a;
        }
        // Only a placeholder: follow() returns after a done event, which has set the real outcome.
        setip_outcome outcome = setip_outcome::ok;
        follow(
            q, ctx,
            [&](const worker_event& e) {
                const auto* d = std::get_if<ev::setip_done>(&e);
                if (d != nullptr) outcome = d->outcome;
                return d != nullptr;
            },
            [&] { req.cancel(); });
        req.close();
        switch (outcome) {
        case setip_outcome::ok: a.outcome = op_outcome::ok; break;
        case setip_outcome::cancelled: a.outcome = op_outcome::cancelled; break;
        case setip_outcome::timeout: a.no_answer = true; [[fallthrough]];
        default: a.outcome = op_outcome::failed;
        }
        if (a.outcome != op_outcome::ok) a.reason = setip_outcome_text(outcome);
        return a;
    };
    return job;
}

// Applies one scan answer to the items still open. An item counts as seen once the right device
// answers at the expected address, after a silence where one is required.
void mark_heard(std::vector<verify_item>& items, const device& d, std::chrono::steady_clock::time_point now) {
    const ipv4 at = d.ip;
    const mac_bytes& mac = d.mac;
    for (verify_item& v : items) {
        if (v.seen) continue;
        // A MAC decides when the item has one, so the device is recognised at a new address;
        // otherwise the expected address is all there is to go by.
        const bool same = v.mac != mac_bytes{} ? v.mac == mac : v.expect == at;
        if (!same) continue;
        v.heard = true;
        if (v.quiet_first) {
            // Heard with no silence before: still up from before its restart.
            const bool after_silence = now - v.last_heard >= VERIFY_QUIET_GAP;
            // Updated for rejected answers too, so the gap runs from the latest answer. For a gap
            // of G, answers at 1 s and 2 s are followed by one that counts only from 2 s + G on.
            v.last_heard = now;
            if (!after_silence) continue;
            v.quiet_first = false;
        }
        if (v.mac != mac_bytes{}) {
            // Kept even when the address is wrong, so that the result can say where the device
            // answered. A later answer from the expected address still completes the item.
            v.seen_at = at;
            v.seen = v.expect.is_zero() || v.expect == at;
        } else if (v.expect == at) {
            v.seen = true;
            v.seen_at = at;
        }
    }
}

namespace {

// Scans every local interface for `seconds`, handing each answer to
// `heard`, until the scan ends, `enough` says so or `cancel` is set.
void scan_answers(int seconds, const std::atomic<bool>& cancel, const std::function<void(const device&)>& heard,
                  const std::function<bool()>& enough) {
    event_queue q;
    device_scanner scanner;
    const int threads = scanner.start(&q, std::max(1, seconds));
    if (threads <= 0) return;
    // One scan_done is awaited for each thread; the scan is over when the count reaches zero.
    int pending = threads;
    while (pending > 0 && !enough() && !cancel.load()) {
        auto e = q.next(std::chrono::milliseconds(100));
        if (!e) continue;
        if (const auto* f = std::get_if<ev::device_found>(&*e)) heard(device::from(f->record));
        if (std::holds_alternative<ev::scan_done>(*e)) --pending;
    }
    scanner.stop();
}

}  // namespace

op_verifier make_scan_verifier() {
    return [](std::vector<verify_item>& items, std::chrono::seconds within, const std::atomic<bool>& cancel) {
        const auto began = std::chrono::steady_clock::now();
        // Silence is measured from the start of the scan, so a device already down by then need
        // not answer once before its return counts.
        for (verify_item& v : items) v.last_heard = began;
        scan_answers(
            static_cast<int>(within.count()), cancel,
            [&](const device& d) { mark_heard(items, d, std::chrono::steady_clock::now()); },
            [&] { return std::all_of(items.begin(), items.end(), [](const verify_item& v) { return v.seen; }); });
    };
}

op_heard scan_heard(int seconds, const std::atomic<bool>& cancel) {
    op_heard heard;
    // Never satisfied early: it cannot know how many devices there are, so it listens for the
    // whole time unless cancelled.
    scan_answers(
        seconds, cancel,
        [&](const device& d) {
            const op_target t = op_target::of(d);
            if (std::find(heard.begin(), heard.end(), t) == heard.end()) heard.push_back(t);
        },
        [] { return false; });
    return heard;
}

op_iface_of make_iface_of() {
    std::vector<ipv4_addr_row> rows;
    // A failed read leaves no rows, and every target then gets interface 0. The table is read
    // once, so later changes to local addresses are not seen.
    if (read_ipv4_addr_table(rows) != 0) rows.clear();
    return [rows](const op_target& t) -> std::uint32_t {
        if (t.ip.is_zero()) return 0;
        for (const auto& r : rows) {
            // A prefix of 0 gives an empty mask, which would match every target.
            if (r.prefix == 0 || r.prefix > 32) continue;
            const std::uint32_t mask = prefix_mask(r.prefix);
            // Both sides are in host order, as prefix_mask() is. With a prefix of 24 the first
            // three octets must agree; the first row that fits wins.
            if ((ipv4::from_net(r.addr).host() & mask) == (t.ip.host() & mask)) return r.ifindex;
        }
        return 0;
    };
}
