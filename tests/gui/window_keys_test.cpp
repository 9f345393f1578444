// The main window driven by real key presses, each sent to the widget that
// has the focus: which keys end it and which do not, where the focus starts
// and goes, and that the selection stays on its device while the filter
// changes.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <memory>

#include "gui_support.h"
#include "net/status_text.h"
#include "ui/DeviceSortProxy.h"
#include "ui/DeviceTableModel.h"

using namespace gui_test;

namespace {

// Presses keys in the main window and checks its focus, selection, filter and whether it stays
// open. Every row starts with a newly opened window, which is destroyed afterwards, so no filter
// text or selection carries over. Where a list is needed, three devices are handed over as a
// worker would and a refresh is queued behind them. The receiver of a key is looked up at each
// press, so a Tab or Ctrl+F decides where the next key lands. Selected devices are compared by
// name, with an empty name for no selection.
const mac_bytes mac_a{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const mac_bytes mac_b{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const mac_bytes mac_c{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};

// Turns a null record into an empty string, so the tables can write "" for nothing selected. The
// name is the text the cell shows, not the raw bytes.
QString name_of(const device* d) {
    return d != nullptr ? DeviceTableModel::CellText(*d, DeviceTableModel::col_name) : QString();
}

}  // namespace

class WindowKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CPelodrixDlg> dlg;
    // The window's controls, found by their object names.
    QLabel* statusLine() const { return child<QLabel>(dlg.get(), "statusLine"); }
    QTableView* table() const { return child<QTableView>(dlg.get(), "listDevices"); }
    QLineEdit* filterBox() const { return child<QLineEdit>(dlg.get(), "filterDevices"); }
    QPushButton* button(const char* name) const { return child<QPushButton>(dlg.get(), name); }

    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(key_target(dlg.get()), k, m); }

    // Boiler, Pump and Gate, found in that order.
    void list_three(bool reversed = false) {
        // The types are chosen for the filter cases: QV-2 matches Pump and Gate, QV-21 only Gate.
        std::vector<device_info> devices{make_device("10.9.9.1", "10.0.0.5", mac_a, "Boiler", "QV-100"),
                                         make_device("10.9.9.1", "10.0.0.6", mac_b, "Pump", "QV-200"),
                                         make_device("10.9.9.1", "10.0.0.7", mac_c, "Gate", "QV-210")};
        if (reversed) std::reverse(devices.begin(), devices.end());
        for (const device_info& d : devices) QVERIFY(send_from_worker(*dlg, d));
        // The refresh goes onto the same queue after the records, so they are registered by the
        // time the table is filled.
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        QCOMPARE(devices_of(*dlg)->rowCount(), 3);
    }

    // Table rows are rows of the sorted and filtered proxy, so the name is looked for there. If no
    // row has it nothing gets selected, and the closing comparison fails.
    void select_named(const QString& name) {
        for (int r = 0; r < sorted_of(*dlg)->rowCount(); ++r)
            if (name_of(sorted_of(*dlg)->Record(r)) == name) table()->selectRow(r);
        QCOMPARE(name_of(dlg->SelectedDevice()), name);
    }

private slots:
    void init() { QVERIFY(open_window(dlg, true)); }
    // QTest calls this after a failed row too, so the next one never meets a window left open.
    void cleanup() { dlg.reset(); }

