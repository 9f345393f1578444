// The main window's flows as every window shows them, without a toolkit: the
// Scan flow's texts and bar through its events, the one-device Reboot, the
// upload's texts while it runs and at its end, and what each state leaves
// enabled. Each step is one line: event | status | detail | bar.
#include "app/window_flows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_face.h"
#include "net/status_text.h"

namespace window_flows_test {

namespace {

using namespace fake;

// A step as a window puts it on its widgets: "=" for a status left as it
// is, "-" for a detail left as it is.
std::string line(const std::string& event, const flow_text& t) {
    // An absent detail prints "-", while one that is present but empty prints nothing between its
    // bars, so the tables can tell "leave the detail" from "clear it".
    std::string out = event + " | " + (t.keep_status ? std::string("=") : t.status) + " | " + t.detail.value_or("-") +
                      " | " + std::to_string(t.bar);
    // The diagnose value has three states: absent adds nothing to the line, and true or false adds
    // its own word.
    if (t.diagnose) out += *t.diagnose ? " | diagnose" : " | no diagnose";
    return out;
}

// The members build on one another: the locator takes the face and the scan flow takes the
// locator. They are constructed in the order declared and destroyed in reverse, so the face must
// stay first.
class WindowFlowTest : public ::testing::Test {
protected:
    // The whole list is pushed before the face runs what was posted, so the events of one call are
    // handled together. A failed push ends this helper but not the test that called it.
    void handle(std::initializer_list<worker_event> events) {
        for (const worker_event& e : events) ASSERT_TRUE(loc.EventQueue()->push(e));
        face.run_posted();
    }

