// The main window's list and status line as a technician reads them: names
// in the order a person counts, rows that keep their places from scan to
// scan, and a failure's reason shown whole at any width.
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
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

// Fills the main window's list with made-up devices and reads the cells back as displayed, then
// gives the status labels texts of different lengths and measures them. Each listing case hands
// over its records, queues a refresh, clicks a real column heading and compares a whole column.
// The addresses built here differ only in their last byte, so a smaller n is a smaller MAC, and
// different values of n make different devices. The window is new for every row.
mac_bytes mac_n(std::uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x00, n}; }

}  // namespace

class WindowListTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CPelodrixDlg> dlg;
    // The window's controls, found by their object names.
    QLabel* statusLine() const { return child<QLabel>(dlg.get(), "statusLine"); }
    QLabel* statusCause() const { return child<QLabel>(dlg.get(), "statusCause"); }
    QTableView* table() const { return child<QTableView>(dlg.get(), "listDevices"); }
    QProgressBar* bar() const { return child<QProgressBar>(dlg.get(), "progress"); }
    QPushButton* button(const char* name) const { return child<QPushButton>(dlg.get(), name); }

    void refresh() {
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
    }

    // Reads through the model the view uses, so the rows come in displayed order, after sorting,
    // and not in the order the devices arrived.
    QStringList column(int c) {
        QStringList out;
        for (int r = 0; r < table()->model()->rowCount(); ++r)
            out << table()->model()->index(r, c).data().toString();
        return out;
    }

    // Clicks the header with the mouse, a few pixels inside the section, because a press on its
    // edge would take hold of the resize handle. The viewport position allows for horizontal
    // scrolling.
    void click_heading(int c) {
        QHeaderView* header = table()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 5, header->height() / 2));
    }

