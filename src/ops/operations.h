// Runs one operation (reboot, firmware upload, set-IP from a plan) over many
// devices: a few at a time, in waves, stopping after a wave with a failure or
// too many failures, retrying those that did not answer, and checking
// afterwards with a scan that each device answers again where it should. A
// device reached by its address is left alone while another device answers
// at that address too: whichever answered would get what was meant for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ops/op_target.h"
#include "net/tftp_upload.h"

struct op_settings {
    int parallel = 8;         // targets at work at once, overall
    int per_iface = 0;        // at once per local interface; 0: no limit of its own
    std::vector<int> waves;   // sizes of the first waves ({1, 10}); the rest is the last wave
    int max_failures = 0;     // start nothing more after this many failures; 0: no such limit
    // Start the next wave even when one ended with a failure (a failed
    // attempt, or a device not seen again); by default the rest waits.
    bool continue_on_failure = false;
    int retries = 0;          // further attempts for a target that did not answer
    bool verify = true;       // scan after each wave and look for every target that ended ok
    int verify_within = 30;   // seconds a device has to show up again
    std::chrono::milliseconds retry_pause{1000};  // between attempts at one target
    int locate_within = 3;    // seconds of the scan that finds targets named only by MAC
};

// What one attempt at one target came to.
struct op_attempt {
    op_outcome outcome = op_outcome::failed;
    // The device did not answer (a timeout): worth another attempt. A
    // refusal or a local fault is not.
    bool no_answer = false;
    std::string reason;  // empty when ok
    std::uint64_t bytes = 0;
};

// What a job sees of the engine while it runs.
class op_context {
public:
    virtual ~op_context() = default;
    virtual bool cancelled() const = 0;
    virtual void progress(std::uint64_t bytes) = 0;
};

// How long a device that restarts must have been silent before an answer
// counts: the scan asks once a second, so a device that answers every time
// never leaves a gap this long.
inline constexpr std::chrono::milliseconds VERIFY_QUIET_GAP{1500};

// A device looked for after its operation.
struct verify_item {
    mac_bytes mac{};  // all zero: any device at `expect`
    ipv4 expect;      // zero: anywhere, by MAC
    bool seen = false;
    ipv4 seen_at;     // where it was heard (when seen elsewhere: that address)
    // The operation restarts the device: an answer counts only after it was
    // silent for VERIFY_QUIET_GAP (since `last_heard`, which the check sets to
    // its start), so the answers it gives before it goes down are not taken
    // for its return.
    bool quiet_first = false;
    bool heard = false;  // answered at all during the check
    std::chrono::steady_clock::time_point last_heard{};
};

// What to do with each target.
struct op_job {
    std::function<op_attempt(std::size_t index, const op_target&, op_context&)> run;
    // One at a time over everything, whatever the limits say (set-IP: its
    // socket takes the discovery port, which only one can hold).
    bool exclusive = false;
    // Where the device should answer afterwards; unset: its own address.
    std::function<ipv4(std::size_t index, const op_target&)> expect;
    // The device restarts, and may still answer for a moment before it goes
    // quiet: only an answer after a silence shows it back (verify_item).
    bool quiet_first = false;
    // The job sends to the device's address: a target named only by its MAC
    // is looked for with one scan before anything starts.
    bool needs_address = false;
    // Whether the job reaches a target by its address rather than its MAC;
    // unset: never. Such a target is refused while its address is shared.
    std::function<bool(const op_target&)> by_address;
};

// Devices heard answering, each by its MAC at its address: a scan's, or the
// list a window holds.
using op_heard = std::vector<op_target>;

// For each target that `by_address` says is reached by its address, why it
// must not be: another device answers at that address too, heard there or
// listed among the targets with another MAC. An empty string for the rest.
std::vector<std::string> shared_address_refusals(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address);
// The same, one line per shared address, naming every device there in the
// order of their MACs: "10.71.1.102 is the address of A and B: nothing is sent there; give each its own address
// with Set IP or an IP plan first".
std::vector<std::string> shared_address_warnings(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address);

// Looks for `items` until each is seen at its address, `within` passes or
// `cancel` is set.
using op_verifier =
    std::function<void(std::vector<verify_item>& items, std::chrono::seconds within, const std::atomic<bool>& cancel)>;

// The local interface a target is reached through, for the per-interface
// limit; any number that is equal for targets on the same interface.
using op_iface_of = std::function<std::uint32_t(const op_target&)>;

enum class op_state { queued, running, progress, done, verifying, verified };
const char* op_state_name(op_state s);  // "queued", "running" ...

