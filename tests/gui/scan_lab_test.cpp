// Scans from the window inside the lab: a computer with two subnets and
// simulated devices behind them. The window's scanner threads live in the
// computer's namespace because the window is made on a thread that entered it.
#include <arpa/inet.h>

#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemModel>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <memory>

#include "gui_lab.h"
#include "gui_support.h"
#include "net/proto.h"
#include "net/udp.h"
#include "net/status_text.h"
#include "ui/DeviceTableModel.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace gui_test;

namespace {

// Returns the display text of one column for the rows the model lists at the time of the call, top
// to bottom. An empty model gives an empty list.
QStringList column(const QAbstractItemModel* list, int c) {
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r) out << list->index(r, c).data().toString();
    return out;
}

// Names in text order, so that a comparison does not depend on the order in which the rows are
// listed.
QStringList sorted_names(const QAbstractItemModel* list) {
    QStringList names = column(list, 0);
    names.sort();
    return names;
}

// Clicks Scan and waits for the table to be filled or the scan to end.
void scan_to_the_end(recording_dlg& dlg) {
    // The wait below looks through the whole log, not just at entries made after this click.
    // Before a second scan on the same window the log must be cleared, or the refresh of the first
    // scan would end the wait at once.
    QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
    // The limit is the listen time plus 10 spare seconds, in milliseconds. Running into it raises
    // no failure here; it shows in what the caller checks afterwards.
    pump_until(
        [&] {
            return std::any_of(dlg.log.begin(), dlg.log.end(),
                               [](const snapshot& s) { return s.message == "WM_REFRESH_DEVICES"; });
        },
        (kListenTime + 10) * 1000);
}

}  // namespace

