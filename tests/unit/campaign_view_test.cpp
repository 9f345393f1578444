// What the view of an operation on many devices says of each target and of
// them all, as both windows show it.
#include <gtest/gtest.h>

#include "app/campaign_view.h"

namespace {

// Checks the text that an operation on many devices shows: the cells of one target's row, the
// summary line over all targets, and the main window's lines at start and end. The cases pair a
// state with a result built by the helpers below and compare the finished strings, so any change
// of wording shows up here. This time lies an hour after the clock's epoch, which tells a started
// result from one whose start was left at its default.
const auto kStarted = std::chrono::system_clock::time_point{} + std::chrono::hours(1);

op_result result(op_outcome outcome, std::uint64_t bytes = 0, bool started = true, std::string reason = {}) {
    op_result r;
    r.target = {{0x02, 0, 0, 0, 0x05, 0x10}, ipv4::from_host(0x0A5F010A)};
    r.outcome = outcome;
    r.bytes = bytes;
    r.reason = std::move(reason);
    if (started) r.started = kStarted;
    return r;
}

// Here running speaks of the operation as a whole, not of this target, whose own stage is in
// state. The total is the upload's size in bytes; the cases without an upload pass 0 and expect an
// empty progress cell.
struct cells_case {
    const char* name;
    op_state state;
    op_result result;
    bool running;
    std::uint64_t total;
    campaign_row want;
};

class campaign_cells_test : public ::testing::TestWithParam<cells_case> {};

TEST_P(campaign_cells_test, ShowsTheTargetAsItStands) {
    const cells_case& c = GetParam();
    EXPECT_EQ(campaign_cells("Near gate", c.state, c.result, c.running, c.total), c.want);
}

// The rows expect "yes" or "no" for results made here, and a blank cell for results that leave
// verified alone.
op_result verified_result(bool seen) {
    op_result r = result(op_outcome::ok);
    r.verified = seen;
    return r;
}

// The cells are name, MAC, address, state, progress, outcome, seen again and reason. For the
// upload under way, 1536 bytes are 1.50 KiB, and 1536 of 4096 is 37.5%, shown rounded down as 37%.
// A queued or progressing target hides its outcome while the operation runs; once that is over,
// even a row still in the running state shows one. A target that is done but has no start time
// reads "not started".
INSTANTIATE_TEST_SUITE_P(
    rows, campaign_cells_test,
    ::testing::Values(
        cells_case{"queued_has_no_outcome_yet", op_state::queued, result(op_outcome::skipped, 0, false), true, 0,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "queued", "", "", "", ""}},
        cells_case{"upload_under_way_counts_its_share", op_state::progress, result(op_outcome::skipped, 1536), true,
                   4096, {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "progress", "1.50 KiB (37%)", "", "", ""}},
        cells_case{"ended_upload_shows_its_bytes_even_when_none", op_state::done, result(op_outcome::failed, 0, true, "timeout"),
                   true, 4096,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "done", "0 bytes (0%)", "failed", "", "timeout"}},
        cells_case{"held_back_reads_not_started", op_state::done, result(op_outcome::skipped, 0, false), true, 0,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "not started", "", "skipped", "", ""}},
        cells_case{"seen_again", op_state::verified, verified_result(true), false, 0,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "verified", "", "ok", "yes", ""}},
        cells_case{"looked_for_and_not_seen", op_state::verified, verified_result(false), false, 0,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "verified", "", "ok", "no", ""}},
        cells_case{"operation_over_gives_an_outcome_to_every_row", op_state::running,
                   result(op_outcome::cancelled), false, 0,
                   {"Near gate", "02:00:00:00:05:10", "10.95.1.10", "running", "", "cancelled", "", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(campaign_cells_test, TargetWithoutMacOrAddressLeavesThoseCellsBlank) {
    op_result r = result(op_outcome::ok);
    // Clears the MAC and the address together. The cells must then be blank, not a row of zeros.
    r.target = {};
    const campaign_row cells = campaign_cells("", op_state::done, r, false, 0);
    EXPECT_EQ(cells[campaign_col_mac], "");
    EXPECT_EQ(cells[campaign_col_ip], "");
}

// The two vectors run in parallel: states[i] and results[i] describe the same target, so they must
// have equal length. In the status, the first flag is set while the operation runs and the second
// once it was cancelled; the third is set only in the case whose target was looked for again.
struct summary_case {
    const char* name;
    std::vector<op_state> states;
    std::vector<op_result> results;
    campaign_status status;
    const char* want;
};

class campaign_summary_test : public ::testing::TestWithParam<summary_case> {};

TEST_P(campaign_summary_test, CountsTheTargets) {
    const summary_case& c = GetParam();
    EXPECT_EQ(campaign_summary(c.states, c.results, c.status), c.want);
}

// While the operation runs, the line counts progress out of all targets; afterwards it splits them
// into ok and not ok. Of two cancelled results only the one that had started counts as cancelled.
// In "(1 cancelled) (cancelled)" the first bracket counts targets and the second speaks of the
// operation. A device not seen again is still ok and is mentioned separately. The closing
// "stopped: wave 1 failed" repeats the skipped target's reason without its "not started: " prefix.
INSTANTIATE_TEST_SUITE_P(
    lines, campaign_summary_test,
    ::testing::Values(
        summary_case{"running", {op_state::done, op_state::running, op_state::queued},
                     {result(op_outcome::ok), result(op_outcome::skipped), result(op_outcome::skipped, 0, false)},
                     {true, false, false}, "1 of 3 done, 1 running, 0 failed"},
        summary_case{"cancelling", {op_state::done, op_state::done, op_state::queued},
                     {result(op_outcome::cancelled), result(op_outcome::cancelled, 0, false),
                      result(op_outcome::skipped, 0, false)},
                     {true, true, false}, "0 of 3 done, 0 running, 0 failed, 1 cancelled, 1 not started (cancelling)"},
        summary_case{"both_done", {op_state::done, op_state::done}, {result(op_outcome::ok), result(op_outcome::ok)},
                     {false, false, false}, "2 devices: 2 ok, 0 not ok"},
        summary_case{"one_device_verified_but_not_seen", {op_state::verified}, {verified_result(false)},
                     {false, false, true}, "1 device: 1 ok, 0 not ok, 1 ok but not seen again"},
        summary_case{"cancelled", {op_state::done, op_state::done},
                     {result(op_outcome::ok), result(op_outcome::cancelled)}, {false, true, false},
                     "2 devices: 1 ok, 1 not ok (1 cancelled) (cancelled)"},
        summary_case{"wave_failed_says_why_it_stopped", {op_state::done, op_state::done},
                     {result(op_outcome::failed, 0, true, "timeout"),
                      result(op_outcome::skipped, 0, false, "not started: wave 1 failed")},
                     {false, false, false}, "2 devices: 0 ok, 2 not ok (1 not started); stopped: wave 1 failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// One device takes the singular and two the plural. The ending line puts the operation's name
// before a finished summary and leaves that summary as it is.
TEST(campaign_texts_test, MainWindowLineAtStartAndEnd) {
    EXPECT_EQ(campaign_started_text("Reboot", 1), "Reboot: 1 device");
    EXPECT_EQ(campaign_started_text("Upload firmware", 2), "Upload firmware: 2 devices");
    EXPECT_EQ(campaign_ended_text("Reboot", "2 devices: 2 ok, 0 not ok"), "Reboot: 2 devices: 2 ok, 0 not ok");
}

}  // namespace
