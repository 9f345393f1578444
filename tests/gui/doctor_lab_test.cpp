// "Diagnose..." in the window: where it is offered, that its dialog shows
// the report `pelodrix-cli doctor` prints for the same computer, and that it
// and the window's own operations never run at once (both bind the devices'
// port). Those that probe run inside lab namespaces.
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "gui_lab.h"
#include "gui_support.h"
#include "net/status_text.h"
#include "ui/DlgDoctor.h"

using namespace gui_test;

namespace {

const QString kBusy = QStringLiteral("Another operation is running; try again when it has ended.");

QAction* diagnose_entry(QMenu& menu) {
    for (QAction* a : menu.actions())
        if (a->text() == QStringLiteral("&Diagnose...")) return a;
    return nullptr;
}

QString status_cause(QWidget& w) { return child<QLabel>(&w, "statusCause")->text(); }

// Clicks Scan and waits for the scan's end.
bool scan_to_the_end(recording_dlg& dlg) {
    QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
    return pump_until(
        [&] {
            return std::any_of(dlg.log.begin(), dlg.log.end(),
                               [](const snapshot& s) { return s.message == "WM_REFRESH_DEVICES"; });
        },
        (kListenTime + 10) * 1000);
}

bool doctor_ends(CPelodrixDlg& dlg) {
    return pump_until([&] { return dlg.Doctor() != nullptr && !dlg.DoctorRunning(); }, 20000);
}

}  // namespace

class DoctorLabTest : public QObject {
    Q_OBJECT

private slots:
    void init() { gui_test::fresh_settings(); }

    void scanOffersDiagnoseWhenItFindsNothingOrFails_data() {
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("port_held");
        QTest::addColumn<bool>("offered");
        QTest::newRow("nothing heard") << false << false << true;
        QTest::newRow("a device heard") << true << false << false;
        // A program in the computer holds the devices' port: the scan cannot
        // start, and the list it had stays.
        QTest::newRow("port held") << true << true << true;
    }