// Qt Test runs each private slot as a test, except init() and the slots ending in _data, which
// supply the rows for the test of the same name. The tests share a fixed order: build the network
// and its simulators, enter the computer's namespace, then make the window. Locals are destroyed
// in reverse, so the window goes first, then the namespace is left, and the network is taken down
// last.
class ScanLabTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row
    // depends on settings left by the one before it.
    void init() { gui_test::fresh_settings(); }

    void scanFindsTheDevicesOfBothSubnets() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.71.1.1/24");
        const int s1 = net.add_subnet("10.71.2.1/24");
        const std::string h0 = net.add_host(s0, {"10.71.1.10/24"});
        const std::string h1 = net.add_host(s1, {"10.71.2.10/24"});
        // Two devices share this host, and %n numbers them, so the names expected below are "Gate
        // 1" and "Gate 2". The other simulator pads its name and type with blanks and a tab, to
        // check that the table shows them trimmed.
        net.spawn_sim(h0, {"--count", "2", "--mac", "02:00:00:00:01:01", "--name", "Gate %n", "--type", "QV-200"});
        net.spawn_sim(h1, {"--mac", "02:00:00:00:02:01", "--name", "  Boiler room \t", "--type", " QV-100 "});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        // A marker text: it is still there after the click, which shows that the click itself
        // leaves the status alone and that the scanning text comes with the first message.
        dlg.m_strStatus = QStringLiteral("Earlier text");
        dlg.UpdateData(false);

        // The checks that follow run before any events are pumped, so they see what the click
        // handler did by itself. Two threads are expected, one for each subnet.
        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        // Started: buttons locked, the bar at 0, the old text until the first start message.
        QCOMPARE(dlg.Controller()->m_nScanThreads, 2);
        QCOMPARE(dlg.m_nListenTime, kListenTime);
        QVERIFY(dlg.all_buttons(false));
        QCOMPARE(progress_of(dlg)->value(), 0);
        QCOMPARE(status_line_of(dlg)->text(), QStringLiteral("Earlier text"));

        QVERIFY(pump_until([&] { return dlg.refreshed(); }, (kListenTime + 10) * 1000));
        pump(300);  // nothing more may come

        // The message log: status, bar and buttons after each message. The
        // rows come as the devices answer, long before the scan ends.
        QVERIFY(!dlg.log.empty());
        QCOMPARE(dlg.log.front().message, std::string("WM_SCAN_START"));
        // bar and rows hold the values of the previous snapshot, so each entry is compared with
        // the one before it. dones is raised before the checks that use it, so the entry of the
        // second WM_SCAN_DONE already counts as finished.
        int bar = 0, dones = 0, refreshes = 0, rows = 0;
        for (const snapshot& s : dlg.log) {
            QVERIFY2(s.bar >= bar, "the bar moved back");
            bar = s.bar;
            QVERIFY2(s.rows >= rows, "a row went while the scan ran");
            rows = s.rows;
            if (s.message == "WM_SCAN_DONE") ++dones;
            if (s.message == "WM_REFRESH_DEVICES") ++refreshes;
            // The first WM_SCAN_DONE brings dones to 1 only: one thread is still listening, so the
            // buttons must stay locked and the status must still say that the scan runs.
            if (dones < 2) {
                QVERIFY(!s.buttons);
                QCOMPARE(s.status, QString::fromLatin1(STATUS_SCANNING));
            }
            if (s.message == "WM_SCAN_DONE" && dones == 2) {
                QCOMPARE(s.status, QString::fromLatin1(STATUS_SCAN_FINISHED));
                QCOMPARE(s.bar, 100);
                QVERIFY(s.buttons);
                QCOMPARE(s.rows, 3);  // listed as they answered; the refresh comes after
            }
        }
        QCOMPARE(dones, 2);
        // One refresh for the whole scan, not one for each thread, and it must be the last
        // message.
        QCOMPARE(refreshes, 1);
        QCOMPARE(dlg.log.back().message, std::string("WM_REFRESH_DEVICES"));

        const QAbstractItemModel* list = table_of(dlg)->model();
        QCOMPARE(list->rowCount(), 3);
        QStringList names = column(list, 0);
        names.sort();
        QCOMPARE(names, (QStringList{"Boiler room", "Gate 1", "Gate 2"}));
        for (int r = 0; r < 3; ++r) {
            const QString mac = list->index(r, 3).data().toString();
            const bool boiler = list->index(r, 0).data().toString() == "Boiler room";
            QCOMPARE(list->index(r, 1).data().toString(), boiler ? QStringLiteral("QV-100") : QStringLiteral("QV-200"));
            QCOMPARE(list->index(r, 2).data().toString(), boiler ? QStringLiteral("10.71.2.1") : QStringLiteral("10.71.1.1"));
            QCOMPARE(list->index(r, 4).data().toString(), boiler ? QStringLiteral("10.71.2.10") : QStringLiteral("10.71.1.10"));
            QVERIFY(mac.startsWith(boiler ? "02:00:00:00:02:" : "02:00:00:00:01:"));
        }
        // The registry is counted apart from the table, so that the stored records and the listed
        // rows are known to agree.
        QCOMPARE(registry_size(dlg), 3);
    }

    void noQualifyingInterface() {
        GUI_REQUIRE_LAB();
        lab::network net;  // the computer has loopback only
        lab::network::enter in(net.computer());
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        // Checked without pumping: the failure to start must be shown by the time the click
        // returns.
        QCOMPARE(status_line_of(dlg)->text(), QString::fromLatin1(STATUS_SCAN_START_ERROR));
        QCOMPARE(dlg.Controller()->m_nScanThreads, 0);
        QVERIFY(dlg.all_buttons(true));
        QCOMPARE(progress_of(dlg)->value(), 0);
        QCOMPARE(table_of(dlg)->model()->rowCount(), 0);
        // Gives a stray message time to arrive; without this the empty log would prove nothing.
        pump(300);
        QVERIFY(dlg.log.empty());  // no thread, no message
        QCOMPARE(dlg.StatusDetail(), QStringLiteral("This computer has no IPv4 interface to scan."));
    }

    void portHeldByAnotherProgramIsNamed() {
        GUI_REQUIRE_LAB();
        lab::network net;
        net.add_subnet("10.76.1.1/24");
        lab::network::enter in(net.computer());
        // This process holds the device port on every address, as another
        // program would.
        const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(holder >= 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(PROTO_PORT);
        QCOMPARE(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        // The holder may be closed only after the click, because the bind must fail, and the
        // holder must be found, while the socket is open. The checks below read the text kept from
        // that moment.
        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        ::close(holder);
        // Nothing could listen: the scan never started.
        QCOMPARE(dlg.Controller()->m_nScanThreads, 0);
        QCOMPARE(status_line_of(dlg)->text(), QString::fromLatin1(STATUS_SCAN_START_ERROR));
        QVERIFY(dlg.all_buttons(true));
        const QString cause = dlg.StatusDetail();
        QVERIFY2(cause.contains(QString::fromLocal8Bit(std::strerror(EADDRINUSE))), qPrintable(cause));
        // The port number is written out in the expected text, here and in the next test, while
        // the sockets use PROTO_PORT. Changing the constant means changing these texts too.
        QVERIFY2(cause.contains(QStringLiteral("UDP port 17784 is held by")), qPrintable(cause));
        // The socket belongs to this process, so the pid named as the holder must be its own.
        QVERIFY2(cause.contains(QStringLiteral("(pid %1)").arg(::getpid())), qPrintable(cause));
        QCOMPARE(status_line_of(dlg)->toolTip(), cause);
    }

    // A scan that finds the port held on every interface cannot start: the
    // devices found before stay listed, and the status says why.
    void scanThatCannotStartKeepsTheList_data() {
        QTest::addColumn<QStringList>("held");  // where the port is bound
        QTest::newRow("on any address") << QStringList{"0.0.0.0"};
        // Both addresses have to be held. With one left free, that interface's thread would start
        // and the scan would run, which is the case threadErrorsAndTheLastThread covers.
        QTest::newRow("on each interface's address") << QStringList{"10.79.1.1", "10.79.2.1"};
    }
    void scanThatCannotStartKeepsTheList() {
        GUI_REQUIRE_LAB();
        QFETCH(QStringList, held);
        lab::network net;
        const int s0 = net.add_subnet("10.79.1.1/24");
        const int s1 = net.add_subnet("10.79.2.1/24");
        net.spawn_sim(net.add_host(s0, {"10.79.1.10/24"}), {"--mac", "02:00:00:00:09:01", "--name", "Kiln"});
        net.spawn_sim(net.add_host(s1, {"10.79.2.10/24"}), {"--mac", "02:00:00:00:09:02", "--name", "Press"});
        lab::network::enter in(net.computer());
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        // The first scan runs while the port is free and fills the list that the failed second
        // scan must leave alone.
        scan_to_the_end(dlg);
        QCOMPARE(table_of(dlg)->model()->rowCount(), 2);
        table_of(dlg)->selectRow(1);
        // Kept as a pointer, so that the comparison at the end asks for the very same record and
        // not just an equal one.
        const device* selected = dlg.SelectedDevice();
        QVERIFY(selected != nullptr);

        std::vector<int> holders;
        // inet_addr gives the address in network byte order; the port is passed as it is, without
        // htons.
        for (const QString& at : held) holders.push_back(udp_open(::inet_addr(at.toLatin1().constData()), PROTO_PORT));
        for (const int h : holders) QVERIFY(h >= 0);
        // Drops the messages of the first scan, since the last check wants an empty log.
        dlg.log.clear();
        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        // Closed before the checks, because a failing QCOMPARE or QVERIFY returns from the test at
        // once and would leave the sockets open.
        for (const int h : holders) udp_close(h);

        QCOMPARE(status_line_of(dlg)->text(), QString::fromLatin1(STATUS_SCAN_START_ERROR));
        const QString cause = dlg.StatusDetail();
        // The text must begin with the number of the error: on Linux, where EADDRINUSE is 98, that
        // is "Can not create socket, code: 98 (".
        QVERIFY2(cause.startsWith(QStringLiteral("Can not create socket, code: %1 (").arg(EADDRINUSE)), qPrintable(cause));
        QVERIFY2(cause.contains(QStringLiteral("UDP port 17784 is held by")), qPrintable(cause));
        QVERIFY(dlg.all_buttons(true));
        QCOMPARE(dlg.Controller()->m_nScanThreads, 0);
        // The list, its records and its selection are as they were.
        QCOMPARE(sorted_names(table_of(dlg)->model()), (QStringList{"Kiln", "Press"}));
        QCOMPARE(registry_size(dlg), 2);
        QCOMPARE(dlg.SelectedDevice(), selected);
        pump(300);
        QVERIFY(dlg.log.empty());  // no thread, no message
    }

    void selectionSurvivesARescan_data() {
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("filter");  // typed before the rescan
        QTest::newRow("matched by MAC") << "10.77.1.11" << "";
        QTest::newRow("a device without a MAC, by IP") << "10.77.1.12" << "";
        // The device picked is one of the two named "Unit", so this filter text leaves only the
        // other host's device in the table.
        QTest::newRow("hidden by the filter") << "10.77.1.11" << "By address";
    }
    void selectionSurvivesARescan() {
        GUI_REQUIRE_LAB();
        QFETCH(QString, pick);
        QFETCH(QString, filter);
        lab::network net;
        const int s0 = net.add_subnet("10.77.1.1/24");
        const std::string h0 = net.add_host(s0, {"10.77.1.10/24", "10.77.1.11/24"});
        const std::string h1 = net.add_host(s0, {"10.77.1.12/24"});
        net.spawn_sim(h0, {"--count", "2", "--distinct-ips", "--ip", "10.77.1.10", "--mac", "02:00:00:00:07:01",
                           "--name", "Unit %n"});
        net.spawn_sim(h1, {"--name", "By address", "--answer-by", "ip"});
        lab::network::enter in(net.computer());
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        // Clears the log first, so the second call waits for its own refresh. On a timeout QVERIFY
        // leaves only the lambda: the failure is recorded, but the test body goes on.
        auto scan = [&] {
            dlg.log.clear();
            QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
            QVERIFY(pump_until([&] {
                for (const auto& e : dlg.log)
                    if (e.message == "WM_REFRESH_DEVICES") return true;
                return false;
            }, (kListenTime + 10) * 1000));
        };
        scan();
        QCOMPARE(table_of(dlg)->model()->rowCount(), 3);
        // Pick the device, wherever it is listed.
        int row = -1;
        // Column 4 is the device's address, which differs for all three devices. If none matches,
        // row stays -1 and the next check fails.
        for (int r = 0; r < 3; ++r)
            if (table_of(dlg)->model()->index(r, 4).data().toString() == pick) row = r;
        QVERIFY(row >= 0);
        table_of(dlg)->selectRow(row);
        const QString name = table_of(dlg)->model()->index(row, 0).data().toString();
        QLineEdit* filterBox = filter_of(dlg);
        // Set between the two scans, so in the third data row the rescan runs while the picked
        // device is hidden. In the other rows the text is empty and filters nothing.
        filterBox->setText(filter);
        scan();
        if (!filter.isEmpty()) {
            // Hidden, so not selected, until the filter lists it again.
            QVERIFY(dlg.SelectedDevice() == nullptr);
            // Nothing is selected again by hand, so the window itself must have remembered the
            // pick through the rescan.
            filterBox->clear();
        }
        const device* selected = dlg.SelectedDevice();
        QVERIFY(selected != nullptr);
        // Compared by address and name, not by pointer: the rescan need not keep the same record,
        // only the same device.
        QCOMPARE(DeviceTableModel::CellText(*selected, DeviceTableModel::col_ip), pick);
        QCOMPARE(DeviceTableModel::CellText(*selected, DeviceTableModel::col_name), name);
    }

    void threadErrorsAndTheLastThread_data() {
        QTest::addColumn<bool>("firstFails");
        QTest::addColumn<bool>("secondFails");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("rows");
        // One interface of the two still works, so one row is expected beside the error status.
        QTest::newRow("an early failure still fails the scan") << true << false << STATUS_SCAN_ERROR << 1;
        QTest::newRow("a failure on the other interface") << false << true << STATUS_SCAN_ERROR << 1;
    }
    void threadErrorsAndTheLastThread() {
        GUI_REQUIRE_LAB();
        QFETCH(bool, firstFails);
        QFETCH(bool, secondFails);
        QFETCH(QString, status);
        QFETCH(int, rows);
        lab::network net;
        const int s0 = net.add_subnet("10.72.1.1/24");
        const int s1 = net.add_subnet("10.72.2.1/24");
        const std::string h0 = net.add_host(s0, {"10.72.1.10/24"});
        const std::string h1 = net.add_host(s1, {"10.72.2.10/24"});
        net.spawn_sim(h0, {"--mac", "02:00:00:00:03:01"});
        net.spawn_sim(h1, {"--mac", "02:00:00:00:03:02", "--name", "Survivor"});
        lab::network::enter in(net.computer());
        // A socket that holds an interface's address and port makes that
        // interface's thread fail at once: it cannot bind.
        std::vector<int> holders;
        // Only the one address is bound, so the thread of the other interface can still listen.
        // The sockets stay open until the end of the test, through the whole scan.
        if (firstFails) holders.push_back(udp_open(::inet_addr("10.72.1.1"), PROTO_PORT));
        if (secondFails) holders.push_back(udp_open(::inet_addr("10.72.2.1"), PROTO_PORT));
        for (const int h : holders) QVERIFY(h >= 0);

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        scan_to_the_end(dlg);
        int errors = 0;
        // A failed thread also ends with WM_SCAN_DONE, marked by a value other than 0. With one
        // address held, exactly one such entry is expected.
        for (const snapshot& s : dlg.log)
            if (s.message == "WM_SCAN_DONE" && s.value != 0) ++errors;
        QCOMPARE(errors, int(firstFails) + int(secondFails));
        // The status is that of the whole scan: a thread that ends well later must not cover up an
        // earlier failure.
        QCOMPARE(status_line_of(dlg)->text(), status);
        QCOMPARE(progress_of(dlg)->value(), 0);  // a failed scan leaves the bar empty
        QVERIFY(dlg.all_buttons(true));
        QCOMPARE(table_of(dlg)->model()->rowCount(), rows);
        // The row left comes from the subnet whose address was not held. The simulator on the
        // first subnet was given no name, so its own default is expected there.
        if (rows == 1)
            QCOMPARE(table_of(dlg)->model()->index(0, 0).data().toString(),
                     firstFails ? QStringLiteral("Survivor") : QStringLiteral("Simulated device 1"));
        // The failed interfaces, and why, go with the status.
        const QString why = status_line_of(dlg)->toolTip();
        // Compared with the flag in both directions: a failed interface must be named, and one
        // that worked must not be.
        QCOMPARE(why.contains(QStringLiteral("10.72.1.1: Can not create socket")), firstFails);
        QCOMPARE(why.contains(QStringLiteral("10.72.2.1: Can not create socket")), secondFails);
        for (const int h : holders) udp_close(h);
    }

    void sameMacOnTwoInterfacesIsOneRow() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.73.1.1/24");
        const int s1 = net.add_subnet("10.73.2.1/24");
        const std::string h0 = net.add_host(s0, {"10.73.1.10/24"});
        const std::string h1 = net.add_host(s1, {"10.73.2.10/24"});
        net.spawn_sim(h0, {"--mac", "02:00:00:00:04:01", "--name", "Twin on 1"});
        // Same MAC as the simulator above but another name, so the one row left shows which answer
        // was kept.
        net.spawn_sim(h1, {"--mac", "02:00:00:00:04:01", "--name", "Twin on 2"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        scan_to_the_end(dlg);
        const QAbstractItemModel* list = table_of(dlg)->model();
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(list->index(0, 3).data().toString(), QStringLiteral("02:00:00:00:04:01"));
        // The row is the first answer as a whole: its name, interface and address belong together.
        const bool first = list->index(0, 0).data().toString() == "Twin on 1";
        // Either twin may answer first, so both outcomes pass. Only a mixture fails, such as the
        // name "Twin on 1" beside the interface 10.73.2.1.
        QCOMPARE(list->index(0, 2).data().toString(), first ? QStringLiteral("10.73.1.1") : QStringLiteral("10.73.2.1"));
        QCOMPARE(list->index(0, 4).data().toString(), first ? QStringLiteral("10.73.1.10") : QStringLiteral("10.73.2.10"));
    }

    void closingDuringAScanReturnsPromptly() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.74.1.1/24");
        const int s1 = net.add_subnet("10.74.2.1/24");
        const std::string h0 = net.add_host(s0, {"10.74.1.10/24"});
        const std::string h1 = net.add_host(s1, {"10.74.2.10/24"});
        // Many answers at once, so that hand-overs are under way when the window closes.
        net.spawn_sim(h0, {"--count", "500", "--burst", "--mac", "02:00:00:01:00:01"});
        net.spawn_sim(h1, {"--count", "500", "--burst", "--mac", "02:00:00:02:00:01"});
        lab::network::enter in(net.computer());

        // Taken before the window exists, so that the threads it starts can be counted against it
        // and must be gone again at the end.
        const int baseline = thread_count();
        auto dlg = std::make_unique<recording_dlg>();  // the product's 10 seconds
        dlg->show();
        QTest::mouseClick(button_of(*dlg, "btnScan"), Qt::LeftButton);
        QCOMPARE(dlg->Controller()->m_nScanThreads, 2);
        // Waits for the first stored device, so the window closes while answers are coming in and
        // not before.
        QVERIFY(pump_until([&] { return registry_size(*dlg) > 0; }, 5000));
        // A lower bound, since threads other than the two scanners may have started along with the
        // window.
        QVERIFY(thread_count() >= baseline + 2);
        dlg->activateWindow();  // a shortcut reaches the active window only
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));

        QTest::keyClick(dlg.get(), Qt::Key_Q, Qt::ControlModifier);  // buttons are disabled; Ctrl+Q still quits
        QVERIFY(!dlg->isVisible());
        // Status, bar and registry count are noted right after closing. They must not change while
        // events are pumped, although the scan is still running.
        const QString status = status_line_of(*dlg)->text();
        const int bar = progress_of(*dlg)->value();
        const int stored = registry_size(*dlg);
        pump(1500);  // the threads still run and report, to nobody
        QCOMPARE(status_line_of(*dlg)->text(), status);
        QCOMPARE(progress_of(*dlg)->value(), bar);
        QCOMPARE(registry_size(*dlg), stored);

        QElapsedTimer t;
        t.start();
        dlg.reset();  // stops the scanner: every thread ends before it is destroyed
        // The limit has to stay below what is left of the listen time. Of the 10 seconds, 1.5 went
        // by in the pump above, so at most 8.5 remain, and a destructor that waited them out from
        // there would pass 8.
        QVERIFY2(t.elapsed() < 8000, qPrintable(QStringLiteral("the 10 s scan was waited out (%1 ms), not stopped")
                                                    .arg(t.elapsed())));
        QVERIFY(threads_fall_to(baseline));
    }
};

// Makes the application object and runs the slots. The include after it is needed because a class
// with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ScanLabTest)
#include "scan_lab_test.moc"
