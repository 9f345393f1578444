/*
 * Turns the states and results of an operation on many devices into display text: a row of cells
 * for one device and a summary line for them all. The functions work from their arguments alone
 * and keep nothing between calls. The summary overload that takes a runner collects its states and
 * passes them on with its results and flags. The rows and the summary each work out from op_state
 * whether a device has ended, and the summary is worded differently while the operation still
 * runs.
 */
#include "app/campaign_view.h"

#include <algorithm>

#include "app/campaign_runner.h"
#include "app/window_flows.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/op_report.h"

// The texts stand in the order of campaign_column, as in campaign_widest and the row that
// campaign_cells returns. A new column needs its text at the same place in all three; std::array
// leaves a forgotten last one empty without a complaint.
const campaign_row campaign_headings = {"Name",     "MAC address", "IP address", "State",
                                        "Progress", "Outcome",     "Verified",   "Reason"};
const campaign_row campaign_widest = {"nnnnnnnnnnnnnnnnnnnn", "00:00:00:00:00:00", "255.255.255.255", "not started",
                                      "1023.99 KiB (100%)",   "cancelled",         "Verified",        ""};

std::string campaign_state_text(op_state state, const op_result& result) {
    // The clock's epoch stands for a start time that was never filled in. It matters only together
    // with done; in other states the state's own name is shown.
    const bool never_started = result.started == std::chrono::system_clock::time_point{};
    if (state == op_state::done && never_started) return "not started";
    return op_state_name(state);
}

namespace {

std::string progress_text(const op_result& r, bool ended, std::uint64_t total_bytes) {
    // With nothing sent the cell stays blank, except for an ended device when a total is known:
    // that one shows its zero bytes and 0%.
    if (r.bytes == 0 && !(ended && total_bytes > 0)) return {};
    std::string text = data_size_text(r.bytes);
    // The test also keeps the division from a zero total. The division rounds down and the result
    // is capped: 1500 of 2000 bytes gives 75%, 2100 of 2000 gives 105 and shows as 100%.
    if (total_bytes > 0)
        text += " (" + std::to_string(std::min<std::uint64_t>(100, r.bytes * 100 / total_bytes)) + "%)";
    return text;
}

}  // namespace

campaign_row campaign_cells(const std::string& name, op_state state, const op_result& r, bool running,
                            std::uint64_t total_bytes) {
    // Once the operation no longer runs, a row counts as ended whatever its state, so its outcome
    // is shown.
    const bool ended =
        state == op_state::done || state == op_state::verifying || state == op_state::verified || !running;
    // Blank until the device has been looked for: "no" means looked for
    // and not found.
    std::string verified;
    if (state == op_state::verified) verified = r.verified ? "yes" : "no";
    return {name,
            r.target.has_mac() ? mac_format(r.target.mac) : std::string(),
            r.target.ip.is_zero() ? std::string() : ipv4_text(r.target.ip.net()),
            campaign_state_text(state, r),
            progress_text(r, ended, total_bytes),
            ended ? std::string(op_outcome_name(r.outcome)) : std::string(),
            verified,
            r.reason};
}

namespace {

std::string running_summary(const op_tally& tally, std::size_t n, bool cancel_asked) {
    // Cancelled and held-back devices have ended too, but are not done.
    std::string text = std::to_string(tally.done) + " of " + std::to_string(n) + " done, " +
                       std::to_string(tally.running) + " running, " + std::to_string(tally.failed) + " failed";
    // Zero counts of these two are left out, so an undisturbed run reads "3 of 10 done, 2 running,
    // 1 failed".
    if (tally.cancelled > 0) text += ", " + std::to_string(tally.cancelled) + " cancelled";
    if (tally.not_started > 0) text += ", " + std::to_string(tally.not_started) + " not started";
    if (cancel_asked) text += " (cancelling)";
    return text;
}

// A wave that failed held back the rest: why it stopped, or empty.
std::string stopped_text(const std::vector<op_result>& results) {
    // The match is on the reason's wording, and rfind from position 0 tests only its start. "not
    // started: wave 2 failed" becomes "; stopped: wave 2 failed". The first such device speaks for
    // all; if the reasons were worded otherwise, this part would drop out of the summary without
    // an error.
    static const std::string not_started = "not started: ";
    for (const op_result& r : results)
        if (r.outcome == op_outcome::skipped && r.reason.rfind(not_started + "wave ", 0) == 0)
            return "; stopped: " + r.reason.substr(not_started.size());
    return {};
}

}  // namespace

std::string campaign_summary(const std::vector<op_state>& states, const std::vector<op_result>& results,
                             const campaign_status& status) {
    op_tally tally;
    std::size_t unverified = 0;
    // The shorter list sets the count, so neither is read past its end.
    const std::size_t n = std::min(states.size(), results.size());
    tally.total = n;
    for (std::size_t i = 0; i < n; ++i) {
        const op_state s = states[i];
        // Queued devices fall under neither test and show only in the total.
        if (s == op_state::running || s == op_state::progress) ++tally.running;
        if (s == op_state::done || s == op_state::verifying || s == op_state::verified) tally.add_ended(results[i]);
        unverified += status.verifies && results[i].outcome == op_outcome::ok && !results[i].verified;
    }
    // The unverified count is left out while running, when devices still to be looked for would be
    // counted as missed.
    if (status.running) return running_summary(tally, n, status.cancel_asked);
    std::string text = std::to_string(n) + (n == 1 ? " device: " : " devices: ") + std::to_string(tally.ok) +
                       " ok, " + op_not_ok_text(tally);
    if (status.verifies) text += ", " + std::to_string(unverified) + " ok but not seen again";
    if (status.cancel_asked) text += " (cancelled)";
    return text + stopped_text(results);
}

// To be called on the face's thread, where the runner changes its states and results.
std::string campaign_summary(const campaign_runner& runner) {
    std::vector<op_state> states;
    for (std::size_t i = 0; i < runner.Count(); ++i) states.push_back(runner.State(i));
    return campaign_summary(states, runner.Results(), {runner.Running(), runner.CancelAsked(), runner.Verifies()});
}

std::string campaign_started_text(const std::string& title, std::size_t devices) {
    return title + ": " + std::to_string(devices) + (devices == 1 ? " device" : " devices");
}

std::string campaign_ended_text(const std::string& title, const std::string& summary) { return title + ": " + summary; }
