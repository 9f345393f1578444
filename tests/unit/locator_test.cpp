// The locator under the windows, without a toolkit: a face that runs the
// posted calls and the timers by hand, and events queued as the workers queue
// them. What the face is told, and in which order, is a list of lines.
#include "app/locator.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_face.h"
#include "net/status_text.h"
#include "support/test_support.h"

namespace locator_test {

namespace {

using namespace std::chrono_literals;
using namespace fake;

int registry_size(const locator& loc) { return static_cast<int>(loc.Devices().size()); }

const ev::scan_done kDone{ipv4::from_octets(10, 0, 0, 1), false};
const ev::scan_done kFailed{ipv4::from_octets(10, 0, 1, 1), true};

class LocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The end of a scan as a window sees it: once its last thread ended.
        face.describe = [this](const worker_event& e) {
            if (const auto* v = std::get_if<ev::setip_done>(&e)) return setip_done_line(*v);
            const auto* done = std::get_if<ev::scan_done>(&e);
            if (done == nullptr || loc.m_nScanThreads > 0) return std::string(event_name(e));
            return std::string(loc.m_bScanFailed ? "scanFinished failed" : "scanFinished ok");
        };
    }

    // The set-IP's end with what the window shows of it then.
    std::string setip_done_line(const ev::setip_done& v) const {
        const flow_text t = loc.SetIPDoneText(v.outcome);
        return std::string("WM_SETIP_DONE | ") + t.status + " | " + t.detail.value_or("-") + " | " +
               std::to_string(t.bar);
    }

    void queue(const worker_event& e) { ASSERT_TRUE(loc.EventQueue()->push(e)); }
    void handle(std::initializer_list<worker_event> events) {
        for (const worker_event& e : events) queue(e);
        face.run_posted();
    }

    fake_face face;  // outlives the locator, as a window does
    locator loc{face, table({"127.0.0.1"})};
};

// ---- the busy rule ----

enum class op { scan, setip, upload };

void mark_running(locator& l, op o) {
    if (o == op::scan) ++l.m_nScanThreads;
    if (o == op::setip) l.m_bSetIPWaiting = true;
    if (o == op::upload) l.m_bUploading = true;
}

worker_event end_of(op o) {
    if (o == op::scan) return kDone;
    if (o == op::setip) return ev::setip_done{setip_outcome::timeout};
    return ev::upload_done{upload_outcome::timeout};
}

struct overlap_row {
    const char* name;
    op first, second;
};

class LocatorBusy : public LocatorTest, public ::testing::WithParamInterface<overlap_row> {};

