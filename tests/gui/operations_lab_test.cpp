// The operation flows from the window, inside the lab: reboot and set-IP
// against quorvatin-sim, firmware upload to a real tftpd-hpa, each on a
// device host behind the computer's one subnet.
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QTableView>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "gui_lab.h"
#include "gui_support.h"
#include "net/proto.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "net/udp.h"
#include "ui/DlgDeviceTarget.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/IPAddressCtrl.h"

using namespace gui_test;
using namespace std::chrono_literals;

namespace {

const char* const kComputer = "10.75.1.1/24";
const char* const kDevice = "10.75.1.10";
// A first byte of 02 marks a locally administered address for a single station, so it belongs to
// no manufacturer's range.
const char* const kDeviceMac = "02:00:00:00:05:01";
// The same address as kDevice, as a number with the first part in the highest byte: 0A 4B 01 0A is
// 10, 75, 1, 10. The two must be changed together, since the upload tests compare m_uploadAddr
// with this one.
constexpr std::uint32_t kDeviceHost = 0x0A4B010A;  // 10.75.1.10

// A macro, because QSKIP and QFAIL return from the function they stand in. Inside a helper
// function they would leave only the helper, and the test would go on without its server. In CI a
// missing server is a failure, so the upload test cannot drop out unnoticed.
#define GUI_REQUIRE_TFTPD()                                                              \
    do {                                                                                 \
        if (::access("/usr/sbin/in.tftpd", X_OK) != 0) {                                 \
            if (::lab::in_ci()) QFAIL("/usr/sbin/in.tftpd is missing (install tftpd-hpa)"); \
            QSKIP("/usr/sbin/in.tftpd is missing (install tftpd-hpa)");                  \
        }                                                                                \
    } while (0)

// The computer on one subnet, one device host running the simulator, and
// the window living in the computer's namespace.
struct flow_lab {
    lab::network net;
    int subnet = -1;
    std::string host;
    // Points to a process that net holds; it is not deleted here.
    lab::process* sim = nullptr;
    std::unique_ptr<lab::network::enter> inside;
    std::unique_ptr<recording_dlg> dlg;

    // The extra arguments come after the usual ones, so a test adds a behaviour such as "--setip
    // silent" and still gets the same MAC, name and type.
    explicit flow_lab(std::vector<std::string> sim_args = {}) {
        subnet = net.add_subnet(kComputer);
        host = net.add_host(subnet, {std::string(kDevice) + "/24"});
        std::vector<std::string> args{"--mac", kDeviceMac, "--name", "Pump", "--type", "QV-310"};
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        sim = &net.spawn_sim(host, args);
        // Entered before the window is made, because a socket belongs to the network namespace its
        // thread is in when it is created. A window made earlier could open its sockets on the
        // real network.
        inside = std::make_unique<lab::network::enter>(net.computer());
        dlg = std::make_unique<recording_dlg>(nullptr, kListenTime);
        dlg->show();
    }
    ~flow_lab() {
        // The window goes first, while the thread is still in the computer's namespace and the
        // network exists. Then the namespace is left, and net is destroyed after this body. Tests
        // that have already reset dlg lose nothing, since a second reset does nothing.
        dlg.reset();
        inside.reset();
    }

    // Scans and selects the first row, which is the simulated device in the tests that call this,
    // as they run one simulator. A check that fails here returns from this helper only, and the
    // calling test goes on.
    void scan_and_select() {
        QTest::mouseClick(button_of(*dlg, "btnScan"), Qt::LeftButton);
        // The listening time is in seconds and the wait in milliseconds, with ten seconds to spare
        // for a slow machine.
        QVERIFY(pump_until([&] { return dlg->refreshed(); }, (kListenTime + 10) * 1000));
        QVERIFY(table_of(*dlg)->model()->rowCount() > 0);
        table_of(*dlg)->selectRow(0);
        // Drops the scan's own messages, so that last() and the checks for an empty log see only
        // what the operation under test causes.
        dlg->log.clear();
    }

    // Whether the simulator logged a request of this kind within `ms`.
    bool sim_got(const std::string& kind, int ms) {
        // The wait gives an empty line when the time is up, so a test that expects no request
        // spends the whole of ms here.
        return !sim->wait_for("\"kind\":\"" + kind + "\"", ms).empty();
    }
    // Looks at what has been logged up to now and does not wait. It suits tests that have already
    // waited for the end of the operation; right after a click it could miss a request still on
    // its way.
    bool sim_ever_got(const std::string& kind) {
        for (const auto& line : sim->lines_so_far())
            if (line.find("\"kind\":\"" + kind + "\"") != std::string::npos) return true;
        return false;
    }

    // Searches from the newest entry back, so a message logged many times gives its latest state.
    // The result points into the log and is null when no such message has come since the log was
    // last cleared, which makes it usable as a condition for pump_until().
    const snapshot* last(const std::string& message) const {
        for (auto it = dlg->log.rbegin(); it != dlg->log.rend(); ++it)
            if (it->message == message) return &*it;
        return nullptr;
    }
};

// Clicks near the left end, on the box itself, since the middle of a wide check box can lie beyond
// its label, where a click does nothing. It toggles, so on a box that starts ticked, as
// chkSendReboot does, it takes the tick away.
void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2)); }