private slots:
    void init() { QVERIFY(open_window(dlg)); }
    void cleanup() { dlg.reset(); }

    void namesSortAsPeopleCount_data() {
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("ascending");
        // Compared as text, "Device 10" would come before "Device 2"; the digits have to be read
        // as the numbers 10 and 2.
        QTest::newRow("numbers by value") << QStringList{"Device 10", "Device 2", "Device 1"}
                                          << QStringList{"Device 1", "Device 2", "Device 10"};
        QTest::newRow("case ignored around numbers") << QStringList{"DEVICE 100", "device 3", "Device 20"}
                                                     << QStringList{"device 3", "Device 20", "DEVICE 100"};
        // The values are 11, 9 and 10, so the leading zeros must not decide.
        QTest::newRow("leading zeros count by value") << QStringList{"Unit 0011", "Unit 9", "Unit 010"}
                                                      << QStringList{"Unit 9", "Unit 010", "Unit 0011"};
        QTest::newRow("several numbers") << QStringList{"R10-Pump 1", "R2-Pump 10", "R2-Pump 9"}
                                         << QStringList{"R2-Pump 9", "R2-Pump 10", "R10-Pump 1"};
        QTest::newRow("a name before its numbered ones") << QStringList{"Pump 10", "Gate", "Pump", "Pump 2"}
                                                         << QStringList{"Gate", "Pump", "Pump 2", "Pump 10"};
        // The value is 1 in all three, so the number of zeros decides. It does so before the MAC:
        // a01 arrives first and gets the lowest address, yet a1 is expected at the top.
        QTest::newRow("one value, fewer zeros first") << QStringList{"a01", "a1", "a001"}
                                                      << QStringList{"a1", "a01", "a001"};
        // Both numbers exceed the largest unsigned 64-bit value, about 1.8 x 10^19. Parsing them
        // into a machine integer would overflow, so their digits must be compared in some other
        // way.
        QTest::newRow("numbers past 64 bits") << QStringList{"x 100000000000000000000", "x 99999999999999999999"}
                                              << QStringList{"x 99999999999999999999", "x 100000000000000000000"};
    }
    void namesSortAsPeopleCount() {
        QFETCH(QStringList, found);
        QFETCH(QStringList, ascending);
        // Each name gets its own MAC in order of arrival. With one shared address the devices
        // would count as the same one and the list would come out too short.
        std::uint8_t n = 1;
        for (const QString& name : found) {
            const device_info d = make_device("10.0.0.1", "10.0.0.9", mac_n(n++), name.toStdString());
            QVERIFY(send_from_worker(*dlg, d));
        }
        refresh();
        click_heading(DeviceTableModel::col_name);
        QCOMPARE(column(DeviceTableModel::col_name), ascending);
        click_heading(DeviceTableModel::col_name);
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(column(DeviceTableModel::col_name), descending);
    }

    // With equal sort keys the MAC decides, so every column expects the same ascending addresses
    // whatever the order of arrival.
    void equalKeysKeepTheirPlacesFromScanToScan_data() {
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<QStringList>("macs");  // ascending
        // Five devices with one name, type, local interface and address.
        const QStringList byMac{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03",
                                "02:00:00:00:00:04", "02:00:00:00:00:05"};
        QTest::newRow("name") << int(DeviceTableModel::col_name) << byMac;
        QTest::newRow("type") << int(DeviceTableModel::col_type) << byMac;
        QTest::newRow("local interface") << int(DeviceTableModel::col_iface) << byMac;
        QTest::newRow("device IP") << int(DeviceTableModel::col_ip) << byMac;
    }
    void equalKeysKeepTheirPlacesFromScanToScan() {
        QFETCH(int, sortColumn);
        QFETCH(QStringList, macs);
        // Three orders of arrival, the last exactly backwards. A sort that only kept ties as they
        // came would show 5, 4, 3, 2, 1 for it.
        const std::vector<std::vector<std::uint8_t>> arrivals{{3, 1, 5, 2, 4}, {4, 2, 1, 5, 3}, {5, 4, 3, 2, 1}};
        QStringList first;
        for (std::size_t scan = 0; scan < arrivals.size(); ++scan) {
            dlg->OnScan();  // nothing to scan here: it empties the list
            for (const std::uint8_t n : arrivals[scan]) {
                const device_info d = make_device("10.0.0.1", "10.0.0.9", mac_n(n), "Door", "QV-100");
                QVERIFY(send_from_worker(*dlg, d));
            }
            refresh();
            // Only the first scan clicks the heading. A second click would turn the order to
            // descending, and the later scans are there to show that the chosen sort survives the
            // list being refilled.
            if (scan == 0) click_heading(sortColumn);
            QCOMPARE(sorted_of(*dlg)->sortColumn(), sortColumn);
            QCOMPARE(column(DeviceTableModel::col_mac), macs);
        }
        // Descending reverses the whole order, ties included.
        click_heading(sortColumn);
        QStringList reversed = macs;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(column(DeviceTableModel::col_mac), reversed);
    }

    // The oneLine rows must fit without wrapping; the others may wrap but still have to show every
    // word. The long reason is tried at both widths, because the least width is where the labels
    // need the most lines.
    void reasonIsShownWhole_data() {
        QTest::addColumn<int>("width");  // 0: the window's least width
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("upload rate, 1051 px") << 1051 << QString::fromLatin1(STATUS_UPLOADING)
                                              << QStringLiteral("29.22 MiB of 40.00 MiB, 10.4 MiB/s") << true;
        QTest::newRow("socket failure, 1051 px")
            << 1051 << QString::fromLatin1(STATUS_UPLOAD_ERROR)
            << QStringLiteral("Can not create socket, connection to 10.0.0.2:69 refused by the system") << true;
        const QString longReason = QStringLiteral(
            "eth0 (192.168.100.254): UDP port 17784 is in use by another program (pelodrix-cli, pid 4242); "
            "eth1 (10.20.30.40): the interface went down during the scan; "
            "wlan0 (172.16.254.1): sending the discovery probe failed: Network is unreachable");
        QTest::newRow("three interfaces' causes, 1051 px")
            << 1051 << QString::fromLatin1(STATUS_SCAN_ERROR) << longReason << false;
        QTest::newRow("three interfaces' causes, least width")
            << 0 << QString::fromLatin1(STATUS_SCAN_ERROR) << longReason << false;
        QTest::newRow("a long status text, least width")
            << 0 << QStringLiteral("Error sending Set IP address command to 00:1A:2B:3C:4D:5E.")
            << QStringLiteral("No answer from the device within 10 seconds") << false;
    }
    void reasonIsShownWhole() {
        QFETCH(int, width);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(bool, oneLine);
        dlg->resize(width > 0 ? width : dlg->minimumWidth(), dlg->height());
        pump(20);
        QCOMPARE(dlg->width(), width > 0 ? width : dlg->minimumWidth());
        // The member only holds the text; UpdateData(false) is what brings it into the label. The
        // reason has its own setter.
        dlg->m_strStatus = status;
        dlg->UpdateData(false);
        dlg->SetStatusDetail(reason);
        pump(50);
        const QRect inside = dlg->rect();
        for (QLabel* label : {statusLine(), statusCause()}) {
            const QString text = label == statusLine() ? status : reason;
            QCOMPARE(label->text(), text);  // nothing elided or cut
            const QFontMetrics fm(label->font());
            // Measured as one unbroken line against the label's inner width, so it tells whether
            // the text would need to wrap.
            const bool fits = fm.horizontalAdvance(text) <= label->contentsRect().width();
            // A text wider than its label wraps, and the label is as tall as
            // its wrapped lines.
            QVERIFY2(fits || label->wordWrap(), qPrintable(text));
            // Wrapping alone is not enough: a label lower than its wrapped text needs would cut
            // off the last lines.
            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(text).arg(label->height()).arg(label->heightForWidth(label->width()))));
            // The label's position is mapped to the window, because its own coordinates are
            // relative to its parent. The same mapping makes the overlap test below compare like
            // with like.
            QVERIFY2(inside.contains(QRect(label->mapTo(dlg.get(), QPoint(0, 0)), label->size())), qPrintable(text));
            // Nothing else is drawn over it.
            for (QWidget* other : QList<QWidget*>{table(), bar(), button("btnQuit")})
                QVERIFY(!QRect(label->mapTo(dlg.get(), QPoint(0, 0)), label->size())
                             .intersects(QRect(other->mapTo(dlg.get(), QPoint(0, 0)), other->size())));
            if (oneLine) QVERIFY2(fits, qPrintable(text));
        }
        // The reason starts right after the status text, on the same line.
        QCOMPARE(statusCause()->y(), statusLine()->y());
        QVERIFY(statusCause()->x() > statusLine()->x());
        QCOMPARE(statusCause()->toolTip(), reason);
    }
};

QTEST_MAIN(WindowListTest)
#include "window_list_test.moc"
