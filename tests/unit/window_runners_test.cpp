// What runs beside the window's own operations, without a toolkit: the
// campaign runner and the doctor's runner, whose threads reach the window
// only through its face, and the marks a scan's site memory puts on the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/campaign_runner.h"
#include "app/doctor_runner.h"
#include "app/site_marks.h"
#include "app/window_flows.h"
#include "fake_face.h"
#include "net/device_text.h"
#include "net/mac_text.h"

namespace window_runners_test {

namespace {

using namespace fake;

// ---- the campaign runner ----

std::vector<op_target> targets_of(int n) {
    // Gives n distinct devices: the last MAC byte counts from 1, and the addresses count up from
    // 0x0A4D0114, which is 10.77.1.20. The MAC byte holds a single octet, so n must stay below 256
    // for the MACs to differ.
    std::vector<op_target> out;
    for (int i = 0; i < n; ++i)
        out.push_back(op_target{mac_bytes{0x02, 0, 0, 0, 0x0C, static_cast<std::uint8_t>(i + 1)},
                                ipv4::from_host(0x0A4D0114u + static_cast<std::uint32_t>(i))});
    return out;
}

// The outcome per target is the letter at its index: o ok, f failed, c
// waits until cancelled.
op_job scripted_job(const std::string& script) {
    op_job job;
    // The script is captured by value because the job runs on the engine's threads, after this
    // function has returned. Its length must cover every target index.
    job.run = [script](std::size_t i, const op_target&, op_context& ctx) {
        op_attempt a;
        // This letter has no way out but cancellation: a test that uses it must cancel the runner
        // or destroy it, or the work would go on for good.
        if (script[i] == 'c') {
            while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            a.outcome = op_outcome::cancelled;
            a.reason = "cancelled";
            return a;
        }
        // Any letter other than "o" and "c" counts as a failure with the reason "refused".
        a.outcome = script[i] == 'o' ? op_outcome::ok : op_outcome::failed;
        if (script[i] != 'o') a.reason = "refused";
        return a;
    };
    return job;
}

struct campaign_row {
    const char* name;
    const char* script;
    bool cancel;  // cancelled once every target has begun
    // One entry per letter of the script, in the same order, since both are read with the same
    // index.
    std::vector<op_outcome> outcomes;
};

class CampaignRunner : public ::testing::TestWithParam<campaign_row> {};

// Nothing is heard but through the face's thread: the start at once, each
// change once the test runs the posted calls, and the end last, after every
// target's final result.
TEST_P(CampaignRunner, ReportsThroughTheFaceAndEndsLast) {
    const campaign_row& row = GetParam();
    // The face and the two variables the callbacks write to are declared before the runner, so
    // they are still there while it is being destroyed.
    fake_face face;
    lines heard;
    bool ended = false;
    campaign_runner runner(face, {.started = [&] { heard.push_back("started"); },
                                  .target_changed = [&](std::size_t i) { heard.push_back(std::to_string(i)); },
                                  .finished = [&] {
                                      heard.push_back("finished");
                                      ended = true;
                                  }});
    const std::size_t n = std::strlen(row.script);
    op_settings s;
    // As many workers as targets, so the waiting jobs of the cancelled row can all be under way
    // together instead of queueing behind one another.
    s.parallel = static_cast<int>(n);
    // With verification off, a target's result is what its scripted job returned.
    s.verify = false;
    ASSERT_TRUE(runner.Start(targets_of(static_cast<int>(n)), scripted_job(row.script), s));
    // The started callback has already run inside Start. Changes may be posted by now, but they
    // are not heard until the face runs them.
    EXPECT_EQ(heard, lines{"started"});
    EXPECT_TRUE(runner.Running());
    // The refused second start must leave the first campaign untouched: Count below still gives n,
    // not 1.
    EXPECT_FALSE(runner.Start(targets_of(1), scripted_job("o"), s));  // one at a time
    if (row.cancel) {
        runner.Cancel();
        // The request shows at once, while Running stays true until the engine has wound down and
        // the end has been handled.
        EXPECT_TRUE(runner.CancelAsked());
    }
    ASSERT_TRUE(face.run_until([&] { return ended; }));
    EXPECT_FALSE(runner.Running());
    // The order of the changes in between depends on the threads, so apart from the opening entry
    // just the last one is pinned down.
    EXPECT_EQ(heard.back(), "finished");
    ASSERT_EQ(runner.Count(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runner.Result(i).outcome, row.outcomes[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, CampaignRunner,
    ::testing::Values(campaign_row{"all_ok", "oo", false, {op_outcome::ok, op_outcome::ok}},
                      campaign_row{"one_refused", "ofo", false, {op_outcome::ok, op_outcome::failed, op_outcome::ok}},
                      campaign_row{"cancelled", "cc", true, {op_outcome::cancelled, op_outcome::cancelled}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CampaignRunnerStart, RefusesNoTargets) {
    fake_face face;
    campaign_runner runner(face, {});
    // An empty target list is refused before the campaign begins, so the runner is not left
    // running with nothing to wait for.
    EXPECT_FALSE(runner.Start({}, scripted_job("o"), op_settings{}));
    EXPECT_FALSE(runner.Running());
    face.run_posted();
}

// A runner that goes while its engine works: the threads end with it, and
// what they posted finds nobody.
TEST(CampaignRunnerEnd, GoingAwayEndsTheWorkAndDropsItsCalls) {
    // The face and the flag live outside the block below, so calls still queued can be run after
    // the runner is gone, and a late callback would show up in the flag.
    fake_face face;
    bool heard_after = false;
    {
        campaign_runner runner(face, {.started = [] {},
                                      .target_changed = [&](std::size_t) { heard_after = true; },
                                      .finished = [&] { heard_after = true; }});
        // Both jobs wait for cancellation and nobody calls Cancel, so the runner's destructor has
        // to ask for it; otherwise the block would not end.
        ASSERT_TRUE(runner.Start(targets_of(2), scripted_job("cc"), op_settings{}));
    }
    face.run_posted();
    EXPECT_FALSE(heard_after);
}

// ---- the doctor's runner ----

struct doctor_row {
    const char* name;
    bool busy;    // the window runs an operation
    bool cancel;  // cancelled at once
    // Both the state texts and the final "end:" entry are collected here, so their order relative
    // to one another is checked too.
    lines states;  // what it says, in order; the last one with the report
};

class DoctorRunner : public ::testing::TestWithParam<doctor_row> {};

TEST_P(DoctorRunner, SaysWhatItDoesAndEndsWithItsReport) {
    const doctor_row& row = GetParam();
    fake_face face;
    lines said;
    bool ended = false;
    std::string report;
    doctor_runner runner(
        face,
        {.state = [&](const std::string& s) { said.push_back(s); },
         .progress = [](int) {},
         .finished = [&](const std::string& r, const std::string& s, bool stopped) {
             said.push_back("end: " + s + (stopped ? " (stopped)" : ""));
             report = r;
             ended = true;
         }},
        [&] { return row.busy; });
    // The last constructor argument lets the runner ask whether the window is busy. When it is,
    // Start returns false and gives the reason as a state text, which is the single entry the busy
    // row expects.
    const bool started = runner.Start();
    EXPECT_EQ(started, !row.busy);
    if (started) {
        EXPECT_TRUE(runner.Running());
        // This refusal also says OPERATION_BUSY_TEXT, which is why that text comes second in the
        // rows that run.
        EXPECT_FALSE(runner.Start());  // one run at a time
        // Cancelling says "Stopping ..." directly, ahead of the posted "Scanning ..." text, which
        // is not heard until run_until handles the face's calls.
        if (row.cancel) runner.Cancel();
        ASSERT_TRUE(face.run_until([&] { return ended; }));
        EXPECT_FALSE(runner.Running());
        EXPECT_FALSE(report.empty());
    }
    // Compared for refused runs as well, where it proves that nothing followed the busy text.
    EXPECT_EQ(said, row.states);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DoctorRunner,
    ::testing::Values(
        doctor_row{"busy", true, false, {OPERATION_BUSY_TEXT}},
        doctor_row{"whole",
                   false,
                   false,
                   {"Reading the interfaces, the port and the firewall ...", OPERATION_BUSY_TEXT,
                    "Scanning for two seconds ...", "end: Done."}},
        doctor_row{"cancelled",
                   false,
                   true,
                   {"Reading the interfaces, the port and the firewall ...", OPERATION_BUSY_TEXT, "Stopping ...",
                    "Scanning for two seconds ...", "end: Stopped: the scan was cut short. (stopped)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the site's marks ----

device heard(const char* ip, std::uint8_t last, const char* name) {
    device_info d = record(last);
    d.device_ip = test_support::dotted(ip);
    // The copy stops one byte short of the field, so a long name is cut and the last byte stays as
    // record set it.
    std::strncpy(reinterpret_cast<char*>(d.name), name, sizeof d.name - 1);
    return device::from(d);
}

site_change change(site_change_kind kind, const device& d, const char* old_ip = "", const char* old_name = "") {
    // The time of 86400, one day after the epoch, is the last-seen moment that the checks of the
    // missing device expect. The old address and name stay empty unless the kind of change needs
    // them.
    return {kind, site_record_of(d, {}, 86400), old_ip, old_name};
}

std::string marks_line(const std::vector<site_mark>& marks) {
    std::string out;
    for (const site_mark& m : marks) out += (out.empty() ? "" : ", ") + m.text + " (" + m.tip + ")";
    return out;
}

struct marks_row {
    const char* name;
    bool known;  // the site had been scanned before
    std::vector<site_change> changes;
    // One text per device in the order door, pump; an empty text means no mark.
    lines on;  // per record
    std::size_t gone;
};

class SiteMarks : public ::testing::TestWithParam<marks_row> {};

// These are defined above the table that uses them, so they are initialised before the table's
// rows are built from them. The third is kept out of the devices heard and appears through a
// "disappeared" change alone.
const device kDoor = heard("10.0.0.7", 1, "Door");
const device kPump = heard("10.0.0.8", 2, "Pump");
const device kAway = heard("10.0.0.9", 3, "Gate");

TEST_P(SiteMarks, MarkWhatChangedSinceTheLastScan) {
    const marks_row& row = GetParam();
    site_scan_outcome site;
    site.site = "10.0.0.0/24";
    site.known = row.known;
    site.changes = row.changes;
    const std::vector<ipv4_addr_row> addresses = {{test_support::dotted("10.0.0.1"), 1, ADDR_ROW_PRIMARY, 24}};
    const site_marks m = site_marks_of(site, {&kDoor, &kPump}, addresses);
    // The marks are indexed next, so the count is asserted first. There is one list per device
    // passed in, even when that list is empty.
    ASSERT_EQ(m.on.size(), 2u);
    EXPECT_EQ((lines{marks_line(m.on[0]), marks_line(m.on[1])}), row.on);
    ASSERT_EQ(m.gone.size(), row.gone);
    for (const site_gone& g : m.gone) {
        EXPECT_EQ(g.mark.text, "not heard");
        // The expected text is made with the same local time function, so it holds in any time
        // zone. The tip shows the seconds and the note leaves them out.
        EXPECT_EQ(g.mark.tip, "not heard in this scan; last seen " + local_time_text(86400, "%Y-%m-%d %H:%M:%S"));
        EXPECT_EQ(g.note, " (last seen " + local_time_text(86400, "%Y-%m-%d %H:%M") + ")");
        EXPECT_EQ(mac_format(g.record.mac.data()), mac_format(kAway.mac.data()));
    }
}

// A device can carry several marks, in the order of its changes: the pump is first moved, then
// renamed, and the door stays unmarked. A missing device adds to the gone list without marking the
// two that were heard.
INSTANTIATE_TEST_SUITE_P(
    Changes, SiteMarks,
    ::testing::Values(
        marks_row{"nothing_changed", true, {}, {"", ""}, 0},
        // The first scan of a site has nothing to compare with.
        marks_row{"first_scan", false, {change(site_change_kind::appeared, kDoor)}, {"", ""}, 0},
        marks_row{"new", true, {change(site_change_kind::appeared, kDoor)},
                  {"new (new since the last scan of this site)", ""}, 0},
        marks_row{"moved_and_renamed",
                  true,
                  {change(site_change_kind::moved, kPump, "10.0.0.20"),
                   change(site_change_kind::renamed, kPump, "", "Old pump")},
                  {"", "moved (moved from 10.0.0.20), renamed (renamed from \"Old pump\")"},
                  0},
        marks_row{"not_heard", true, {change(site_change_kind::disappeared, kAway)}, {"", ""}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteMarksSubnet, MarksADeviceOutsideItsInterfacesSubnet) {
    const device far = heard("192.168.7.7", 4, "Far");
    const std::vector<ipv4_addr_row> addresses = {{test_support::dotted("10.0.0.1"), 1, ADDR_ROW_PRIMARY, 24}};
    const site_marks m = site_marks_of({}, {&kDoor, &far}, addresses);
    ASSERT_EQ(m.on.size(), 2u);
    EXPECT_TRUE(m.on[0].empty());
    ASSERT_EQ(m.on[1].size(), 1u);
    EXPECT_EQ(m.on[1][0].kind, site_mark_kind::outside_subnet);
    EXPECT_EQ(m.on[1][0].text, "outside subnet");
}

struct forget_row {
    const char* name;
    site_forget_outcome outcome;
    const char* text;
};

class SiteForget : public ::testing::TestWithParam<forget_row> {};

TEST_P(SiteForget, SaysWhatWasForgotten) {
    EXPECT_EQ(site_forget_text(GetParam().outcome, "10.0.0.0/24"), GetParam().text);
}

// The first flag chooses between "Forgot" and "Nothing remembered". When the second is false,
// neither is said and the warning stands alone. Warnings come first, on a line of their own.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SiteForget,
    ::testing::Values(forget_row{"forgot", {true, true, {}}, "Forgot the devices of this site (10.0.0.0/24)."},
                      forget_row{"nothing_there", {false, true, {}}, "Nothing remembered of this site (10.0.0.0/24)."},
                      forget_row{"with_a_warning", {true, true, {"file unreadable"}},
                                 "Warning: file unreadable\nForgot the devices of this site (10.0.0.0/24)."},
                      forget_row{"not_written", {true, false, {"cannot write"}}, "Warning: cannot write"}),
    [](const auto& info) { return std::string(info.param.name); });

// Line breaks go between the parts and not before the first, so an empty text followed by a
// warning has no blank line on top.
TEST(SiteWarnings, FollowWhatTheLineSaysAlready) {
    EXPECT_EQ(site_warnings_text("Scan note", {"a", "b"}), "Scan note\nWarning: a\nWarning: b");
    EXPECT_EQ(site_warnings_text("", {"a"}), "Warning: a");
    EXPECT_EQ(site_warnings_text("Scan note", {}), "Scan note");
}


struct marked_row {
    const char* name;
    std::vector<site_mark> marks;
    std::string note;
    std::string text;
};
class SiteMarkedText : public ::testing::TestWithParam<marked_row> {};

TEST_P(SiteMarkedText, PutsTheMarksBeforeTheCellAndTheNoteAfter) {
    EXPECT_EQ(site_marked_text(GetParam().marks, "Door", GetParam().note), GetParam().text);
}

// Marks keep their order, each in its own brackets, and the tips are not shown in the cell. The
// note is appended as it is, so it has to bring its own leading space.
INSTANTIATE_TEST_SUITE_P(
    Rows, SiteMarkedText,
    ::testing::Values(marked_row{"unmarked", {}, "", "Door"},
                      marked_row{"one", {{site_mark_kind::appeared, "new", "tip"}}, "", "[new] Door"},
                      marked_row{"two",
                                 {{site_mark_kind::moved, "moved", "a"}, {site_mark_kind::renamed, "renamed", "b"}},
                                 "",
                                 "[moved] [renamed] Door"},
                      marked_row{"gone", {{site_mark_kind::not_heard, "not heard", "t"}}, " (last seen x)",
                                 "[not heard] Door (last seen x)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each kind is told apart by its colour, and what was not heard is grey.
TEST(SiteMarkColor, EachKindHasItsOwnAndNotHeardIsGrey) {
    const site_mark_kind kinds[] = {site_mark_kind::not_heard, site_mark_kind::appeared, site_mark_kind::moved,
                                    site_mark_kind::renamed, site_mark_kind::outside_subnet};
    std::set<int> seen;
    for (const site_mark_kind k : kinds) {
        const mark_color c = site_mark_color(k);
        // The three channels are packed into separate bytes of one number, so two kinds give the
        // same entry only when their colours are identical. The set drops such a repeat, and the
        // size check below then fails.
        seen.insert(c.r << 16 | c.g << 8 | c.b);
    }
    EXPECT_EQ(seen.size(), std::size(kinds));
    const mark_color grey = site_mark_color(site_mark_kind::not_heard);
    // Equal channels make a grey of any brightness, so the shade can change without touching this
    // test. The casts make the channels print as numbers, not characters.
    EXPECT_TRUE(grey.r == grey.g && grey.g == grey.b) << int(grey.r) << "," << int(grey.g) << "," << int(grey.b);
}

}  // namespace

}  // namespace window_runners_test