// The bytes differ from run to run and cover 0 to 255, as the bound of 256 is exclusive. Zeros and
// line ends can thus occur, which a transfer in text mode would alter.
QByteArray random_bytes(int n) {
    QByteArray b(n, '\0');
    for (auto& c : b) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

// Writes 4 KiB of firmware into `dir` and starts its upload to the lab's
// device from the Upload firmware dialog, without the reboot request.
void start_upload(flow_lab& lab, const QTemporaryDir& dir) {
    const QString path = dir.filePath("fw.bin");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(random_bytes(4096));
    // Closed before the dialog opens, so that the bytes are on disk and not still in the buffer
    // when the upload reads them.
    f.close();
    // Registered before the click that opens the dialog, because that click returns only when the
    // dialog has closed. This is also why the lambda may hold references to local variables.
    on_next_modal([&](QWidget* w) {
        retype(child<CIPAddressCtrl>(w, "ipRemote"), QString::fromLatin1(kDevice));
        tick(w->findChild<QCheckBox*>(QStringLiteral("chkSendReboot")));
        w->findChild<QLineEdit*>(QStringLiteral("editFileName"))->setText(path);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton);
    });
    // Returns with the dialog closed and the upload started, not finished. The directory therefore
    // belongs to the caller and must outlive the transfer, since a QTemporaryDir deletes its files
    // when it goes.
    QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
}

// Presses Ctrl+Q while an operation runs and answers the question with
// Yes; returns the question.
QString quit_answering_yes(flow_lab& lab) {
    // A shortcut reaches the active window only.
    lab.dlg->activateWindow();
    // QVERIFY cannot be used here, because its plain return does not compile in a function with a
    // result. The text returned instead fails the caller's comparison and appears in its message.
    if (!QTest::qWaitForWindowActive(lab.dlg.get())) return QStringLiteral("the window did not become active");
    QString asked;
    on_next_modal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box != nullptr);
        asked = box->text();
        box->button(QMessageBox::Yes)->click();
    });
    // Sent to the window, and returns once the question has been answered, so asked is filled by
    // then. It stays empty if no question came up.
    QTest::keyClick(lab.dlg.get(), Qt::Key_Q, Qt::ControlModifier);
    return asked;
}

}  // namespace

// Runs each operation as a user would, by clicks in the main window and its dialogs, and checks it
// from two sides. The window's side is its status line, bar, buttons and the log of messages with
// their snapshots; the device's side is the simulator's log or the file the TFTP server stored. A
// test builds a flow_lab, scans if it needs a selected row, registers what to do in the next
// dialog, clicks, and pumps events until the closing message arrives. Each test has its own
// network, so none depends on another.
class OperationsLabTest : public QObject {
    Q_OBJECT

private slots:
    void init() { gui_test::fresh_settings(); }

    // ---- Reboot ----