    void scanOffersDiagnoseWhenItFindsNothingOrFails() {
        QFETCH(bool, device);
        QFETCH(bool, port_held);
        QFETCH(bool, offered);
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.91.1.1/24");
        if (device) net.spawn_sim(net.add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:00:10"});
        if (port_held) net.spawn_sim(net.computer(), {"--ip", "10.91.1.1"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QPushButton* diagnose = button_of(dlg, "btnDiagnose");
        QVERIFY(!diagnose->isVisible());
        // A scan that cannot start ends at once, with its reason.
        const auto scan = [&] {
            if (!port_held) return scan_to_the_end(dlg);
            QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
            return status_line_of(dlg)->text() == QString::fromLatin1(STATUS_SCAN_START_ERROR);
        };
        QVERIFY(scan());
        QCOMPARE(diagnose->isVisible(), offered);
        if (!offered) return;
        // The offer opens the doctor beside the window, and the next scan
        // takes it back.
        QTest::mouseClick(diagnose, Qt::LeftButton);
        QVERIFY(dlg.Doctor() != nullptr);
        QVERIFY(dlg.Doctor()->isVisible());
        QVERIFY(!dlg.Doctor()->isModal());
        QVERIFY(doctor_ends(dlg));
        const QString mark = port_held ? QStringLiteral("not scanned: port 17784 is held") : QStringLiteral("scanned");
        QVERIFY2(dlg.Doctor()->Report().contains(QStringLiteral("lan0  10.91.1.1/24  primary  up  ") + mark),
                 qPrintable(dlg.Doctor()->Report()));
        dlg.log.clear();
        QVERIFY(scan());
        QCOMPARE(diagnose->isVisible(), offered);  // the same computer, the same outcome
    }

    void dialogShowsWhatTheCommandLineToolReports() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.91.1.1/24");
        net.add_computer_address(s0, "10.91.1.9/24");
        // A device whose address lies in no subnet of the computer.
        const std::string host = net.add_host(s0, {"192.168.77.10/24"});
        QCOMPARE(net.run(host, {"ip", "route", "add", "default", "dev", "eth0"}).status, 0);
        net.spawn_sim(host, {"--mac", "02:00:00:00:00:10"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        // From the window's menu, which offers it whatever the last scan did.
        std::unique_ptr<QMenu> menu = dlg.WindowMenu();
        QAction* entry = diagnose_entry(*menu);
        QVERIFY(entry != nullptr);
        QVERIFY(entry->isEnabled());
        entry->trigger();
        QVERIFY(dlg.DoctorRunning());
        QVERIFY(doctor_ends(dlg));
        CDlgDoctor* doctor = dlg.Doctor();
        QCOMPARE(doctor->State(), QStringLiteral("Done."));
        const QString report = doctor->Report();
        for (const char* line : {"lan0  10.91.1.1/24  primary  up  scanned, 1 answer\n",
                                 "lan0  10.91.1.9/24  secondary  up  not scanned: secondary\n",
                                 "  02:00:00:00:00:10  192.168.77.10  lan0\n"
                                 "    answers only by broadcast: give it an address in 10.91.1.0/24 with Set IP\n"})
            QVERIFY2(report.contains(QString::fromLatin1(line)), qPrintable(line + QStringLiteral("\nin\n") + report));
        // What is wrong first, then the same report, word for word, as the
        // command-line tool's.
        QVERIFY2(report.startsWith(QStringLiteral("Findings:\n  02:00:00:00:00:10  192.168.77.10: answers only by "
                                                  "broadcast: give it an address in 10.91.1.0/24 with Set IP\n\n")),
                 qPrintable(report));
        const lab::result cli = net.run(net.computer(), {lab::cli_path(), "doctor"});
        QCOMPARE(cli.status, 0);
        QVERIFY2(report.endsWith(QString::fromStdString(cli.out)),
                 qPrintable(report + QStringLiteral("\nends not in\n") + QString::fromStdString(cli.out)));

        QVERIFY(doctor->CopyButton()->isEnabled());
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(doctor->CopyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), report);
    }

    // Another program holds the devices' port: the first lines say so and
    // what to do, the device list comes after, and lines wider than the view
    // wrap instead of running off its side.
    void portHeldComesFirstAndNoLineRunsOffTheSide() {
        GUI_REQUIRE_LAB();
        lab::network net;
        net.add_subnet("10.91.1.1/24");
        lab::process& holder = net.spawn_sim(net.computer(), {"--ip", "10.91.1.1"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        dlg.OnDiagnose();
        QVERIFY(doctor_ends(dlg));
        CDlgDoctor* doctor = dlg.Doctor();
        const QString who = QStringLiteral("quorvatin-sim (pid %1)").arg(holder.pid);
        const QStringList lines = doctor->Report().split(QLatin1Char('\n'));
        QVERIFY2(lines.size() > 3, qPrintable(doctor->Report()));
        QCOMPARE(lines[0], QStringLiteral("Findings:"));
        QCOMPARE(lines[1], QStringLiteral("  UDP port 17784 is held by %1: close %1, or stop the other locator").arg(who));
        const qsizetype port_at = lines.indexOf(QStringLiteral("UDP port 17784: held by %1").arg(who));
        QVERIFY2(port_at > lines.indexOf(QStringLiteral("Interfaces:")), qPrintable(doctor->Report()));
        QVERIFY(lines.contains(QStringLiteral("  lan0  10.91.1.1/24  primary  up  not scanned: port 17784 is held")));

        // A view narrower than the longest line: it wraps, nothing scrolls sideways.
        auto* text = doctor->findChild<QPlainTextEdit*>(QStringLiteral("textReport"));
        QVERIFY(text != nullptr);
        doctor->resize(400, 500);
        QCoreApplication::processEvents();
        int widest = 0;
        for (const QString& line : lines) widest = std::max(widest, text->fontMetrics().horizontalAdvance(line));
        QVERIFY2(widest > text->viewport()->width(), "the report has no line wider than the view");
        QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
    }

    void refusesWhileAnOperationRuns_data() {
        QTest::addColumn<int>("busy");
        QTest::newRow("scan") << 0;
        QTest::newRow("set-IP wait") << 1;
        QTest::newRow("upload") << 2;
    }

    void refusesWhileAnOperationRuns() {
        QFETCH(int, busy);
        // Nothing is sent: the busy state is set by hand and the doctor
        // refuses before it starts.
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        PelodrixController* c = dlg.Controller();
        int& threads = c->m_nScanThreads;
        bool* flags[] = {nullptr, &c->m_bSetIPWaiting, &c->m_bUploading};
        if (busy == 0)
            threads = 1;
        else
            *flags[busy] = true;
        std::unique_ptr<QMenu> menu = dlg.WindowMenu();
        QVERIFY(diagnose_entry(*menu) != nullptr);
        QVERIFY(!diagnose_entry(*menu)->isEnabled());
        dlg.OnDiagnose();
        QCOMPARE(status_cause(dlg), kBusy);
        QVERIFY(!dlg.DoctorRunning());
        threads = 0;
        c->m_bSetIPWaiting = c->m_bUploading = false;
    }

    void windowStartsNothingWhileTheDoctorProbes() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.91.1.1/24");
        net.spawn_sim(net.add_host(s0, {"10.91.1.10/24"}), {"--mac", "02:00:00:00:00:10"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QVERIFY(dlg.all_buttons(true));
        dlg.OnDiagnose();
        QVERIFY(dlg.DoctorRunning());
        QVERIFY(dlg.OperationRunning());
        QVERIFY(dlg.all_buttons(false));
        // Neither the window's scan (its timer, a key) nor a second doctor.
        dlg.OnScan();
        QCOMPARE(dlg.Controller()->m_nScanThreads, 0);
        QCOMPARE(status_cause(dlg), kBusy);
        QVERIFY(!dlg.Doctor()->Start());
        QCOMPARE(dlg.Doctor()->State(), kBusy);
        QVERIFY(doctor_ends(dlg));
        QVERIFY(dlg.all_buttons(true));
        QVERIFY(!dlg.OperationRunning());
        // And the scan goes ahead once it has ended.
        QVERIFY(scan_to_the_end(dlg));
        QCOMPARE(table_of(dlg)->model()->rowCount(), 1);
    }

    void cancelStopsTheProbeAndKeepsWhatItFound() {
        GUI_REQUIRE_LAB();
        lab::network net;
        net.add_subnet("10.91.1.1/24");
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        dlg.OnDiagnose();
        CDlgDoctor* doctor = dlg.Doctor();
        QCOMPARE(doctor->CloseButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(!doctor->RunButton()->isEnabled());
        QVERIFY(pump_until([&] { return doctor->State().startsWith(QStringLiteral("Scanning")); }, 10000));
        QTest::mouseClick(doctor->CloseButton(), Qt::LeftButton);
        QVERIFY(doctor_ends(dlg));
        QVERIFY(doctor->isVisible());
        QCOMPARE(doctor->State(), QStringLiteral("Stopped: the scan was cut short."));
        QVERIFY2(doctor->Report().contains(QStringLiteral("Probe (2 s): stopped before its end. 0 devices\n")),
                 qPrintable(doctor->Report()));
        QVERIFY(dlg.all_buttons(true));
        QCOMPARE(doctor->CloseButton()->text(), QStringLiteral("Close"));
        QVERIFY(doctor->RunButton()->isEnabled());
        // Close now closes.
        QTest::mouseClick(doctor->CloseButton(), Qt::LeftButton);
        QVERIFY(!doctor->isVisible());
    }
};

QTEST_MAIN(DoctorLabTest)
#include "doctor_lab_test.moc"