    fake_face face;
    locator loc{face, table({"127.0.0.1"})};
    scan_flow scan{loc};
    upload_flow upload;
};

// ---- Scan ----

const ev::scan_done kEnded{ipv4::from_octets(10, 0, 0, 1), false};
// The second value marks a thread that ended in failure; the two addresses merely tell the threads
// apart.
const ev::scan_done kFailed{ipv4::from_octets(10, 0, 1, 1), true};

struct scan_row {
    const char* name;
    // The length of this list also sets how many scan threads the test pretends are running.
    std::vector<ev::scan_done> dones;  // in the order the threads end
    bool heard;                        // a device answered
    lines want;                        // after the status "Scanning ..." and the bar at 60
};

class ScanFlow : public WindowFlowTest, public ::testing::WithParamInterface<scan_row> {};

// The status says "Scanning ..." from the first thread's start; the bar only
// rises; the end is said once, when the last thread ends, then the list is
// refreshed.
TEST_P(ScanFlow, SaysTheEndOnceTheLastThreadHasEnded) {
    const scan_row& row = GetParam();
    int bar = 0;
    // The text returned here for an event is what the expected log shows for it. It stands in for
    // a window's handler, keeping the bar in a local variable as a window keeps it in its widget.
    face.describe = [&](const worker_event& e) -> std::string {
        const std::string name = event_name(e);
        if (std::holds_alternative<ev::scan_started>(e)) return line(name, scan_flow::Scanning());
        if (const auto* p = std::get_if<ev::scan_progress>(&e)) {
            // A negative answer means the bar stays put. The reports of 60 and then 30 therefore
            // both log "bar 60".
            const int to = scan_flow::ProgressBar(bar, p->percent);
            if (to >= 0) bar = to;
            return name + " | bar " + std::to_string(bar);
        }
        // The end is said when the thread count has come down to zero. With two threads the first
        // end logs its bare event name, and the second gets the full line.
        if (std::holds_alternative<ev::scan_done>(e) && loc.m_nScanThreads == 0)
            return line(name, scan.Done(!loc.Devices().empty()));
        return name;
    };
    // No scan thread runs here. The count is set by hand to the number of ends in the row, so that
    // the last of them brings it to zero.
    loc.m_nScanThreads = static_cast<int>(row.dones.size());
    handle({ev::scan_started{ipv4::from_octets(10, 0, 0, 1)}, ev::scan_progress{60}, ev::scan_progress{30}});
    // The device has to arrive before the ends, since the final line depends on whether the device
    // list is empty at that moment.
    if (row.heard) handle({ev::device_found{record(1)}});
    // Ends are pushed and handled one by one, as from threads that finish at different moments.
    for (const ev::scan_done& d : row.dones) handle({d});
    lines want{"WM_SCAN_START | Scanning ... | - | -1", "busy", "WM_SCAN_PROGRESS | bar 60",
               "WM_SCAN_PROGRESS | bar 60"};
    if (row.heard) want.push_back("WM_DEVICE_FOUND");
    want.insert(want.end(), row.want.begin(), row.want.end());
    // These two entries close every row, failed scans included: the window is released first and
    // then told to refresh its list.
    want.insert(want.end(), {"idle", "WM_REFRESH_DEVICES"});
    EXPECT_EQ(face.log, want);
}

// Diagnose is offered when the scan failed or nothing answered, and withdrawn after a finished
// scan with a device. A failure puts the bar at 0 and gives a detail that is present but empty,
// hence the two spaces between the bars.
INSTANTIATE_TEST_SUITE_P(
    Ends, ScanFlow,
    ::testing::Values(
        scan_row{"finished_with_a_device", {kEnded}, true, {"WM_SCAN_DONE | Scan finished. | - | 100 | no diagnose"}},
        scan_row{"finished_with_nothing_heard", {kEnded}, false, {"WM_SCAN_DONE | Scan finished. | - | 100 | diagnose"}},
        // The first thread's end changes nothing; an earlier failure is
        // remembered. No interface failed in the scanner here: no cause.
        scan_row{"an_earlier_thread_failed",
                 {kFailed, kEnded},
                 true,
                 {"WM_SCAN_DONE", "WM_SCAN_DONE | Scan error. |  | 0 | diagnose"}},
        scan_row{"the_last_thread_failed",
                 {kEnded, kFailed},
                 true,
                 {"WM_SCAN_DONE", "WM_SCAN_DONE | Scan error. |  | 0 | diagnose"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct progress_row {
    const char* name;
    // The bar now shown, the percentage reported, and the position wanted, where -1 means leave it
    // alone.
    int shown, percent, bar;
};

class ScanProgress : public ::testing::TestWithParam<progress_row> {};

TEST_P(ScanProgress, TheBarNeverFalls) {
    const progress_row& row = GetParam();
    EXPECT_EQ(scan_flow::ProgressBar(row.shown, row.percent), row.bar);
}

// An equal report counts as no rise, so 60 after 60 gives -1. A value past 100 is passed on as it
// came: 110 after 90 gives 110.
INSTANTIATE_TEST_SUITE_P(Reports, ScanProgress,
                         ::testing::Values(progress_row{"higher", 20, 30, 30}, progress_row{"lower", 30, 20, -1},
                                           progress_row{"the_same", 60, 60, -1},
                                           progress_row{"past_the_end", 90, 110, 110}),
                         [](const auto& info) { return std::string(info.param.name); });

struct no_scan_row {
    const char* name;
    bool stopped;
    const char* note;
    // The text the detail must begin with; when more is false it must be the entire detail.
    const char* detail_starts;
    bool more;  // the scanner's cause follows
};

class ScanNotStarted : public WindowFlowTest, public ::testing::WithParamInterface<no_scan_row> {};

// The status says so at once, the note stays ahead of why, the bar is empty
// and "Diagnose..." is offered.
TEST_P(ScanNotStarted, SaysSoAndWhyAfterTheNote) {
    const no_scan_row& row = GetParam();
    // Stopping the locator before the start is what brings out the "closing" refusal; the other
    // rows are refused for want of an interface.
    if (row.stopped) loc.Stop();
    const scan_flow_start s = scan.Start(2, row.note);
    EXPECT_FALSE(s.started);
    EXPECT_FALSE(s.text.keep_status);
    EXPECT_EQ(s.text.status, STATUS_SCAN_START_ERROR);
    // The detail is dereferenced below, so the test has to stop here if there is none.
    ASSERT_TRUE(s.text.detail);
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a starts-with check. An empty prefix matches any text, so the row without a note
    // relies on the size check that follows.
    EXPECT_EQ(s.text.detail->rfind(row.detail_starts, 0), 0u) << *s.text.detail;
    if (row.more) {
        EXPECT_GT(s.text.detail->size(), std::string(row.detail_starts).size());  // and why
    } else {
        EXPECT_EQ(*s.text.detail, row.detail_starts);
    }
    EXPECT_EQ(s.text.bar, 0);
    // The value is optional, so this fails for an absent one as well as for false.
    EXPECT_EQ(s.text.diagnose, true);
    // A refused start reaches the caller through its return value alone: the face logs neither a
    // busy state nor an event.
    EXPECT_TRUE(face.log.empty());
}

INSTANTIATE_TEST_SUITE_P(Causes, ScanNotStarted,
                         ::testing::Values(no_scan_row{"no_interface", false, "", "", true},
                                           no_scan_row{"after_a_set_ip", false, "Set IP on 10.0.0.7 confirmed: DHCP",
                                                       "Set IP on 10.0.0.7 confirmed: DHCP; ", true},
                                           no_scan_row{"closing", true, "Set IP on 10.0.0.7 confirmed: DHCP",
                                                       "Set IP on 10.0.0.7 confirmed: DHCP; The program is closing.",
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A scan that runs leaves the status until its first thread reports; the
// note (the set-IP's outcome) stays under it through the scan, also after a
// failure.
TEST(ScanStarted, KeepsTheStatusAndTheNote) {
    // The scan is remembered as its site's: not in the user's folder.
    const std::string data = ::testing::TempDir() + "window_flows_data";
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has changed the variable. The pointer itself is kept just to tell whether the
    // variable was set.
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::string before = was != nullptr ? was : "";
    ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    fake_face face;
    locator loc(face, table({"127.0.0.2"}));
    scan_flow scan(loc);
    const scan_flow_start s = scan.Start(1, "Set IP on 10.0.0.7 confirmed: DHCP");
    ASSERT_TRUE(s.started);
    // "=" shows that the start leaves the status alone, while the note goes into the detail, the
    // bar is emptied and the diagnose offer is withdrawn.
    EXPECT_EQ(line("start", s.text), "start | = | Set IP on 10.0.0.7 confirmed: DHCP | 0 | no diagnose");
    // The threads report through the face, so its posted calls must be run while waiting for the
    // count to fall to zero.
    ASSERT_TRUE(face.run_until([&] { return loc.m_nScanThreads == 0; }));
    const flow_text done = scan.Done(false);
    // Whether a real scan fails depends on the machine running the test, so the note is checked
    // under a failure and not demanded otherwise.
    if (loc.m_bScanFailed) {
        ASSERT_TRUE(done.detail);
        EXPECT_EQ(done.detail->rfind("Set IP on 10.0.0.7 confirmed: DHCP", 0), 0u);
    }
    // The locator is shut down while the variable still points at the temporary folder, so that
    // anything it writes on the way out does not land in the user's own.
    loc.Shutdown();
    // An unset variable and an empty one are different states, so the variable is removed again if
    // it was not there before.
    if (was != nullptr)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// ---- Reboot ----

struct reboot_row {
    const char* name;
    // The request names its target by address when by_ip is set, and otherwise by MAC; the status
    // repeats whichever was used.
    reboot_request request;
    const char* status;
    bool why;  // the detail says why it was not sent
};

class RebootFlow : public ::testing::TestWithParam<reboot_row> {};

TEST_P(RebootFlow, SaysToWhomAndHowItWent) {
    const reboot_row& row = GetParam();
    const flow_text t = reboot_flow(row.request);
    EXPECT_EQ(t.status, row.status);
    EXPECT_FALSE(t.keep_status);
    ASSERT_TRUE(t.detail);
    // The detail is present in both cases: empty after a packet that was sent, which clears an
    // older text, and filled with the cause after one that was not.
    EXPECT_EQ(!t.detail->empty(), row.why) << *t.detail;
    EXPECT_EQ(t.bar, -1);  // the bar and the buttons stay as they are
    EXPECT_FALSE(t.diagnose);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RebootFlow,
    ::testing::Values(
        reboot_row{"by_ip", {.by_ip = true, .ip = 0x7F000001}, "Reboot packet sent to: 127.0.0.1", false},
        reboot_row{"by_ip_unreachable", {.by_ip = true, .ip = 0x0A090909},
                   "Error sending reboot packet to: 10.9.9.9", true},
        reboot_row{"by_ip_none", {.by_ip = true, .ip = 0}, "Error sending reboot packet to: 0.0.0.0", true},
        // Only loopback here: no network to broadcast on.
        reboot_row{"by_mac_nowhere_to_broadcast", {.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
                   "Error sending reboot packet to: 00:1A:2B:3C:4D:5E", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Upload ----

struct size_row {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

class DataSize : public ::testing::TestWithParam<size_row> {};

TEST_P(DataSize, InPowersOf1024) { EXPECT_EQ(data_size_text(GetParam().bytes), GetParam().text); }

// The unit is picked from the byte count before rounding: 1048575 is one byte short of a MiB, so
// it stays in KiB, and 1023.999 rounds to "1024.00 KiB". Below 1024 the count is written whole,
// without decimals.
INSTANTIATE_TEST_SUITE_P(Sizes, DataSize,
                         ::testing::Values(size_row{"nothing", 0, "0 bytes"}, size_row{"bytes", 1023, "1023 bytes"},
                                           size_row{"one_kib", 1024, "1.00 KiB"},
                                           size_row{"just_under_a_mib", 1048575, "1024.00 KiB"},
                                           size_row{"mib", 1572864, "1.50 MiB"},
                                           size_row{"gib", 3221225472ull, "3.00 GiB"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct upload_row {
    const char* name;
    const char* notice;  // the reboot's before the transfer
    // True makes the test call Started and set the uploading flag; the amounts and the busy and
    // idle entries then appear in the log.
    bool was_running;    // started here
    worker_event end;
    lines want;
};

class UploadFlow : public WindowFlowTest, public ::testing::WithParamInterface<upload_row> {};

// From the confirmed dialog to the transfer's end: the bar follows every
// report, the detail tells how far and, at the end, how it went.
TEST_P(UploadFlow, FollowsTheTransfer) {
    const upload_row& row = GetParam();
    // The confirmation comes before any event, and the flow keeps its notice to put ahead of later
    // details.
    face.log.push_back(line("confirmed", upload.Confirmed(row.notice)));
    // No transfer runs, so the flag that a started upload would set is set by hand. Without it the
    // progress lines carry no amounts.
    if (row.was_running) {
        upload.Started("fw.bin", 4096);
        loc.m_bUploading = true;
    }
    face.describe = [&](const worker_event& e) -> std::string {
        const std::string name = event_name(e);
        if (std::holds_alternative<ev::upload_started>(e)) return line(name, upload_flow::Uploading());
        // The amounts are fixed, so both reports read the same: 2048 of 4096 bytes in 2.0 seconds
        // is 1.00 KiB/s. What differs between them is the bar.
        if (const auto* p = std::get_if<ev::upload_progress>(&e))
            return line(name, upload.Progress(p->percent, loc.m_bUploading, 2048, 2.0));
        // Whatever is left must be the end of the upload; std::get throws for any other event, so
        // a stray one does not pass unnoticed.
        const auto& d = std::get<ev::upload_done>(e);
        tftp_xfer_result r;
        r.outcome = d.outcome;
        // The end looks at m_bUploadWasRunning, where progress looks at m_bUploading. The last
        // argument gives the reason a file cannot be read, and it answers "gone" for fw.bin alone,
        // which shows that the flow passes on the name it got from Started.
        return line(name, upload.Done(d.outcome, r, loc.m_bUploadWasRunning, 4096, 1.5,
                                      [](const std::string& f) { return f == "fw.bin" ? "gone" : ""; }));
    };
    // The second report is lower than the first on purpose: the bar has to go back from 50 to 20.
    handle({ev::upload_started{}, ev::upload_progress{50}, ev::upload_progress{20}, row.end});
    EXPECT_EQ(face.log, row.want);
}

// The log that uploads started here have in common, up to their end. The empty notice clears the
// detail at the confirmation.
const lines kRunning{"confirmed | = |  | 0", "WM_UPLOAD_START | Uploading firmware ... | - | -1", "busy",
                     "WM_UPLOAD_PROGRESS | = | 2.00 KiB of 4.00 KiB, 1.00 KiB/s | 50",
                     "WM_UPLOAD_PROGRESS | = | 2.00 KiB of 4.00 KiB, 1.00 KiB/s | 20"};

// Works on a copy, so the shared beginning stays as it is for the next row.
lines running_then(std::initializer_list<std::string> end) {
    lines out = kRunning;
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

// Success puts the bar at 100, and the failures put it at 0. A file error names the file and its
// cause, while a timeout or a cancellation uses the general text for that outcome.
INSTANTIATE_TEST_SUITE_P(
    Ends, UploadFlow,
    ::testing::Values(
        upload_row{"finished", "", true, ev::upload_done{upload_outcome::ok},
                   running_then({"WM_UPLOAD_DONE | Firmware upload finished OK. | 4.00 KiB sent in 1.5 s | 100",
                                 "idle"})},
        upload_row{"timed_out", "", true, ev::upload_done{upload_outcome::timeout},
                   running_then({"WM_UPLOAD_DONE | Firmware upload error. | " +
                                     upload_outcome_text(upload_outcome::timeout) + " | 0",
                                 "idle"})},
        upload_row{"file_unreadable", "", true, ev::upload_done{upload_outcome::file_error},
                   running_then({"WM_UPLOAD_DONE | Firmware upload error. | Cannot read fw.bin: gone | 0", "idle"})},
        upload_row{"cancelled", "", true, ev::upload_done{upload_outcome::cancelled},
                   running_then({"WM_UPLOAD_DONE | Firmware upload error. | " +
                                     upload_outcome_text(upload_outcome::cancelled) + " | 0",
                                 "idle"})},
        // Not started here: no amounts, and a success says nothing more.
        upload_row{"not_this_windows",
                   "",
                   false,
                   ev::upload_done{upload_outcome::ok},
                   {"confirmed | = |  | 0", "WM_UPLOAD_START | Uploading firmware ... | - | -1",
                    "WM_UPLOAD_PROGRESS | = | - | 50", "WM_UPLOAD_PROGRESS | = | - | 20",
                    "WM_UPLOAD_DONE | Firmware upload finished OK. | - | 100"}},
        // A reboot that did not go out stays ahead of every detail.
        upload_row{"after_a_reboot_not_sent",
                   "Reboot packet not sent: no route",
                   false,
                   ev::upload_done{upload_outcome::ok},
                   {"confirmed | = | Reboot packet not sent: no route | 0",
                    "WM_UPLOAD_START | Uploading firmware ... | - | -1", "WM_UPLOAD_PROGRESS | = | - | 50",
                    "WM_UPLOAD_PROGRESS | = | - | 20",
                    "WM_UPLOAD_DONE | Firmware upload finished OK. | Reboot packet not sent: no route | 100"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct progress_detail_row {
    const char* name;
    const char* notice;
    std::uint64_t sent;
    double seconds;
    const char* detail;
};

class UploadProgress : public ::testing::TestWithParam<progress_detail_row> {};

// The speed is said once a fifth of a second has gone.
TEST_P(UploadProgress, SaysHowFarAndHowFast) {
    const progress_detail_row& row = GetParam();
    upload_flow f;
    // Confirmed comes before Started, as in a window, so that the notice is in place when the
    // first progress text is made.
    f.Confirmed(row.notice);
    f.Started("fw.bin", 1000);
    EXPECT_EQ(f.Progress(10, true, row.sent, row.seconds).detail, row.detail);
}

// At exactly 0.2 seconds there is still no speed, so the limit itself is excluded. At 0.5 seconds,
// 500 bytes make 1000 bytes/s, which stays in bytes because it is below 1024.
INSTANTIATE_TEST_SUITE_P(
    Moments, UploadProgress,
    ::testing::Values(progress_detail_row{"at_once", "", 100, 0.2, "100 bytes of 1000 bytes"},
                      progress_detail_row{"later", "", 500, 0.5, "500 bytes of 1000 bytes, 1000 bytes/s"},
                      progress_detail_row{"after_the_notice", "Reboot packet not sent: no route", 100, 0.0,
                                          "Reboot packet not sent: no route; 100 bytes of 1000 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

struct upload_bar_row {
    const char* name;
    int percent, bar;
};

class UploadBar : public ::testing::TestWithParam<upload_bar_row> {};

// Unlike a scan's, the bar follows every report, lower ones too.
TEST_P(UploadBar, FollowsEveryReport) {
    // Neither Confirmed nor Started is called, and the upload is given as not running, so this bar
    // depends on the percentage alone.
    upload_flow f;
    const flow_text t = f.Progress(GetParam().percent, false, 0, 0.0);
    EXPECT_EQ(t.bar, GetParam().bar);
    EXPECT_TRUE(t.keep_status);
}

// The lower end is held at 0, so -5 gives 0, but the upper end is not held: 120 stays 120.
INSTANTIATE_TEST_SUITE_P(Reports, UploadBar,
                         ::testing::Values(upload_bar_row{"lower", 20, 20}, upload_bar_row{"past_the_end", 120, 120},
                                           upload_bar_row{"below_zero", -5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UploadCancel, IsSaidAfterTheNoticeAndLocksCancel) {
    upload_flow f;
    f.Confirmed("Reboot packet not sent: no route");
    f.Started("fw.bin", 10);
    EXPECT_FALSE(f.CancelPending());
    // Asking to cancel sets a pending state and does not end the upload; Ended further down clears
    // both the pending and the running state.
    f.CancelAsked();
    EXPECT_TRUE(f.CancelPending());
    // The -1 leaves the bar where the transfer had brought it, and the notice still comes ahead of
    // the new text.
    EXPECT_EQ(line("cancel", f.Cancelling()), "cancel | = | Reboot packet not sent: no route; Cancelling the upload ... | -1");
    f.Ended();
    EXPECT_FALSE(f.Running());
    EXPECT_FALSE(f.CancelPending());
}

// ---- What a state leaves enabled ----

std::string enabled_line(const enabled_set& e) {
    std::string out;
    // The order of this array is the order of the words in the expected strings, so moving an
    // entry means changing the table too.
    const std::pair<const char*, bool> all[] = {
        {"scan", e.scan},     {"reboot", e.reboot},       {"setip", e.setip},
        {"upload", e.upload}, {"quit", e.quit},           {"upload_shown", e.upload_shown},
        {"cancel", e.cancel_upload}, {"row_ops", e.row_operations}, {"copy", e.copy},
        {"forget", e.forget_site},   {"diagnose", e.diagnose}};
    // Names that are off are left out altogether, so a state with nothing enabled gives an empty
    // string, as cancel_asked does.
    for (const auto& [name, on] : all)
        if (on) out += std::string(out.empty() ? "" : " ") + name;
    return out;
}

struct enabled_row {
    const char* name;
    window_state state;
    const char* enabled;
};

class Enabled : public ::testing::TestWithParam<enabled_row> {};

TEST_P(Enabled, FollowsTheState) { EXPECT_EQ(enabled_line(enabled_in(GetParam().state)), GetParam().enabled); }

// Copy needs a row and forget needs a remembered site, but a scan turns forget off even with one.
// An upload hides the upload button and enables cancel until cancelling has been asked. A lock
// with nothing running still leaves diagnose on.
INSTANTIATE_TEST_SUITE_P(
    States, Enabled,
    ::testing::Values(
        enabled_row{"idle", {}, "scan reboot setip upload quit upload_shown row_ops diagnose"},
        enabled_row{"idle_with_a_row_and_a_site",
                    {.row = true, .site_remembered = true},
                    "scan reboot setip upload quit upload_shown row_ops copy forget diagnose"},
        // All five change together; copying a row stays possible.
        enabled_row{"scanning", {.locked = true, .running = true, .row = true, .site_remembered = true},
                    "upload_shown copy"},
        enabled_row{"uploading", {.locked = true, .running = true, .uploading = true}, "cancel"},
        enabled_row{"cancel_asked", {.locked = true, .running = true, .uploading = true, .cancel_asked = true}, ""},
        enabled_row{"locked_by_hand", {.locked = true}, "upload_shown diagnose"}),
    [](const auto& info) { return std::string(info.param.name); });

struct label_row {
    const char* name;
    std::size_t selected;
    // Menu texts carry an "&" for the shortcut key and end in dots even for a single device.
    bool menu;
    operation_labels labels;
};

class Labels : public ::testing::TestWithParam<label_row> {};

TEST_P(Labels, NameTheNumberOfDevices) {
    const label_row& row = GetParam();
    const operation_labels l = operation_labels_for(row.selected, row.menu);
    EXPECT_EQ(l.reboot, row.labels.reboot);
    EXPECT_EQ(l.setip, row.labels.setip);
    EXPECT_EQ(l.upload, row.labels.upload);
}

// None and one share the singular wording, and the number appears from two devices on. Set IP is
// the exception: it changes to "Apply IP plan..." and gives no number.
INSTANTIATE_TEST_SUITE_P(
    Selections, Labels,
    ::testing::Values(label_row{"none", 0, false, {"Reboot", "Set IP addresses", "Upload firmware"}},
                      label_row{"one", 1, false, {"Reboot", "Set IP addresses", "Upload firmware"}},
                      label_row{"three", 3, false,
                                {"Reboot 3 devices...", "Apply IP plan...", "Upload firmware to 3 devices..."}},
                      label_row{"one_in_the_menu", 1, true,
                                {"&Reboot...", "&Set IP addresses...", "&Upload firmware..."}},
                      label_row{"two_in_the_menu", 2, true,
                                {"&Reboot 2 devices...", "&Apply IP plan...", "&Upload firmware to 2 devices..."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace window_flows_test
