// The controller under the main window, without a window: the signals a
// scan in the lab gives, in their order, and the busy state, the set-IP and
// upload ends and the rescan driven by events queued as the workers queue
// them.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>

#include "gui_lab.h"
#include "gui_support.h"
#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "ui/PelodrixController.h"

using namespace gui_test;

namespace {

// What the controller reports as one line each, in the order it came: every
// event it handled, with its values as a listener sees them (the scan's end
// once its last thread ended, whether an upload ran here), and its busy state.
struct signal_log {
    // Both connections below append here, so the order of events relative to busy changes can be
    // compared as one sequence.
    QStringList lines;
    // The connections hold `this` and have no context object, so they last as long as the
    // controller does. The log must stay where it was built, and the controller must emit nothing
    // once the log is gone.
    explicit signal_log(PelodrixController& c) {
        auto add = [this](QString s) { lines << s; };
        // There is no catch-all lambda, so a new kind of event added to the variant fails to
        // compile here until it gets its own line.
        QObject::connect(&c, &PelodrixController::eventHandled, [add, &c](const worker_event& e) {
            std::visit(overloaded{
                           [add](const ev::scan_started& v) {
                               add(QStringLiteral("scanStarted ") + QString::fromStdString(ipv4_text(v.iface.net())));
                           },
                           [add](const ev::scan_progress& v) { add(QStringLiteral("scanProgress %1").arg(v.percent)); },
                           [add](const ev::device_found& v) {
                               add(QStringLiteral("deviceFound ") + QString::fromStdString(mac_format(v.record.mac)));
                           },
                           [add, &c](const ev::scan_done&) {
                               // The count is read while the signal is delivered, after the
                               // controller has lowered it. With two threads the first end sees 1
                               // and logs nothing; the second sees 0 and logs the one line.
                               if (c.m_nScanThreads == 0) add(QStringLiteral("scanFinished %1").arg(c.m_bScanFailed));
                           },
                           [add](const ev::refresh_devices&) { add(QStringLiteral("devicesRefreshed")); },
                           [add](const ev::setip_started&) { add(QStringLiteral("setIPStarted")); },
                           [add](const ev::setip_progress& v) { add(QStringLiteral("setIPProgress %1").arg(v.percent)); },
                           [add](const ev::setip_done& v) {
                               add(QStringLiteral("setIPDone %1").arg(static_cast<int>(v.outcome)));
                           },
                           [add](const ev::upload_started&) { add(QStringLiteral("uploadStarted")); },
                           [add](const ev::upload_progress& v) {
                               add(QStringLiteral("uploadProgress %1").arg(v.percent));
                           },
                           [add, &c](const ev::upload_done& v) {
                               // The first number comes from the event, the second from the
                               // controller: "uploadDone 0 1" is outcome 0 for an upload that was
                               // running here.
                               add(QStringLiteral("uploadDone %1 %2")
                                       .arg(static_cast<int>(v.outcome))
                                       .arg(c.m_bUploadWasRunning));
                           },
                       },
                       e);
        });
        QObject::connect(&c, &PelodrixController::busyChanged,
                         [add](bool b) { add(QStringLiteral("busyChanged %1").arg(b)); });
    }
    // Lines that start with `prefix`, in their order.
    QStringList starting(const QString& prefix) const {
        // Repeats are kept, and no match gives an empty list, so comparing the result also checks
        // how often a line came.
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix)) out << l;
        return out;
    }
};

// Runs the event loop until the queue is empty, for at most 10 seconds. An empty queue does not
// prove that the refresh after a scan has come, so the scan tests wait for that line separately.
bool drained(PelodrixController& c) {
    return pump_until([&] { return c.EventQueue()->size() == 0; }, 10000);
}

}  // namespace

// Apart from the lab scan, the tests set the controller's state fields by hand and push the events
// a worker would push, so no thread or network is needed. Each test function and each data row
// gets its own controller.
class ControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PelodrixController> ctl;

    // A failed QVERIFY returns only from this helper: the test is marked as failed, but its caller
    // runs on.
    void post(const worker_event& e) { QVERIFY(ctl->EventQueue()->push(e)); }