struct op_event {
    op_state state = op_state::queued;
    std::size_t index = 0;  // into the targets
    op_result result;       // as it stands now
};

class operation_engine {
public:
    explicit operation_engine(op_settings settings) : settings_(std::move(settings)) {}
    ~operation_engine();  // cancels and waits
    operation_engine(const operation_engine&) = delete;
    operation_engine& operator=(const operation_engine&) = delete;

    // Where events go; called from the engine's threads, one call at a time,
    // in the order the events happened, with no lock of the engine held.
    void on_event(std::function<void(const op_event&)> f) { on_event_ = std::move(f); }
    void set_verifier(op_verifier v) { verifier_ = std::move(v); }
    void set_iface_of(op_iface_of f) { iface_of_ = std::move(f); }
    // What finds targets named only by MAC, for a job that needs an address:
    // each item comes back with `seen_at` where the device answered, or zero.
    void set_locator(op_verifier f) { locator_ = std::move(f); }
    // What answered before the start (a scan's, the window's list): targets
    // named only by MAC take their address from it instead of the locator's
    // scan, and targets reached by an address it shows shared are refused.
    void set_heard(op_heard heard) {
        heard_ = std::move(heard);
        has_heard_ = true;
    }

    // Starts the work in threads of its own; false when it is already running
    // or `job.run` is empty.
    bool start(std::vector<op_target> targets, op_job job);
    // Ends running work promptly; what had not started ends cancelled.
    void cancel();
    bool cancelled() const { return cancel_.load(); }
    // Waits for the end; one result per target, in the targets' order.
    std::vector<op_result> wait();

private:
    class context;
    void run_all();
    void locate();
    void refuse_shared();
    bool wave_failed(const std::vector<std::size_t>& wave);
    void run_wave(const std::vector<std::size_t>& wave);
    void worker(const std::vector<std::size_t>& wave);
    void run_one(std::size_t i);
    void verify_wave(const std::vector<std::size_t>& wave);
    // Marks what never started, with why.
    void settle_unstarted();
    // Notes what the check after a wave found for items[k] (target which[k]).
    void record_verified(const std::vector<verify_item>& items, const std::vector<std::size_t>& which);
    // Queues the event of target `i` for report(); with mutex_ held.
    void notify(op_state s, std::size_t i);
    // Hands the queued events to on_event_ in the order they were queued, one
    // call at a time; without mutex_ held, so that a callback may call back.
    void report();
    bool stopping() const;                 // with mutex_ held

    op_settings settings_;
    op_job job_;
    op_verifier verifier_;
    op_iface_of iface_of_;
    op_verifier locator_;
    op_heard heard_;
    bool has_heard_ = false;
    std::string held_back_;  // why what never started did not, when a wave stopped it
    std::function<void(const op_event&)> on_event_;
    std::vector<op_target> targets_;
    std::vector<op_result> results_;
    std::vector<std::uint32_t> ifaces_;
    std::vector<char> taken_;  // started (or settled without starting)
    std::vector<char> checked_;  // looked for after its operation, to the check's end
    std::mutex mutex_;
    std::deque<op_event> outbox_;  // queued by notify, not yet reported
    std::mutex report_mutex_;      // held while on_event_ runs
    std::condition_variable room_;
    int running_ = 0;
    std::vector<std::pair<std::uint32_t, int>> running_per_iface_;
    int failures_ = 0;
    std::atomic<bool> cancel_{false};
    std::thread controller_;
};

// The jobs and helpers of the real network.

// Reboot by MAC (or by address when it has none); one at a time, as the
// request goes from the discovery port. Nothing is awaited.
op_job make_reboot_job();
// Uploads `file` to each target's address; `reboot_first` sends the reboot
// request and pauses as the single-device flow does (one reboot request at a
// time). Each transfer takes an ephemeral local port, so that several can run
// at once.
op_job make_upload_job(std::string file, tftp_settings settings, std::uint16_t server_port, bool reboot_first);
// Sends each target the row of `plan` with its MAC; one at a time.
op_job make_setip_job(std::vector<plan_row> plan);
// Marks the items an answer `d`, heard at `now`, shows: by MAC (seen only at
// the expected address; elsewhere its address is noted), or by address when
// it has no MAC.
void mark_heard(std::vector<verify_item>& items, const device& d,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Scans every local interface until each item is seen, up to `within`.
op_verifier make_scan_verifier();
// Scans every local interface for `seconds` and returns what answered.
op_heard scan_heard(int seconds, const std::atomic<bool>& cancel);
// The local interface whose subnet holds a target's address (0 when none
// does or it has none), from this computer's address table.
op_iface_of make_iface_of();