// Busy from the first event of the first operation until the last of both
// has ended, whichever order they end in; said once each way.
TEST_P(LocatorBusy, StaysBusyUntilEveryOperationHasEnded) {
    const overlap_row& row = GetParam();
    mark_running(loc, row.first);
    mark_running(loc, row.second);
    handle({ev::scan_progress{10}});
    EXPECT_EQ(face.log, (lines{"WM_SCAN_PROGRESS", "busy"}));
    const auto said = [this](const char* what) { return std::count(face.log.begin(), face.log.end(), what); };
    handle({end_of(row.first)});
    EXPECT_TRUE(loc.OperationRunning());
    EXPECT_EQ(said("idle"), 0);
    handle({end_of(row.second)});
    EXPECT_FALSE(loc.OperationRunning());
    EXPECT_EQ(said("idle"), 1);
    EXPECT_EQ(said("busy"), 1);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, LocatorBusy,
                         ::testing::Values(overlap_row{"scan_outlived_by_setip", op::scan, op::setip},
                                           overlap_row{"scan_outlived_by_upload", op::scan, op::upload},
                                           overlap_row{"setip_outlived_by_scan", op::setip, op::scan},
                                           overlap_row{"upload_outlived_by_setip", op::upload, op::setip},
                                           overlap_row{"two_scan_threads", op::scan, op::scan}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocatorTest, UploadDoneSaysWhetherTheUploadRanHere) {
    loc.m_bUploading = true;
    handle({ev::upload_done{upload_outcome::cancelled}});
    EXPECT_TRUE(loc.m_bUploadWasRunning);
    handle({ev::upload_done{upload_outcome::timeout}});  // one this locator did not start
    EXPECT_FALSE(loc.m_bUploadWasRunning);
    EXPECT_FALSE(loc.RescanPending());  // only a set-IP rescans
}

// ---- the scan's end ----

struct scan_end_row {
    const char* name;
    std::vector<ev::scan_done> dones;  // in the order the threads end
    const char* outcome;
};

class LocatorScanEnd : public LocatorTest, public ::testing::WithParamInterface<scan_end_row> {};

// Only the last thread's end ends the scan, failed when any thread failed;
// the busy state follows, and the table's refresh comes after both.
TEST_P(LocatorScanEnd, OnlyTheLastThreadsDoneDecides) {
    const scan_end_row& row = GetParam();
    loc.m_nScanThreads = static_cast<int>(row.dones.size());
    queue(ev::scan_started{ipv4::from_octets(10, 0, 0, 1)});
    queue(ev::device_found{record(1)});
    for (const ev::scan_done& d : row.dones) queue(d);
    face.run_posted();
    lines want{"WM_SCAN_START", "busy", "WM_DEVICE_FOUND"};
    want.insert(want.end(), row.dones.size() - 1, "WM_SCAN_DONE");
    want.insert(want.end(), {row.outcome, "idle", "WM_REFRESH_DEVICES"});
    EXPECT_EQ(face.log, want);
    EXPECT_EQ(loc.m_nScanThreads, 0);
    EXPECT_EQ(registry_size(loc), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, LocatorScanEnd,
    ::testing::Values(scan_end_row{"one_thread", {kDone}, "scanFinished ok"},
                      scan_end_row{"first_of_two_failed", {kFailed, kDone}, "scanFinished failed"},
                      scan_end_row{"last_of_three_failed", {kDone, kDone, kFailed}, "scanFinished failed"},
                      scan_end_row{"none_failed", {kDone, kDone, kDone}, "scanFinished ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refresh is posted behind what the scan queued, also when that takes
// more than one batch.
TEST_F(LocatorTest, RefreshComesAfterEveryEventQueuedBeforeTheEnd) {
    loc.m_nScanThreads = 1;
    for (std::size_t i = 0; i < face_events::BATCH + 10; ++i) queue(ev::scan_progress{1});
    queue(kDone);
    queue(ev::scan_progress{2});  // queued behind the end, handled before the refresh
    face.run_posted();
    ASSERT_GE(face.log.size(), 3u);
    EXPECT_EQ(face.log.back(), "WM_REFRESH_DEVICES");
    EXPECT_EQ(face.log[face.log.size() - 2], "WM_SCAN_PROGRESS");
}

// ---- a scan that cannot start ----

struct no_start_row {
    const char* name;
    std::vector<const char*> addresses;
    bool stopped;
    const char* cause;  // how the user's reason begins
};

class LocatorNoStart : public ::testing::TestWithParam<no_start_row> {};

// The list the user was looking at stays, and nothing turns busy.
TEST_P(LocatorNoStart, KeepsTheRegistry) {
    const no_start_row& row = GetParam();
    fake_face face;
    locator loc(face, table(row.addresses));
    // A device heard before, as a scan hands it over.
    ASSERT_TRUE(loc.EventQueue()->push(ev::device_found{record(1)}));
    face.run_posted();
    ASSERT_EQ(registry_size(loc), 1);
    face.log.clear();
    if (row.stopped) loc.Stop();
    bool released = false;
    const scan_start_result r = loc.StartScan(2, [&] { released = true; });
    EXPECT_EQ(r.threads, 0);
    EXPECT_FALSE(r.started());
    EXPECT_TRUE(r.cause.starts_with(row.cause)) << r.cause;
    EXPECT_FALSE(released);
    EXPECT_EQ(registry_size(loc), 1);
    EXPECT_FALSE(loc.OperationRunning());
    EXPECT_TRUE(face.log.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LocatorNoStart,
    ::testing::Values(
        no_start_row{"only_loopback", {"127.0.0.1"}, false, "This computer has no IPv4 interface to scan."},
        // Addresses this machine does not have: the port binds on none.
        no_start_row{"port_free_nowhere", {"192.0.2.1", "198.51.100.7"}, false, "Can not create socket, code: "},
        no_start_row{"stopped", {"127.0.0.1"}, true, "The program is closing."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the rescan after a set-IP ----

struct setip_end_row {
    const char* name;
    setip_outcome outcome;
    bool rescan;
};

class LocatorSetIPEnd : public LocatorTest, public ::testing::WithParamInterface<setip_end_row> {};

TEST_P(LocatorSetIPEnd, OnlyAConfirmationSchedulesTheRescanOnceAfterTwoSeconds) {
    const setip_end_row& row = GetParam();
    loc.m_bSetIPWaiting = true;
    handle({ev::setip_started{}, ev::setip_progress{50}, ev::setip_done{row.outcome}});
    ASSERT_EQ(face.log.size(), 5u);
    EXPECT_EQ(face.log[3].rfind("WM_SETIP_DONE", 0), 0u);
    face.log[3] = "WM_SETIP_DONE";
    EXPECT_EQ(face.log, (lines{"WM_SETIP_START", "busy", "WM_SETIP_PROGRESS", "WM_SETIP_DONE", "idle"}));
    EXPECT_FALSE(loc.m_bSetIPWaiting);
    EXPECT_EQ(loc.RescanPending(), row.rescan);
    EXPECT_EQ(face.pending().size(), row.rescan ? 1u : 0u);
    if (row.rescan) {
        EXPECT_EQ(face.pending().begin()->second, 2000);
    }
    face.log.clear();
    face.fire_timers();
    face.fire_timers();  // nothing is left to fire again
    EXPECT_EQ(face.log, row.rescan ? lines{"rescanDue"} : lines{});
    EXPECT_FALSE(loc.RescanPending());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, LocatorSetIPEnd,
                         ::testing::Values(setip_end_row{"confirmed", setip_outcome::ok, true},
                                           setip_end_row{"timed_out", setip_outcome::timeout, false},
                                           setip_end_row{"receive_error", setip_outcome::recv_error, false},
                                           setip_end_row{"cancelled", setip_outcome::cancelled, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct rescan_row {
    const char* name;
    std::function<void(locator&)> meanwhile;  // between the confirmation and the rescan's time
    bool timer_left;                          // the face still holds the timer
};

class LocatorRescan : public LocatorTest, public ::testing::WithParamInterface<rescan_row> {};

// What happens between the confirmation and its time keeps the rescan from
// coming: a cancel or a stop drops the timer; an operation that runs when it
// fires drops the rescan.
TEST_P(LocatorRescan, DoesNotComeWhen) {
    const rescan_row& row = GetParam();
    loc.m_bSetIPWaiting = true;
    handle({ev::setip_done{setip_outcome::ok}});
    ASSERT_TRUE(loc.RescanPending());
    row.meanwhile(loc);
    EXPECT_EQ(face.pending().size(), row.timer_left ? 1u : 0u);
    face.log.clear();
    face.fire_timers();
    EXPECT_EQ(face.log, lines{});
    EXPECT_FALSE(loc.RescanPending());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocatorRescan,
    ::testing::Values(rescan_row{"cancelled", [](locator& l) { l.CancelRescan(); }, false},
                      rescan_row{"stopped", [](locator& l) { l.Stop(); }, false},
                      rescan_row{"a_scan_runs", [](locator& l) { l.m_nScanThreads = 1; }, true},
                      rescan_row{"a_setip_waits", [](locator& l) { l.m_bSetIPWaiting = true; }, true},
                      rescan_row{"an_upload_runs", [](locator& l) { l.m_bUploading = true; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A second confirmation before the first one's time moves the rescan: one
// timer, one rescan.
TEST_F(LocatorTest, ASecondConfirmationMovesTheRescan) {
    handle({ev::setip_done{setip_outcome::ok}, ev::setip_done{setip_outcome::ok}});
    EXPECT_EQ(face.pending().size(), 1u);
    face.log.clear();
    face.fire_timers();
    EXPECT_EQ(face.log, lines{"rescanDue"});
}

// ---- stop ----

TEST_F(LocatorTest, StopReleasesAWorkerWaitingForRoomAndHandlesNothingMore) {
    loc.m_bSetIPWaiting = true;
    event_queue& q = *loc.EventQueue();
    while (q.size() < q.capacity()) queue(ev::setip_progress{1});
    // A worker whose next event finds the queue full waits for room.
    auto pushed = std::async(std::launch::async, [&q] { return q.push(ev::setip_done{setip_outcome::ok}); });
    loc.Stop();
    ASSERT_EQ(pushed.wait_for(10s), std::future_status::ready) << "the worker still waits";
    EXPECT_FALSE(pushed.get());
    face.run_posted();
    EXPECT_EQ(face.log, lines{});
    EXPECT_TRUE(loc.m_bSetIPWaiting);  // its end was never handled
    EXPECT_FALSE(loc.RescanPending());
    EXPECT_FALSE(loc.StartUpload(0x7F000001, 69, "/dev/null", {}).ok);
    EXPECT_FALSE(loc.SendSetIP({.by_ip = true, .ip = 0x7F000001}).sent);
}

// ---- the upload on loopback, against a server that never answers ----

class udp_sink {
public:
    udp_sink() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~udp_sink() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(LocatorTest, CancelledUploadEndsTheBusyState) {
    udp_sink server;
    ASSERT_NE(server.port(), 0);
    const std::string file = ::testing::TempDir() + "locator_firmware.bin";
    std::ofstream(file) << std::string(4096, 'x');
    EXPECT_FALSE(loc.CancelUpload());  // nothing runs yet
    ASSERT_TRUE(loc.StartUpload(0x7F000001, server.port(), file, {}).ok);
    EXPECT_TRUE(loc.m_bUploading);
    EXPECT_EQ(face.log, lines{"busy"});
    ASSERT_TRUE(face.run_until([&] {
        return std::find(face.log.begin(), face.log.end(), "WM_UPLOAD_START") != face.log.end();
    }));
    EXPECT_TRUE(loc.CancelUpload());
    ASSERT_TRUE(face.run_until([&] { return !loc.m_bUploading; }));
    EXPECT_TRUE(loc.m_bUploadWasRunning);
    EXPECT_EQ(loc.UploadResult().outcome, upload_outcome::cancelled);
    EXPECT_EQ(face.log.back(), "idle");
    EXPECT_EQ(face.log[face.log.size() - 2], "WM_UPLOAD_DONE");
    std::remove(file.c_str());
}

}  // namespace

namespace {

// ---- the set-IP's texts ----

struct setip_text_row {
    const char* name;
    setip_outcome outcome;
    const char* line;  // the end as the window shows it
};

class LocatorSetIPText : public LocatorTest, public ::testing::WithParamInterface<setip_text_row> {};

TEST_P(LocatorSetIPText, TheEndSaysHowItWent) {
    const setip_text_row& row = GetParam();
    loc.m_bSetIPWaiting = true;
    const flow_text start = locator::SetIPStartText();
    EXPECT_EQ(start.status, STATUS_SETIP_WAITING);
    EXPECT_FALSE(start.detail);  // the line under it stays
    EXPECT_EQ(start.bar, -1);
    handle({ev::setip_done{row.outcome}});
    EXPECT_EQ(face.log.front(), row.line);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LocatorSetIPText,
    ::testing::Values(
        // Nothing was sent from here: there are no settings to name.
        setip_text_row{"confirmed", setip_outcome::ok,
                       "WM_SETIP_DONE | Set IP address command sent OK. Waiting 2 seconds ... |  | 100"},
        setip_text_row{"timed_out", setip_outcome::timeout,
                       "WM_SETIP_DONE | Error sending Set IP address command. | "
                       "No answer from the device within 10 seconds. | 0"},
        setip_text_row{"cancelled", setip_outcome::cancelled,
                       "WM_SETIP_DONE | Error sending Set IP address command. | "
                       "The wait for the answer was cancelled. | 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocatorTest, ASetIPNotSentSaysToWhom) {
    // By MAC, it goes out of every interface that can broadcast: here, none.
    const setip_send_result r = loc.SendSetIP({.mac = {0x02, 0, 0, 0, 0x05, 0x01}, .new_ip = 0x0A4B014D});
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.target, "02:00:00:00:05:01");
    EXPECT_EQ(r.status, "Error sending set IP address packet to 02:00:00:00:05:01");
    EXPECT_EQ(loc.SetIPOutcome(), "");
    EXPECT_FALSE(loc.OperationRunning());
    EXPECT_EQ(face.log, lines{});
}

struct setip_sent_row {
    const char* name;
    bool dhcp;
    const char* outcome;  // what a confirmation will say
};

class LocatorSetIPSent : public LocatorTest, public ::testing::WithParamInterface<setip_sent_row> {};

// Sent by address on loopback, where no device answers: the settings are
// named from the send on. Shutting down ends the wait.
TEST_P(LocatorSetIPSent, NamesTheSettingsFromTheSendOn) {
    const setip_sent_row& row = GetParam();
    const setip_send_result r = loc.SendSetIP({.by_ip = true, .ip = 0x7F000001, .new_ip = 0x0A4B014D,
                                               .subnet = 0xFFFFFF00, .gateway = 0x0A4B0101, .use_dhcp = row.dhcp});
    ASSERT_TRUE(r.sent);
    EXPECT_EQ(r.target, "127.0.0.1");
    EXPECT_EQ(r.status, "");
    EXPECT_EQ(loc.SetIPOutcome(), row.outcome);
    EXPECT_TRUE(loc.m_bSetIPWaiting);
    EXPECT_EQ(face.log, lines{"busy"});
    loc.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LocatorSetIPSent,
    ::testing::Values(setip_sent_row{"static", false,
                                     "Set IP on 127.0.0.1 confirmed: 10.75.1.77 mask 255.255.255.0 gateway 10.75.1.1"},
                      setip_sent_row{"dhcp", true, "Set IP on 127.0.0.1 confirmed: DHCP"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the reboot before an upload ----

struct reboot_row {
    const char* name;
    std::uint32_t ip;  // host order
    const char* notice_starts;
};

class LocatorReboot : public LocatorTest, public ::testing::WithParamInterface<reboot_row> {};

// The request, then the pause, whether it went out or not.
TEST_P(LocatorReboot, PausesAfterTheRequest) {
    const reboot_row& row = GetParam();
    const std::string notice = loc.RebootBeforeUpload(row.ip);
    EXPECT_EQ(notice.rfind(row.notice_starts, 0), 0u) << notice;
    if (*row.notice_starts != '\0') {
        EXPECT_GT(notice.size(), std::strlen(row.notice_starts));  // and why
    } else {
        EXPECT_EQ(notice, "");
    }
    EXPECT_EQ(face.log, lines{"pause 300"});
    EXPECT_FALSE(loc.OperationRunning());
}

INSTANTIATE_TEST_SUITE_P(Targets, LocatorReboot,
                         ::testing::Values(reboot_row{"sent", 0x7F000001, ""},
                                           // No route in this namespace.
                                           reboot_row{"no_route", 0x0A090909, "Reboot packet not sent: "}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- an upload that does not start ----

struct upload_start_row {
    const char* name;
    std::uint32_t ip;  // host order
    const char* notice;
    const char* detail;
};

class LocatorUploadStart : public ::testing::TestWithParam<upload_start_row> {};

TEST_P(LocatorUploadStart, SaysWhereAndWhyAfterTheRebootsNotice) {
    const upload_start_row& row = GetParam();
    const flow_text t = locator::UploadStartFailedText(row.ip, row.notice);
    EXPECT_EQ(t.status, std::string("Error starting TFTP upload to ") + (row.ip == 0xFFFFFFFF ? "255.255.255.255"
                                                                                               : "10.75.1.77"));
    EXPECT_EQ(t.detail, row.detail);
    EXPECT_EQ(t.bar, -1);  // the window has emptied it already
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LocatorUploadStart,
    ::testing::Values(
        upload_start_row{"one_device", 0x0A4B014D, "", "The transfer could not be started."},
        upload_start_row{"broadcast", 0xFFFFFFFF, "", "255.255.255.255 is no single device's address."},
        upload_start_row{"after_a_reboot_not_sent", 0x0A4B014D, "Reboot packet not sent: no route",
                         "Reboot packet not sent: no route; The transfer could not be started."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace locator_test