private slots:
    void init() { ctl = std::make_unique<PelodrixController>(); }
    // Qt Test also calls this after a failed row, so no state or pending timer reaches the next
    // one.
    void cleanup() { ctl.reset(); }

    void scanInTheLabSignalsInOrder() {
        GUI_REQUIRE_LAB();
        lab::network net;
        // One subnet for each interface of the computer, with one simulated device in each. The
        // scan then needs two threads, and the MACs tell which subnet answered.
        const int s0 = net.add_subnet("10.72.1.1/24");
        const int s1 = net.add_subnet("10.72.2.1/24");
        net.spawn_sim(net.add_host(s0, {"10.72.1.10/24"}), {"--mac", "02:00:00:00:01:01"});
        net.spawn_sim(net.add_host(s1, {"10.72.2.10/24"}), {"--mac", "02:00:00:00:02:01"});
        lab::network::enter in(net.computer());
        // Made in the computer's namespace, so that its scanner's threads are too.
        ctl = std::make_unique<PelodrixController>();
        // Connected only after the controller was replaced; a log on the one made by init() would
        // hear nothing of this scan.
        signal_log log(*ctl);

        const scan_start_result started = ctl->StartScan(kListenTime);
        QCOMPARE(started.threads, 2);
        QVERIFY(started.cause.empty());
        QVERIFY(ctl->OperationRunning());
        // The busy state is set before StartScan returns. No event is in the log yet, because the
        // event loop has not run since.
        QCOMPARE(log.lines, QStringList{QStringLiteral("busyChanged 1")});

        QVERIFY(pump_until([&] { return log.lines.contains(QStringLiteral("devicesRefreshed")); },
                           (kListenTime + 10) * 1000));
        pump(200);  // nothing more may come
        // Two threads ended, yet there is one end line; its 0 means that no thread failed.
        QCOMPARE(log.starting(QStringLiteral("scanFinished")), QStringList{QStringLiteral("scanFinished 0")});
        QCOMPARE(log.starting(QStringLiteral("devicesRefreshed")), QStringList{QStringLiteral("devicesRefreshed")});
        QCOMPARE(ctl->m_nScanThreads, 0);
        QVERIFY(!ctl->OperationRunning());

        // Both interfaces start before the end; the end unlocks, then the
        // table's refresh comes last.
        // The interfaces' threads start in no set order.
        QStringList starts = log.starting(QStringLiteral("scanStarted"));
        starts.sort();
        QCOMPARE(starts, (QStringList{QStringLiteral("scanStarted 10.72.1.1"), QStringLiteral("scanStarted 10.72.2.1")}));
        const qsizetype end = log.lines.indexOf(QStringLiteral("scanFinished 0"));
        // A missing end line gives -1 and fails here, since the start lines were found above.
        QVERIFY(end > log.lines.lastIndexOf(QRegularExpression(QStringLiteral("^scanStarted"))));
        // This would also pass with no device found at all; the comparison of `found` below rules
        // that out.
        QVERIFY(end > log.lines.lastIndexOf(QRegularExpression(QStringLiteral("^deviceFound"))));
        // mid() runs to the end of the log, so this also checks that nothing follows the refresh.
        QCOMPARE(log.lines.mid(end),
                 (QStringList{QStringLiteral("scanFinished 0"), QStringLiteral("busyChanged 0"),
                              QStringLiteral("devicesRefreshed")}));
        // Every answer is passed on; a device may answer more than once.
        QStringList found = log.starting(QStringLiteral("deviceFound"));
        found.removeDuplicates();
        found.sort();
        QCOMPARE(found, (QStringList{QStringLiteral("deviceFound 02:00:00:00:01:01"),
                                     QStringLiteral("deviceFound 02:00:00:00:02:01")}));
        // The registry counts devices, not answers, so repeated answers still leave 2.
        QCOMPARE(registry_size(*ctl), 2);
        // Progress only climbs.
        int bar = -1;
        // Starting from -1 lets a first value of 0 pass, and an equal value may repeat. Of
        // "scanProgress 40", section 1 is "40".
        for (const QString& p : log.starting(QStringLiteral("scanProgress"))) {
            const int v = p.section(QLatin1Char(' '), 1).toInt();
            QVERIFY2(v >= bar, qPrintable(p));
            bar = v;
        }
    }

    void scanEndsWhenItsLastThreadEnds() {
        // Setting the field emits nothing, so "busyChanged 1" comes only after the first event is
        // handled, unlike in the lab scan, where StartScan gives it at once.
        ctl->m_nScanThreads = 2;
        signal_log log(*ctl);
        const device_info a = make_device("10.0.0.1", "10.0.0.7", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "A");
        post(ev::scan_started{ipv4::from_octets(10, 0, 0, 1)});
        post(ev::scan_progress{40});
        post(ev::device_found{a});
        post(ev::device_found{a});  // heard twice, kept once
        // The flag marks this thread as failed. The count goes from 2 to 1 here, so no end is
        // logged until the next event brings it to 0.
        post(ev::scan_done{ipv4::from_octets(10, 0, 0, 1), true});
        post(ev::scan_done{ipv4::from_octets(10, 0, 1, 1), false});
        QVERIFY(drained(*ctl));
        QVERIFY(pump_until([&] { return log.lines.contains(QStringLiteral("devicesRefreshed")); }, 5000));
        // The failure of the first thread fails the scan ended by the second.
        QCOMPARE(log.lines, (QStringList{QStringLiteral("scanStarted 10.0.0.1"), QStringLiteral("busyChanged 1"),
                                         QStringLiteral("scanProgress 40"),
                                         QStringLiteral("deviceFound 00:1A:2B:3C:4D:5E"),
                                         QStringLiteral("deviceFound 00:1A:2B:3C:4D:5E"),
                                         QStringLiteral("scanFinished 1"), QStringLiteral("busyChanged 0"),
                                         QStringLiteral("devicesRefreshed")}));
        QCOMPARE(registry_size(*ctl), 1);
    }

    void setIPDoneStartsTheRescanOnlyWhenConfirmed_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("rescan");
        QTest::newRow("confirmed") << static_cast<int>(setip_outcome::ok) << true;
        QTest::newRow("timed out") << static_cast<int>(setip_outcome::timeout) << false;
        QTest::newRow("receive error") << static_cast<int>(setip_outcome::recv_error) << false;
        QTest::newRow("cancelled") << static_cast<int>(setip_outcome::cancelled) << false;
    }
    void setIPDoneStartsTheRescanOnlyWhenConfirmed() {
        QFETCH(int, outcome);
        QFETCH(bool, rescan);
        ctl->m_bSetIPWaiting = true;  // as after a sent command
        signal_log log(*ctl);
        // The spy has to exist before the events are handled, or an early signal would be missed.
        QSignalSpy due(ctl.get(), &PelodrixController::rescanDue);
        post(ev::setip_started{});
        post(ev::setip_progress{50});
        post(ev::setip_done{static_cast<setip_outcome>(outcome)});
        QVERIFY(drained(*ctl));
        // The outcome is logged before the busy state falls, so a listener handling the end comes
        // before the one told that the controller is free.
        QCOMPARE(log.lines, (QStringList{QStringLiteral("setIPStarted"), QStringLiteral("busyChanged 1"),
                                         QStringLiteral("setIPProgress 50"), QStringLiteral("setIPDone %1").arg(outcome),
                                         QStringLiteral("busyChanged 0")}));
        QVERIFY(!ctl->m_bSetIPWaiting);
        // One rescan, and only one, when the outcome asks for it.
        if (rescan) QVERIFY(pump_until([&] { return due.count() == 1; }, 10000));
        // Longer than the rescan delay, so a rescan wrongly scheduled after a failed outcome, or a
        // second one after success, would show up in the count.
        pump(PelodrixController::RESCAN_DELAY_MS + 200);
        QCOMPARE(due.count(), rescan ? 1 : 0);
    }

    // The rescan's time comes while the user has started something from a
    // dialog opened meanwhile: nothing is started across it.
    void rescanDuringAnOperationIsDropped_data() {
        QTest::addColumn<QString>("running");
        QTest::newRow("a scan") << "scan";
        QTest::newRow("a set-IP wait") << "setip";
        QTest::newRow("an upload") << "upload";
    }
    void rescanDuringAnOperationIsDropped() {
        QFETCH(QString, running);
        QSignalSpy due(ctl.get(), &PelodrixController::rescanDue);
        // Exactly one of the three is set in each row, so each kind of operation has to block the
        // rescan by itself.
        if (running == "scan") ctl->m_nScanThreads = 1;
        if (running == "setip") ctl->m_bSetIPWaiting = true;
        if (running == "upload") ctl->m_bUploading = true;
        ctl->ScheduleRescan(10);
        // The pending state ending without a signal shows that the rescan was dropped, not put
        // off; the short pump after it would catch a late signal.
        QVERIFY(pump_until([&] { return !ctl->RescanPending(); }, 2000));
        pump(50);
        QCOMPARE(due.count(), 0);
        QVERIFY(ctl->OperationRunning());
    }

    // A rescan started while a set-IP waits: the scan's end leaves the
    // controller busy until the set-IP has ended too.
    void overlappingOperationsStayBusyUntilBothEnd_data() {
        QTest::addColumn<bool>("upload");
        QTest::newRow("a set-IP wait outlasts the scan") << false;
        QTest::newRow("an upload outlasts the scan") << true;
    }
    void overlappingOperationsStayBusyUntilBothEnd() {
        QFETCH(bool, upload);
        // Two operations are under way from the start: one scan thread, and either an upload or a
        // set-IP wait.
        ctl->m_nScanThreads = 1;
        (upload ? ctl->m_bUploading : ctl->m_bSetIPWaiting) = true;
        signal_log log(*ctl);
        post(ev::scan_started{ipv4::from_octets(10, 0, 0, 1)});
        post(ev::scan_done{ipv4::from_octets(10, 0, 0, 1), false});
        QVERIFY(drained(*ctl));
        QVERIFY(pump_until([&] { return log.lines.contains(QStringLiteral("devicesRefreshed")); }, 5000));
        QVERIFY(ctl->OperationRunning());
        // The scan has ended, but there is no "busyChanged 0" yet, and the one "busyChanged 1" is
        // not repeated for the second operation.
        QCOMPARE(log.starting(QStringLiteral("busyChanged")), QStringList{QStringLiteral("busyChanged 1")});
        if (upload)
            post(ev::upload_done{upload_outcome::ok});
        else
            post(ev::setip_done{setip_outcome::ok});
        QVERIFY(drained(*ctl));
        QVERIFY(!ctl->OperationRunning());
        QCOMPARE(log.lines.last(), QStringLiteral("busyChanged 0"));
        // The line before the last is the end of the outlasting operation, so it was this event,
        // not the scan's end, that freed the controller.
        QCOMPARE(log.lines.at(log.lines.size() - 2),
                 upload ? QStringLiteral("uploadDone 0 1") : QStringLiteral("setIPDone 0"));
        // A confirmed set-IP has scheduled a rescan, which must not come due after the test.
        ctl->CancelRescan();
    }

    void uploadDoneSaysWhetherItRanHere_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("outcome");
        QTest::newRow("started here, ok") << true << static_cast<int>(upload_outcome::ok);
        QTest::newRow("started here, cancelled") << true << static_cast<int>(upload_outcome::cancelled);
        QTest::newRow("only reported, timed out") << false << static_cast<int>(upload_outcome::timeout);
    }
    void uploadDoneSaysWhetherItRanHere() {
        QFETCH(bool, running);
        QFETCH(int, outcome);
        // Only this field differs between an upload started here and one merely reported; the
        // events posted are the same.
        ctl->m_bUploading = running;
        signal_log log(*ctl);
        post(ev::upload_started{});
        post(ev::upload_progress{30});
        post(ev::upload_done{static_cast<upload_outcome>(outcome)});
        QVERIFY(drained(*ctl));
        // The prefix leaves out the busy lines, so this test checks only the upload's own
        // sequence. `running` is formatted as 1 or 0, as in the log.
        QCOMPARE(log.starting(QStringLiteral("upload")),
                 (QStringList{QStringLiteral("uploadStarted"), QStringLiteral("uploadProgress 30"),
                              QStringLiteral("uploadDone %1 %2").arg(outcome).arg(running)}));
        QVERIFY(!ctl->m_bUploading);
        QVERIFY(!ctl->RescanPending());  // only a set-IP rescans
    }

    void afterStopNothingStartsOrIsHandled() {
        // A waiting set-IP and a pending rescan give Stop() something to end.
        ctl->m_bSetIPWaiting = true;
        ctl->ScheduleRescan();
        signal_log log(*ctl);
        ctl->Stop();
        QVERIFY(!ctl->RescanPending());
        // Pushed directly instead of through post(), because a stopped controller's queue need not
        // accept it; what counts is that nothing is handled.
        ctl->EventQueue()->push(ev::setip_done{setip_outcome::ok});
        pump(50);
        // Stop() itself must be silent too: the log was connected before it, and even a busy
        // change would be in the list.
        QVERIFY(log.lines.isEmpty());
        const scan_start_result r = ctl->StartScan(kListenTime);
        // A refused scan has to give a cause, so that the caller has something to show.
        QVERIFY(!r.started());
        QVERIFY(!r.cause.empty());
        QVERIFY(!ctl->StartUpload(0x0A000001, 69, QStringLiteral("/dev/null"), {}).ok);
        // A refused upload must not leave the controller marked as busy.
        QVERIFY(!ctl->m_bUploading);
    }
};

// Supplies main() and runs the private slots. The .moc include after it is needed because a class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ControllerTest)
#include "controller_test.moc"