    void rebootByMacOfTheSelectedRow() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.scan_and_select();
        // A failed check in the lambda leaves only the lambda, and a dialog that never opens never
        // runs it. The flag is set after the checks, so it proves that they were reached and
        // passed.
        bool checked = false;
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgReboot*>(w);
            QVERIFY(d != nullptr);
            QCOMPARE(d->windowTitle(), QStringLiteral("Reboot remote device"));
            QCOMPARE(child<QLineEdit>(d, "editMAC")->text(), QString::fromLatin1(kDeviceMac));
            QCOMPARE(child<CIPAddressCtrl>(d, "ipRemote")->text(), QString::fromLatin1(kDevice));
            // The selected row has a MAC, so the device is addressed by that and the other mode is
            // not on offer. A row without one gets the opposite, as
            // deviceKnownOnlyByItsAddressIsReached shows.
            QVERIFY(!child<QCheckBox>(d, "chkAcrossRouter")->isEnabled());
            checked = true;
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnReboot"), Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QStringLiteral("Reboot packet sent to: ") + kDeviceMac);
        QVERIFY(lab.sim_got("reboot", 3000));
        QVERIFY(lab.dlg->all_buttons(true));  // a reboot never locks the buttons
        // The 100 was left by the scan; a reboot does not touch the bar.
        QCOMPARE(progress_of(*lab.dlg)->value(), 100);
    }

    void rebootByIpAcrossRouter() {
        GUI_REQUIRE_LAB();
        flow_lab lab;  // no scan: nothing selected
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgReboot*>(w);
            QVERIFY(d != nullptr);
            QCOMPARE(child<QLineEdit>(d, "editMAC")->text(), QStringLiteral("00:00:00:00:00:00"));
            // Ticked before the address is typed, since the address entry takes input only in this
            // mode.
            tick(child<QCheckBox>(d, "chkAcrossRouter"));
            retype(child<CIPAddressCtrl>(d, "ipRemote"), QString::fromLatin1(kDevice));
            retype(child<QLineEdit>(d, "editPort"), QStringLiteral("9999"));  // read, kept, not used on the wire
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnReboot"), Qt::LeftButton);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QStringLiteral("Reboot packet sent to: ") + kDevice);
        // The simulator listens on 17784 only: hearing the request proves the port.
        const std::string line = lab.sim->wait_for("\"kind\":\"reboot\"", 3000);
        QVERIFY(!line.empty());
        // The request must have been addressed to the device itself. Across a router a broadcast
        // would not arrive, though in this lab, with its one subnet, it would.
        QVERIFY(line.find(std::string("\"to\":\"") + kDevice + "\"") != std::string::npos);
    }

    void rebootCancelSendsNothing() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.scan_and_select();
        const QString before = status_line_of(*lab.dlg)->text();
        on_next_modal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        QTest::mouseClick(button_of(*lab.dlg, "btnReboot"), Qt::LeftButton);
        // Waits out the full 800 ms, since a request sent in spite of the cancel could reach the
        // log a little later.
        QVERIFY(!lab.sim_got("reboot", 800));
        QCOMPARE(status_line_of(*lab.dlg)->text(), before);
    }

    void rebootThatCannotLeaveSaysWhy() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        // The window lives in the computer's namespace: its reboot finds the port held.
        const int holder = udp_open(0, PROTO_PORT);
        QVERIFY(holder >= 0);
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgReboot*>(w);
            QVERIFY(d != nullptr);
            tick(child<QCheckBox>(d, "chkAcrossRouter"));
            retype(child<CIPAddressCtrl>(d, "ipRemote"), QString::fromLatin1(kDevice));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnReboot"), Qt::LeftButton);
        // The click has already tried to send and failed, so the port can be given back before the
        // checks. This also frees it when one of them fails and returns early.
        udp_close(holder);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QStringLiteral("Error sending reboot packet to: ") + kDevice);
        const QString detail = lab.dlg->StatusDetail();
        // Only the beginning is compared, because what follows "held by" depends on the process
        // running the test.
        QVERIFY2(detail.startsWith(QStringLiteral("cannot open UDP port 17784: Address already in use (held by ")),
                 qPrintable(detail));
        QCOMPARE(status_line_of(*lab.dlg)->toolTip(), detail);
        QVERIFY(!lab.sim_got("reboot", 800));
    }

    void uploadKeepsSayingTheRebootWasNotSent() {
        GUI_REQUIRE_LAB();
        flow_lab lab;  // no TFTP server: the upload fails at once too
        // Held until the upload has ended, so the reboot request that goes ahead of the transfer
        // cannot leave.
        const int holder = udp_open(0, PROTO_PORT);
        QVERIFY(holder >= 0);
        QTemporaryDir local;
        const QString path = local.filePath("fw.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(random_bytes(4096));
        f.close();
        on_next_modal([&](QWidget* w) {
            retype(child<CIPAddressCtrl>(w, "ipRemote"), QString::fromLatin1(kDevice));
            QVERIFY(w->findChild<QCheckBox*>(QStringLiteral("chkSendReboot"))->isChecked());
            w->findChild<QLineEdit*>(QStringLiteral("editFileName"))->setText(path);
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
        // Two failures are under way, the reboot that could not be sent and the transfer without a
        // server. This message ends the second one, after which the detail must still tell of
        // both.
        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_DONE") != nullptr; }, 15000));
        udp_close(holder);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QString::fromLatin1(STATUS_UPLOAD_ERROR));
        // The notice outlives the transfer's own details and stands beside its outcome.
        const QString detail = lab.dlg->StatusDetail();
        // The start and the end are checked separately, and the reason from the system in between
        // is left open. Together they prove that the later failure was added after the notice and
        // did not replace it.
        QVERIFY2(detail.startsWith(QStringLiteral("Reboot packet not sent: cannot open UDP port 17784: ")),
                 qPrintable(detail));
        QVERIFY2(detail.endsWith(QStringLiteral("; no TFTP server at %1:69").arg(QString::fromLatin1(kDevice))),
                 qPrintable(detail));
        QVERIFY(!lab.sim_ever_got("reboot"));
    }

    // ---- Set IP addresses ----

    void setIpConfirmedThenRescansAndKeepsItsOutcome() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.scan_and_select();
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgSetIPAddresses*>(w);
            QVERIFY(d != nullptr);
            // The device's address is offered as the new one.
            QCOMPARE(child<CIPAddressCtrl>(d, "ipNewIP")->text(), QString::fromLatin1(kDevice));
            QCOMPARE(child<CIPAddressCtrl>(d, "ipSubnet")->text(), QStringLiteral("255.255.255.0"));
            retype(child<CIPAddressCtrl>(d, "ipNewIP"), QStringLiteral("10.75.1.77"));
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnSet")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        // Sent: buttons locked, bar at 0, the old text until the waiter starts.
        QVERIFY(lab.dlg->all_buttons(false));
        QCOMPARE(progress_of(*lab.dlg)->value(), 0);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));

        QVERIFY(pump_until([&] { return lab.last("WM_SETIP_DONE") != nullptr; }, 15000));
        const snapshot* start = lab.last("WM_SETIP_START");
        QVERIFY(start != nullptr);
        QCOMPARE(start->status, QString::fromLatin1(STATUS_SETIP_WAITING));
        QVERIFY(!start->buttons);
        const snapshot* done = lab.last("WM_SETIP_DONE");
        // 0 means confirmed; the test without an answer expects a value other than 0.
        QCOMPARE(done->value, 0L);
        QCOMPARE(done->status, QString::fromLatin1(STATUS_SETIP_OK));
        QCOMPARE(done->bar, 100);
        QVERIFY(done->buttons);
        const QString outcome = QStringLiteral("Set IP on %1 confirmed: 10.75.1.77 mask 255.255.255.0 gateway 0.0.0.0")
                                    .arg(QString::fromLatin1(kDeviceMac));
        QCOMPARE(lab.dlg->StatusDetail(), outcome);
        QVERIFY(lab.dlg->Controller()->RescanPending());
        for (const snapshot& s : lab.dlg->log)
            if (s.message == "WM_SETIP_PROGRESS") QCOMPARE(s.bar, std::clamp(int(s.value), 0, 100));

        // Two seconds later the window scans again and finds the device at its new address.
        QVERIFY(pump_until([&] { return lab.last("WM_SCAN_START") != nullptr; }, 5000));
        const auto waited = lab.last("WM_SCAN_START")->at - done->at;
        // Below the full two seconds on purpose. Qt's ordinary timers may fire up to 5 per cent
        // early, which is 100 ms here, and the two times are taken when messages are handled.
        QVERIFY2(waited >= 1800ms, "the rescan came early");
        QVERIFY(!lab.dlg->Controller()->RescanPending());  // fires once
        QVERIFY(pump_until([&] { return lab.last("WM_REFRESH_DEVICES") != nullptr; }, (kListenTime + 10) * 1000));
        // One row, not two: the device at its new address replaces its old entry, as its MAC is
        // the same.
        QCOMPARE(table_of(*lab.dlg)->model()->rowCount(), 1);
        QCOMPARE(table_of(*lab.dlg)->model()->index(0, 4).data().toString(), QStringLiteral("10.75.1.77"));
        QCOMPARE(status_line_of(*lab.dlg)->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));
        // The device is still the selected one, at its new address.
        QVERIFY(lab.dlg->SelectedDevice() != nullptr);
        QCOMPARE(table_of(*lab.dlg)->selectionModel()->selectedRows().size(), 1);
        // What the set-IP did is still to be read beside the scan's outcome,
        // until the user starts something else.
        QCOMPARE(lab.dlg->StatusDetail(), outcome);
        QCOMPARE(status_line_of(*lab.dlg)->toolTip(), outcome);
        QTest::mouseClick(button_of(*lab.dlg, "btnScan"), Qt::LeftButton);
        // The user's own scan clears the text, whereas the automatic one above had to leave it.
        QCOMPARE(lab.dlg->StatusDetail(), QString());
    }

    void deviceKnownOnlyByItsAddressIsReached_data() {
        QTest::addColumn<QString>("operation");
        // The text in the row is more than a label: it is compared with the "kind" in the
        // simulator's log and also picks the button to press.
        QTest::newRow("Reboot") << "reboot";
        QTest::newRow("Set IP addresses") << "setip";
    }
    void deviceKnownOnlyByItsAddressIsReached() {
        GUI_REQUIRE_LAB();
        QFETCH(QString, operation);
        // With this option the simulator's device appears in the list with a MAC of zeros, so its
        // address is the only thing to reach it by.
        flow_lab lab({"--answer-by", "ip"});
        lab.scan_and_select();
        QCOMPARE(table_of(*lab.dlg)->model()->index(0, 3).data().toString(), QStringLiteral("00:00:00:00:00:00"));
        bool ticked = false;
        QString address;
        on_next_modal([&](QWidget* w) {
            // The base class of both dialogs, so one set of checks serves the reboot and the
            // set-IP rows.
            auto* d = qobject_cast<CDlgDeviceTarget*>(w);
            QVERIFY(d != nullptr);
            ticked = child<QCheckBox>(d, "chkAcrossRouter")->isChecked();
            address = child<CIPAddressCtrl>(d, "ipRemote")->text();
            QVERIFY(child<CIPAddressCtrl>(d, "ipRemote")->isEnabled());
            QVERIFY(!child<QLineEdit>(d, "editMAC")->isEnabled());
            const char* send = operation == "reboot" ? "btnSend" : "btnSet";
            QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(send)), Qt::LeftButton);
        });
        QTest::mouseClick(operation == "reboot" ? button_of(*lab.dlg, "btnReboot") : button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        QVERIFY(ticked);
        QCOMPARE(address, QString::fromLatin1(kDevice));
        const std::string line = lab.sim->wait_for("\"kind\":\"" + operation.toStdString() + "\"", 3000);
        QVERIFY2(!line.empty(), "the device never heard the request");
        // The request went to the device's own address. A broadcast that names a MAC of zeros
        // would not tell which device is meant.
        QVERIFY(line.find(std::string("\"to\":\"") + kDevice + "\"") != std::string::npos);
        if (operation == "reboot")
            QCOMPARE(status_line_of(*lab.dlg)->text(), QStringLiteral("Reboot packet sent to: ") + kDevice);
        else
            QVERIFY(pump_until([&] { return lab.last("WM_SETIP_DONE") != nullptr; }, 15000));
        // A confirmed set-IP has a new scan waiting two seconds ahead. Cancelled here, so that it
        // does not start while the lab is being taken down.
        lab.dlg->Controller()->CancelRescan();
    }

    void setIpHintsSeeDevicesTheFilterHides() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.net.spawn_sim(lab.net.add_host(lab.subnet, {"10.75.1.11/24"}),
                          {"--mac", "02:00:00:00:05:02", "--name", "Light panel 2", "--type", "QV-120"});
        QTest::mouseClick(button_of(*lab.dlg, "btnScan"), Qt::LeftButton);
        // Scanned without scan_and_select(), because with two devices the first row could be
        // either one. The row is chosen later, when the filter leaves a single device.
        QVERIFY(pump_until([&] { return lab.dlg->refreshed() && lab.dlg->all_buttons(true); },
                           (kListenTime + 10) * 1000));
        QCOMPARE(table_of(*lab.dlg)->model()->rowCount(), 2);
        // A MAC typed with any separators, or none, finds its row.
        const struct {
            const char* name;
            const char* typed;
            int rows;
        } filters[] = {{"colons", "02:00:00:00:05:02", 1}, {"dashes", "02-00-00-00-05-02", 1},
                       {"no separators", "020000000502", 1},  {"part, dashes", "00-05", 2},
                       {"name", "Pump", 1}};
        for (const auto& row : filters) {
            retype(filter_of(*lab.dlg), QString::fromLatin1(row.typed));
            // Polled, so a filter that takes effect a moment after the typing still passes. The
            // row's name is the message, which tells the rows apart when one fails.
            QVERIFY2(pump_until([&] { return table_of(*lab.dlg)->model()->rowCount() == row.rows; }, 2000), row.name);
        }
        // Only Pump is listed now; Light panel 2's address is still known to be taken.
        table_of(*lab.dlg)->selectRow(0);
        QString hints;
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgSetIPAddresses*>(w);
            QVERIFY(d != nullptr);
            // The keys go where the focus is once the box is active and its
            // own first focus (its Set button) has been given.
            QVERIFY(QTest::qWaitForWindowActive(d));
            QVERIFY(pump_until([d] { return d->isAncestorOf(QApplication::focusWidget()); }, 2000));
            retype(child<CIPAddressCtrl>(d, "ipNewIP"), QStringLiteral("10.75.1.11"));
            QCOMPARE(child<CIPAddressCtrl>(d, "ipNewIP")->text(), QStringLiteral("10.75.1.11"));
            // Copied before Escape closes the dialog, since the label goes with it. Nothing is
            // sent: the hint has to appear while the address is being typed.
            hints = child<QLabel>(d, "labelHints")->text();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        // The taken address belongs to the device the filter hides, so the hint can come only from
        // the full list of devices and not from the rows on show.
        QVERIFY2(hints.contains(QStringLiteral("10.75.1.11 is already the address of \"Light panel 2\" (02:00:00:00:05:02).")),
                 qPrintable(hints));
    }

    void devicesWithoutMacAreEachListed() {
        GUI_REQUIRE_LAB();
        flow_lab lab;  // Pump with its MAC, and three devices without one
        // Three hosts that report the same MAC of zeros. If devices were told apart by MAC alone
        // they would fall together into one row; here the address has to separate them.
        for (const char* ip : {"10.75.1.12", "10.75.1.13", "10.75.1.14"})
            lab.net.spawn_sim(lab.net.add_host(lab.subnet, {std::string(ip) + "/24"}), {"--mac", "00:00:00:00:00:00"});
        QTest::mouseClick(button_of(*lab.dlg, "btnScan"), Qt::LeftButton);
        QVERIFY(pump_until([&] { return lab.dlg->all_buttons(true) && lab.dlg->refreshed(); },
                           (kListenTime + 10) * 1000));
        QStringList ips;
        auto* model = table_of(*lab.dlg)->model();
        for (int row = 0; row < model->rowCount(); ++row) ips << model->index(row, 4).data().toString();
        // Answers arrive in no fixed order. Sorting as text gives the numeric order here because
        // the addresses are equally long and differ only in their last two digits.
        ips.sort();
        // The extra brackets keep the commas of the list from being read as further arguments of
        // the macro.
        QCOMPARE(ips, (QStringList{"10.75.1.10", "10.75.1.12", "10.75.1.13", "10.75.1.14"}));
    }

    void setIpNotConfirmed() {
        GUI_REQUIRE_LAB();
        // The simulator hears the request and does not answer it, so the wait runs to its end.
        flow_lab lab({"--setip", "silent"});
        lab.scan_and_select();
        on_next_modal([&](QWidget* w) {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnSet")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        QVERIFY(lab.dlg->all_buttons(false));
        QVERIFY(pump_until([&] { return lab.last("WM_SETIP_DONE") != nullptr; }, 20000));
        // The request did arrive, so the error reported below is about the missing answer and not
        // about a failed send.
        QVERIFY(lab.sim_ever_got("setip"));
        QList<int> bars;
        for (const snapshot& s : lab.dlg->log)
            if (s.message == "WM_SETIP_PROGRESS") bars << s.bar;
        QVERIFY(bars.size() >= 10);
        for (int i = 0; i < bars.size(); ++i) {
            // A repeated value is allowed but a step back is not: 0, 10, 10, 20 passes, and 0, 20,
            // 10 fails.
            QCOMPARE(bars[i] % 10, 0);  // steps of 10
            if (i > 0) QVERIFY(bars[i] >= bars[i - 1]);
        }
        const snapshot* done = lab.last("WM_SETIP_DONE");
        QVERIFY(done->value != 0);
        QCOMPARE(done->status, QString::fromLatin1(STATUS_SETIP_ERROR));
        QCOMPARE(done->bar, 0);  // an unconfirmed set-IP leaves the bar empty
        QVERIFY(done->buttons);
        QVERIFY(!lab.dlg->Controller()->RescanPending());
        // Longer than the two seconds after which a confirmed set-IP scans again, so a rescan
        // started by mistake would show up in the log.
        pump(2500);
        QVERIFY(lab.last("WM_SCAN_START") == nullptr);  // no rescan
    }

    void setIpCancelSendsNothing() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.scan_and_select();
        const QString before = status_line_of(*lab.dlg)->text();
        on_next_modal([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton); });
        QTest::mouseClick(button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        QVERIFY(!lab.sim_got("setip", 800));
        QCOMPARE(status_line_of(*lab.dlg)->text(), before);
        // Still the 100 left by the scan. A set-IP that had really started would have put the bar
        // at 0.
        QCOMPARE(progress_of(*lab.dlg)->value(), 100);
        QVERIFY(lab.dlg->all_buttons(true));
    }

    // ---- Upload firmware ----

    void uploadArrivesByteForByte_data() {
        QTest::addColumn<bool>("reboot");
        QTest::addColumn<int>("size");
        // TFTP sends blocks of 512 bytes and ends with one that is shorter. 3000 bytes are five
        // full blocks and a last one of 440; 1024 bytes are exactly two, so an empty third block
        // has to end the transfer.
        QTest::newRow("reboot first, 3000 bytes") << true << 3000;
        QTest::newRow("no reboot, 1024 bytes (two full blocks)") << false << 1024;
    }
    void uploadArrivesByteForByte() {
        GUI_REQUIRE_LAB();
        GUI_REQUIRE_TFTPD();
        QFETCH(bool, reboot);
        QFETCH(int, size);
        flow_lab lab;
        // The server stores into root, and local holds the file to send. QTemporaryDir gives
        // access to its owner alone, so root is opened to everyone before the server starts.
        QTemporaryDir root, local;
        ::chmod(root.path().toLocal8Bit().constData(), 0777);
        // "--create" lets the server accept a file that does not exist yet, and "--secure" makes
        // the directory its root, so the bare file name sent by the upload ends up there.
        lab.net.spawn(lab.host, {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user",
                                 "root", "--address", std::string(kDevice) + ":69", root.path().toStdString()});
        QVERIFY(pump_until([&] {
            // Waits until the server's port is open, or the upload could come first and be told
            // that there is no server. The space after 69 keeps a port such as 690 from matching.
            return lab.net.run(lab.host, {"ss", "-Huln"}).out.find(std::string(kDevice) + ":69 ") != std::string::npos;
        }, 5000));
        const QByteArray firmware = random_bytes(size);
        const QString path = local.filePath("qv310-fw.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(firmware);
        f.close();
        lab.dlg->m_strStatus = QStringLiteral("Earlier text");
        lab.dlg->UpdateData(false);

        // First a file name the file system does not know: the dialog says so and stays open.
        QString refusal;
        // The steps nest. The first press of the upload button opens the message box from inside
        // the dialog, so the handler for the box is registered before that press. It closes the
        // box, enters the real path and presses the button again, and only then does the dialog
        // close and the click on the main window return.
        on_next_modal([&](QWidget* w) {
            auto* d = qobject_cast<CDlgUploadFirmware*>(w);
            QVERIFY(d != nullptr);
            // Nothing is selected and no upload has been made yet, so the dialog offers its
            // default address.
            QCOMPARE(d->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"))->text(), QStringLiteral("192.168.1.1"));
            retype(child<CIPAddressCtrl>(d, "ipRemote"), QString::fromLatin1(kDevice));
            if (!reboot) tick(d->findChild<QCheckBox*>(QStringLiteral("chkSendReboot")));
            on_next_modal([&](QWidget* box) {
                refusal = static_cast<QMessageBox*>(box)->text();
                static_cast<QMessageBox*>(box)->accept();
                d->findChild<QLineEdit*>(QStringLiteral("editFileName"))->setText(path);
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton);
            });
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
        QCOMPARE(refusal, QStringLiteral("Please enter correct file name."));
        QVERIFY(lab.dlg->all_buttons(false));
        QCOMPARE(progress_of(*lab.dlg)->value(), 0);
        QCOMPARE(lab.dlg->m_uploadAddr, kDeviceHost);

        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_DONE") != nullptr; }, 30000));
        QVERIFY(!lab.dlg->log.empty());
        // No scan has been run in this test, so the upload's own messages are the only ones in the
        // log and its start must come first.
        QCOMPARE(lab.dlg->log.front().message, std::string("WM_UPLOAD_START"));
        QCOMPARE(lab.dlg->log.front().status, QString::fromLatin1(STATUS_UPLOADING));
        for (const snapshot& s : lab.dlg->log)
            if (s.message == "WM_UPLOAD_PROGRESS") QCOMPARE(s.bar, std::clamp(int(s.value), 0, 100));  // follows exactly
        const snapshot* done = lab.last("WM_UPLOAD_DONE");
        QCOMPARE(done->value, 0L);
        QCOMPARE(done->status, QString::fromLatin1(STATUS_UPLOAD_OK));
        QCOMPARE(done->bar, 100);
        QVERIFY(done->buttons);

        QFile stored(root.filePath("qv310-fw.bin"));
        // The sender can be finished a moment before the server has written and closed the file,
        // so the size is polled before the content is read.
        QVERIFY(pump_until([&] { return stored.exists() && stored.size() == size; }, 5000));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), firmware);
        // Compared in both directions: the request must have come when the box was ticked and must
        // be absent when it was not. The simulator and the TFTP server run side by side on the
        // device's host.
        QCOMPARE(lab.sim_ever_got("reboot"), reboot);
        QVERIFY2(lab.dlg->StatusDetail().contains(QStringLiteral(" sent in ")), qPrintable(lab.dlg->StatusDetail()));

        // The next dialog starts from the address used, with port 69, and
        // the reboot choice and file of this upload.
        on_next_modal([&](QWidget* w) {
            QCOMPARE(w->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"))->text(), QString::fromLatin1(kDevice));
            QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("editPort"))->text(), QStringLiteral("69"));
            QCOMPARE(w->findChild<QCheckBox*>(QStringLiteral("chkSendReboot"))->isChecked(), reboot);
            QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("editFileName"))->text(), path);
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
    }

    void uploadCancelRemembersTheRowsAddress() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        lab.scan_and_select();
        const QString before = status_line_of(*lab.dlg)->text();
        on_next_modal([](QWidget* w) {
            QCOMPARE(w->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"))->text(), QString::fromLatin1(kDevice));
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
        // The address is kept even though the dialog was cancelled; it came from the selected row
        // and not from anything typed.
        QCOMPARE(lab.dlg->m_uploadAddr, kDeviceHost);
        QVERIFY(!lab.sim_got("reboot", 800));  // Cancel with the box ticked sends nothing
        QCOMPARE(status_line_of(*lab.dlg)->text(), before);
        QVERIFY(lab.dlg->all_buttons(true));
        QVERIFY(lab.dlg->log.empty());

        // Without a selection the next dialog opens on the remembered address.
        table_of(*lab.dlg)->clearSelection();
        QString shown;
        on_next_modal([&](QWidget* w) {
            shown = w->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"))->text();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
        QCOMPARE(shown, QString::fromLatin1(kDevice));
    }

    void uploadToTheBroadcastAddressIsRefused() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        QTemporaryDir local;
        const QString path = local.filePath("fw.bin");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte is enough: the file must exist and not be empty, so that the address is the
        // only reason for the refusal.
        f.write("x");
        f.close();
        on_next_modal([&](QWidget* w) {
            retype(child<CIPAddressCtrl>(w, "ipRemote"), QStringLiteral("255.255.255.255"));
            w->findChild<QLineEdit*>(QStringLiteral("editFileName"))->setText(path);
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnUpload"), Qt::LeftButton);
        QCOMPARE(status_line_of(*lab.dlg)->text(), QStringLiteral("Error starting TFTP upload to 255.255.255.255"));
        QVERIFY(lab.dlg->all_buttons(true));
        QCOMPARE(progress_of(*lab.dlg)->value(), 0);
        // The refused address is remembered as well; the dialog had been accepted, and the refusal
        // came when the upload was to start.
        QCOMPARE(lab.dlg->m_uploadAddr, 0xFFFFFFFFu);
        // Gives messages already queued, or posted by a worker started by mistake, time to reach
        // the log before it is declared empty.
        pump(500);
        QVERIFY(lab.dlg->log.empty());  // nothing follows a refused start
    }

    void uploadToADeviceWithoutServerSaysWhyAtOnce() {
        GUI_REQUIRE_LAB();
        flow_lab lab;  // the simulated device runs no TFTP server: its port 69 is closed
        QTemporaryDir local;
        start_upload(lab, local);
        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_DONE") != nullptr; }, 15000));
        // The system's "port unreachable", not a timeout, says why.
        QCOMPARE(status_line_of(*lab.dlg)->text(), QString::fromLatin1(STATUS_UPLOAD_ERROR));
        QCOMPARE(lab.dlg->StatusDetail(), QStringLiteral("no TFTP server at %1:69").arg(QString::fromLatin1(kDevice)));
        QVERIFY(lab.dlg->all_buttons(true));
    }

    void closingDuringASetIpWaitEndsIt() {
        GUI_REQUIRE_LAB();
        flow_lab lab({"--setip", "silent"});
        lab.scan_and_select();
        on_next_modal([&](QWidget* w) {
            QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("btnSet")), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(*lab.dlg, "btnSetIP"), Qt::LeftButton);
        // Closing is tested only once the waiter has started; before that there would be no wait
        // to cancel.
        QVERIFY(pump_until([&] { return lab.last("WM_SETIP_START") != nullptr; }, 5000));
        // Counted while the waiter's thread is running. The check at the end therefore expects at
        // least one thread fewer, which proves that the thread has ended and was not left behind.
        const int baseline_after = thread_count();
        // Ctrl+Q asks first; Yes ends the window.
        QCOMPARE(quit_answering_yes(lab), QStringLiteral("An operation is running. Quit anyway?"));
        QVERIFY(!lab.dlg->isVisible());
        QElapsedTimer t;
        t.start();
        lab.dlg.reset();  // the device would keep us for 10 s; the wait is cancelled
        // The limit lies below the 10 seconds an uncancelled wait would take, so a window that
        // merely sat it out fails here.
        QVERIFY2(t.elapsed() < 9000, qPrintable(QStringLiteral("the wait was waited out (%1 ms), not cancelled")
                                                    .arg(t.elapsed())));
        QVERIFY(threads_fall_to(baseline_after - 1));
    }

    void uploadCancelledFromTheWindow() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        // The device drops the request, or the system would report its port
        // closed and the transfer would end at once: it waits for its first ACK.
        const lab::result fw = lab.net.run(lab.host, {"iptables", "-A", "INPUT", "-p", "udp", "--dport", "69", "-j", "DROP"});
        // If the rule could not be set, the port would answer as closed and the test would see a
        // quick failure instead of a running transfer, so this is checked first.
        QVERIFY2(fw.status == 0, fw.err.c_str());
        QTemporaryDir local;
        start_upload(lab, local);
        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_START") != nullptr; }, 5000));
        // Cancel stands where Upload firmware stood, and is the one button enabled.
        QVERIFY(button_of(*lab.dlg, "btnCancelUpload")->isVisible());
        QVERIFY(button_of(*lab.dlg, "btnCancelUpload")->isEnabled());
        QVERIFY(!button_of(*lab.dlg, "btnUpload")->isVisible());
        // all_buttons() does not count the cancel button, which was just found enabled while the
        // others are locked.
        QVERIFY(lab.dlg->all_buttons(false));
        QTest::mouseClick(button_of(*lab.dlg, "btnCancelUpload"), Qt::LeftButton);
        // Half of the 10 seconds the transfer would wait for its first ACK, so the end must come
        // from the cancel and not from the timeout.
        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_DONE") != nullptr; }, 5000));
        QCOMPARE(lab.last("WM_UPLOAD_DONE")->value, long(upload_outcome::cancelled));
        QCOMPARE(status_line_of(*lab.dlg)->text(), QString::fromLatin1(STATUS_UPLOAD_ERROR));
        QCOMPARE(lab.dlg->StatusDetail(), QString::fromStdString(upload_outcome_text(upload_outcome::cancelled)));
        QCOMPARE(progress_of(*lab.dlg)->value(), 0);  // a cancelled upload leaves the bar empty
        QVERIFY(lab.dlg->all_buttons(true));
        QVERIFY(button_of(*lab.dlg, "btnUpload")->isVisible());
        QVERIFY(!button_of(*lab.dlg, "btnCancelUpload")->isVisible());
        // No handler for a question is registered, so the window has to close within this call.
        lab.dlg->reject();
        QVERIFY(!lab.dlg->isVisible());  // nothing runs: no question
    }

    void closingDuringAnUploadEndsIt() {
        GUI_REQUIRE_LAB();
        flow_lab lab;
        // A server that never answers: the transfer waits for its first ACK.
        // The device drops the request, or the system would report its port
        // unreachable and the upload would end at once.
        const lab::result fw = lab.net.run(lab.host, {"iptables", "-A", "INPUT", "-p", "udp", "--dport", "69", "-j", "DROP"});
        QVERIFY2(fw.status == 0, fw.err.c_str());
        QTemporaryDir local;
        start_upload(lab, local);
        QVERIFY(pump_until([&] { return lab.last("WM_UPLOAD_START") != nullptr; }, 5000));
        // Taken while the transfer's worker is alive, so the count includes it and must fall by
        // one when the window has gone.
        const int baseline_after = thread_count();
        // Ctrl+Q asks first; Yes ends the window.
        QCOMPARE(quit_answering_yes(lab), QStringLiteral("An operation is running. Quit anyway?"));
        QVERIFY(!lab.dlg->isVisible());
        QElapsedTimer t;
        t.start();
        // Destroyed here and not left to flow_lab, so that the time it takes can be measured.
        // flow_lab's destructor then finds dlg empty.
        lab.dlg.reset();  // cancels the transfer and waits for its worker
        QVERIFY2(t.elapsed() < 9000, qPrintable(QStringLiteral("the transfer waited out its 10 s (%1 ms), not cancelled")
                                                    .arg(t.elapsed())));
        QVERIFY(threads_fall_to(baseline_after - 1));
    }
};

QTEST_MAIN(OperationsLabTest)
#include "operations_lab_test.moc"