    void escapeNeverEndsTheWindow_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("at start, on Scan") << "";
        QTest::newRow("in the table") << "table";
        QTest::newRow("in the filter box, with text") << "filter";
        QTest::newRow("with the buttons disabled") << "busy";
        QTest::newRow("after the About box closed with Escape") << "about";
        QTest::newRow("after the Reboot dialog closed with Escape") << "reboot";
    }
    void escapeNeverEndsTheWindow() {
        QFETCH(QString, before);
        list_three();
        if (before == "table") table()->setFocus(Qt::TabFocusReason);
        if (before == "filter") {
            key(Qt::Key_F, Qt::ControlModifier);
            QCOMPARE(QApplication::focusWidget(), filterBox());
            // Of the three devices only Pump contains "pu", which leaves one row.
            QTest::keyClicks(filterBox(), QStringLiteral("pu"));
            QCOMPARE(table()->model()->rowCount(), 1);
        }
        if (before == "busy") dlg->EnableButtons(false);
        if (before == "about" || before == "reboot") {
            QString closed;
            // Armed before the key or click below, because the dialog is expected to open, take
            // its Escape and close before that call returns.
            on_next_modal([&](QWidget* w) {
                QVERIFY(QTest::qWaitForWindowActive(w));
                QTest::keyClick(key_target(w), Qt::Key_Escape);
                // The title is noted only once the dialog is hidden. If Escape were ignored,
                // closed would stay empty and the comparison below would fail.
                if (!w->isVisible()) closed = w->windowTitle();
            });
            if (before == "about")
                key(Qt::Key_F1);
            else
                QTest::mouseClick(button("btnReboot"), Qt::LeftButton);
            QCOMPARE(closed, before == "about" ? QStringLiteral("About Pelodrix") : QStringLiteral("Reboot remote device"));
            pump(20);
        }
        key(Qt::Key_Escape);
        pump(20);
        QVERIFY(dlg->isVisible());
        // In the filter box the two Escapes differ: the first clears "pu" and brings the list back
        // from one row to three, the second finds an empty box and must do nothing.
        if (before == "filter") {
            QCOMPARE(filterBox()->text(), QString());  // the first Escape empties the box
            QCOMPARE(table()->model()->rowCount(), 3);
        }
        key(Qt::Key_Escape);  // and a second one still leaves the window open
        pump(20);
        QVERIFY(dlg->isVisible());
        QCOMPARE(table()->model()->rowCount(), 3);
    }

    void ctrlQEndsTheWindow_data() {
        QTest::addColumn<QString>("from");
        QTest::newRow("at start, on Scan") << "";
        QTest::newRow("in the table") << "table";
        QTest::newRow("in the filter box") << "filter";
        QTest::newRow("with the buttons disabled by a scan") << "busy";
    }
    void ctrlQEndsTheWindow() {
        QFETCH(QString, from);
        if (from == "table") table()->setFocus(Qt::TabFocusReason);
        if (from == "filter") filterBox()->setFocus(Qt::TabFocusReason);
        if (from == "busy") {
            dlg->Controller()->m_nScanThreads = 1;  // a scan does not ask before quitting
            dlg->EnableButtons(false);
        }
        key(Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
        // The counter was raised by hand, with no scan thread to count it down, so it is put back
        // by hand.
        dlg->Controller()->m_nScanThreads = 0;
    }

    void enterAtStartScans() {
        QCOMPARE(QApplication::focusWidget(), button("btnScan"));
        QVERIFY(button("btnScan")->isDefault());
        list_three();
        key(Qt::Key_Return);
        pump(20);
        QVERIFY(dlg->isVisible());
        // This test's network has no interface to scan: the scan was tried,
        // and could not start, so the list stays as it was.
        QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_SCAN_START_ERROR));
        QCOMPARE(table()->model()->rowCount(), 3);
    }

    void tabGoesFromScanRoundToTheFilter() {
        QCOMPARE(QApplication::focusWidget(), button("btnScan"));
        // The list begins with the stop after Scan and ends with Scan itself, so seven presses
        // also show that the Tab order closes into a ring.
        const QList<QWidget*> expected{button("btnReboot"), button("btnSetIP"), button("btnUpload"), button("btnQuit"),
                                       filterBox(),         table(),             button("btnScan")};
        QList<QWidget*> seen;
        for (int i = 0; i < expected.size(); ++i) {
            key(Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        QCOMPARE(seen, expected);
    }

    // Arrival order is Boiler, Pump, Gate; by name it is Boiler, Gate, Pump, so the second Down
    // tells the two orders apart. With QV-2 typed, Boiler is gone and Pump is the first row.
    void firstDownSelectsTheFirstRow_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QStringList>("selected");  // after the first and the second Down
        QTest::newRow("the table, reached with Tab") << "tab" << "" << false << QStringList{"Boiler", "Pump"};
        QTest::newRow("the filter box") << "filter" << "" << false << QStringList{"Boiler", "Pump"};
        QTest::newRow("the filter box, filtered") << "filter" << "QV-2" << false << QStringList{"Pump", "Gate"};
        QTest::newRow("the table, sorted by name") << "tab" << "" << true << QStringList{"Boiler", "Gate"};
    }
    void firstDownSelectsTheFirstRow() {
        QFETCH(QString, from);
        QFETCH(QString, filter);
        QFETCH(bool, sorted);
        QFETCH(QStringList, selected);
        list_three();
        if (sorted) table()->horizontalHeader()->sectionClicked(DeviceTableModel::col_name);
        key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), filterBox());
        QTest::keyClicks(filterBox(), filter);
        if (from == "tab") {
            key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), table());
        }
        // Having the focus must not select anything. An item view can make its first row current
        // on gaining focus without selecting it, and a Down that merely moved on from there would
        // skip to the second row. The expected first names rule that out.
        QCOMPARE(dlg->SelectedDevice(), nullptr);
        key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), table());
        QCOMPARE(name_of(dlg->SelectedDevice()), selected[0]);
        key(Qt::Key_Down);
        QCOMPARE(name_of(dlg->SelectedDevice()), selected[1]);
    }

    void filterNeverSelectsAnotherDevice_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("whileFiltered");  // selected while the filter stands
        QTest::addColumn<QString>("afterwards");     // selected once the box is emptied
        QTest::newRow("hidden, then listed again") << "boil" << "" << "" << "Pump";
        QTest::newRow("still listed") << "QV-2" << "" << "Pump" << "Pump";
        QTest::newRow("hidden, and the user picks another") << "QV-21" << "pick" << "Gate" << "Gate";
        QTest::newRow("hidden across a scan that cannot start") << "boil" << "rescan" << "" << "Pump";
        QTest::newRow("nothing listed") << "zzz" << "" << "" << "Pump";
    }
    void filterNeverSelectsAnotherDevice() {
        QFETCH(QString, typed);
        QFETCH(QString, then);
        QFETCH(QString, whileFiltered);
        QFETCH(QString, afterwards);
        list_three();
        select_named(QStringLiteral("Pump"));
        // Every selection the window goes through while the user types.
        QStringList seen;
        // Connected after Pump was selected, so only changes caused by typing are recorded. The
        // filter works at every letter: for "boil", a lone b still matches each device's MAC
        // through 2B or BE, while "bo" leaves only Boiler. At that step the selection has to
        // become empty, not jump to Boiler.
        auto watch = connect(table()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                             [&] { seen << name_of(dlg->SelectedDevice()); });
        key(Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(filterBox(), typed);
        // Disconnected before the next steps, because picking Gate is a legitimate change that the
        // check on seen would reject.
        disconnect(watch);
        for (const QString& s : seen)
            QVERIFY2(s.isEmpty() || s == QStringLiteral("Pump"), qPrintable(QStringLiteral("%1 was selected").arg(s)));
        // QV-21 hides Pump and leaves Gate alone in row 0. Once the user has picked it, emptying
        // the box must keep Gate and not go back to Pump.
        if (then == "pick") {
            QCOMPARE(sorted_of(*dlg)->rowCount(), 1);
            table()->selectRow(0);
        }
        if (then == "rescan") {
            dlg->OnScan();  // nothing to scan here: the list stays
            QCOMPARE(devices_of(*dlg)->rowCount(), 3);
        }
        QCOMPARE(name_of(dlg->SelectedDevice()), whileFiltered);
        // The view's own selection is checked as well, so a highlighted row cannot hide behind an
        // empty SelectedDevice.
        QCOMPARE(table()->selectionModel()->selectedRows().size(), whileFiltered.isEmpty() ? 0 : 1);
        key(Qt::Key_Escape);  // empties the box
        QCOMPARE(filterBox()->text(), QString());
        QCOMPARE(name_of(dlg->SelectedDevice()), afterwards);
        QVERIFY(dlg->isVisible());
    }
};

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
