// The window's memory of each site, in the lab: what changed since the last
// scan of the same subnets is marked in the rows, the devices not heard are
// listed greyed after the others, "Forget this site" drops them, a memory
// file that cannot be read is set aside with a warning, and a device outside
// its interface's subnet carries the doctor's hint.
#include <QTextDocumentFragment>
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "gui_lab.h"
#include "gui_support.h"
#include "diag/site_memory.h"
#include "net/status_text.h"
#include "ui/DeviceTableModel.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* GATE = "02:00:00:00:86:01";
constexpr const char* PUMP = "02:00:00:00:86:02";
constexpr const char* SILO = "02:00:00:00:86:03";
constexpr const char* VALVE = "02:00:00:00:86:04";

// Clicks Scan and waits for the list the scan ends with.
bool scan_to_the_end(recording_dlg& dlg) {
    dlg.log.clear();
    QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
    return pump_until(
        [&] {
            return std::any_of(dlg.log.begin(), dlg.log.end(),
                               [](const snapshot& s) { return s.message == "WM_REFRESH_DEVICES"; });
        },
        (kListenTime + 10) * 1000);
}

// What a row of the table shows of its device and its marks.
struct row_view {
    QString name;
    QString ip;
    QString mark_tip;  // the tooltip of the marked cell; empty when unmarked
    bool marked = false;  // a mark is drawn in the row
    bool selectable = false;
};

// The rows in the table's order, by MAC.
std::vector<std::pair<QString, row_view>> rows_of(CPelodrixDlg& dlg) {
    const QAbstractItemModel* list = table_of(dlg)->model();
    std::vector<std::pair<QString, row_view>> out;
    for (int r = 0; r < list->rowCount(); ++r) {
        const QModelIndex mark = list->index(r, DeviceTableModel::col_mark);
        row_view v;
        v.name = list->index(r, DeviceTableModel::col_name).data().toString();
        v.ip = list->index(r, DeviceTableModel::col_ip).data().toString();
        // The tooltip is escaped text (names come from the network): read as
        // the user reads it.
        v.mark_tip = QTextDocumentFragment::fromHtml(mark.data(Qt::ToolTipRole).toString()).toPlainText();
        const QVariant drawn = mark.data(Qt::DecorationRole);
        v.marked = drawn.canConvert<QPixmap>() && !drawn.value<QPixmap>().isNull();
        v.selectable = (list->flags(mark) & Qt::ItemIsSelectable) != 0;
        out.emplace_back(list->index(r, DeviceTableModel::col_mac).data().toString(), v);
    }
    return out;
}

// The row menu's entry with this text, or null.
QAction* menu_entry(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

class SiteLabTest : public QObject {
    Q_OBJECT

private slots:
    void init() { gui_test::fresh_settings(); }

    void marksWhatChangedSinceTheLastScanOfTheSite() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.86.1.1/24");
        auto sim = [&](const char* ip, const char* mac, const char* name) -> lab::process& {
            return net.spawn_sim(net.add_host(s0, {std::string(ip) + "/24"}),
                                 {"--name", name, "--type", "QV-100", "--mac", mac});
        };
        lab::process* gate = &sim("10.86.1.10", GATE, "Gate");
        lab::process* pump = &sim("10.86.1.11", PUMP, "Pump");
        lab::process* silo = &sim("10.86.1.12", SILO, "Silo");
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QVERIFY(scan_to_the_end(dlg));
        // The first scan of a site has nothing to compare with: no marks.
        auto rows = rows_of(dlg);
        QCOMPARE(rows.size(), std::size_t{3});
        for (const auto& [mac, v] : rows) {
            QVERIFY2(!v.marked && v.mark_tip.isEmpty(), qPrintable(mac + ": " + v.mark_tip));
            QVERIFY(v.selectable);
        }

        // The pump leaves, a valve arrives, the silo comes back at another
        // address and the gate under another name.
        pump->stop();
        silo->stop();
        gate->stop();
        sim("10.86.1.13", VALVE, "Valve");
        sim("10.86.1.20", SILO, "Silo");
        sim("10.86.1.10", GATE, "Gate North");
        QVERIFY(scan_to_the_end(dlg));
        QCOMPARE(status_line_of(dlg)->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));

        struct expected {
            const char* name;
            const char* ip;
            QString tip;  // a prefix for the one not heard: its time follows
            bool heard;
        };
        const std::map<QString, expected> want = {
            {GATE, {"Gate North", "10.86.1.10", QStringLiteral("renamed from \"Gate\""), true}},
            {PUMP, {"Pump", "10.86.1.11", QStringLiteral("not heard in this scan; last seen "), false}},
            {SILO, {"Silo", "10.86.1.20", QStringLiteral("moved from 10.86.1.12"), true}},
            {VALVE, {"Valve", "10.86.1.13", QStringLiteral("new since the last scan of this site"), true}},
        };
        auto check_rows = [&] {
            const auto now = rows_of(dlg);
            QCOMPARE(now.size(), want.size());
            // The device not heard comes after the heard ones, whatever the order.
            QCOMPARE(now.back().first, QString::fromLatin1(PUMP));
            for (const auto& [mac, v] : now) {
                const auto w = want.find(mac);
                QVERIFY2(w != want.end(), qPrintable(mac));
                // The one not heard says in its row when it was last seen.
                if (w->second.heard)
                    QCOMPARE(v.name, QString::fromLatin1(w->second.name));
                else
                    QVERIFY2(v.name.startsWith(QString::fromLatin1(w->second.name) + " (last seen 20"), qPrintable(v.name));
                QCOMPARE(v.ip, QString::fromLatin1(w->second.ip));
                QVERIFY2(v.marked, qPrintable(mac));
                if (w->second.heard)
                    QCOMPARE(v.mark_tip, w->second.tip);
                else
                    QVERIFY2(v.mark_tip.startsWith(w->second.tip) && v.mark_tip.size() > w->second.tip.size(),
                             qPrintable(v.mark_tip));
                QCOMPARE(v.selectable, w->second.heard);
            }
        };
        check_rows();
        // Sorted by name either way, the greyed row stays last.
        QTest::mouseClick(table_of(dlg)->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(table_of(dlg)->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
        check_rows();
        QTest::mouseClick(table_of(dlg)->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(table_of(dlg)->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
        QCOMPARE(table_of(dlg)->model()->index(0, 0).data().toString(), QStringLiteral("Valve"));
        check_rows();

        // The device not heard is counted, exported and operated on nowhere.
        QCOMPARE(dlg.findChild<QLabel*>("labelDeviceCount")->text(), QStringLiteral("3 devices"));
        QCOMPARE(dlg.ListedDevices().size(), std::size_t{3});
        table_of(dlg)->selectAll();
        QCOMPARE(dlg.SelectedDevices().size(), std::size_t{3});
        table_of(dlg)->clearSelection();

        // "Forget this site" drops the memory, the greyed row and the marks.
        {
            auto menu = dlg.RowMenu();
            QAction* forget = menu_entry(*menu, QStringLiteral("&Forget this site"));
            QVERIFY(forget != nullptr);
            QVERIFY(forget->isEnabled());
            forget->trigger();
        }
        // The file is rewritten off the window's thread; the text comes when it is.
        QTRY_COMPARE(dlg.StatusDetail(), QStringLiteral("Forgot the devices of this site (10.86.1.0/24)."));
        rows = rows_of(dlg);
        QCOMPARE(rows.size(), std::size_t{3});
        for (const auto& [mac, v] : rows) QVERIFY2(!v.marked && v.mark_tip.isEmpty(), qPrintable(mac));
        site_memory memory;
        std::string warning;
        memory.load(site_memory_path(), warning);
        QVERIFY2(warning.empty(), warning.c_str());
        QVERIFY(!memory.sites().contains("10.86.1.0/24"));

        // The next scan is the site's first again.
        QVERIFY(scan_to_the_end(dlg));
        rows = rows_of(dlg);
        QCOMPARE(rows.size(), std::size_t{3});
        for (const auto& [mac, v] : rows) QVERIFY2(!v.marked && v.mark_tip.isEmpty(), qPrintable(mac));
        memory.load(site_memory_path(), warning);
        QCOMPARE(memory.devices("10.86.1.0/24").size(), std::size_t{3});
    }

    void unreadableMemoryFileIsSetAsideWithAWarning() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.88.1.1/24");
        net.spawn_sim(net.add_host(s0, {"10.88.1.10/24"}), {"--mac", GATE, "--name", "Gate"});
        lab::network::enter in(net.computer());
        const fs::path path = site_memory_path();
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "{ not a memory file";

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QVERIFY(scan_to_the_end(dlg));
        QCOMPARE(status_line_of(dlg)->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));
        QCOMPARE(table_of(dlg)->model()->rowCount(), 1);
        const QString warned = dlg.StatusDetail();
        QVERIFY2(warned.startsWith(QStringLiteral("Warning: The remembered devices in ") +
                                   QString::fromStdString(path.string())),
                 qPrintable(warned));
        int set_aside = 0;
        for (const auto& e : fs::directory_iterator(path.parent_path()))
            if (e.path().filename().string().starts_with("sites.json.corrupt-")) ++set_aside;
        QCOMPARE(set_aside, 1);

        // The scan was remembered anew: the next one warns of nothing.
        QVERIFY(scan_to_the_end(dlg));
        QCOMPARE(dlg.StatusDetail(), QString());
        site_memory memory;
        std::string warning;
        memory.load(path.string(), warning);
        QVERIFY2(warning.empty(), warning.c_str());
        QCOMPARE(memory.devices("10.88.1.0/24").size(), std::size_t{1});
    }

    void deviceOutsideItsSubnetCarriesTheHint() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int s0 = net.add_subnet("10.89.1.1/24");
        // Its address lies in no subnet of the computer; its answers reach
        // the computer through a route straight out of its link.
        const std::string outsider = net.add_host(s0, {"192.168.77.10/24"});
        const auto route = net.run(outsider, {"ip", "route", "add", "default", "dev", "eth0"});
        QVERIFY2(route.status == 0, route.err.c_str());
        net.spawn_sim(outsider, {"--mac", GATE, "--name", "Stray"});
        net.spawn_sim(net.add_host(s0, {"10.89.1.10/24"}), {"--mac", PUMP, "--name", "Pump"});
        lab::network::enter in(net.computer());

        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QVERIFY(scan_to_the_end(dlg));
        const auto rows = rows_of(dlg);
        QCOMPARE(rows.size(), std::size_t{2});
        for (const auto& [mac, v] : rows) {
            const bool stray = mac == QLatin1String(GATE);
            QCOMPARE(v.marked, stray);
            QCOMPARE(v.mark_tip, stray ? QStringLiteral("answers only by broadcast: give it an address in "
                                                        "10.89.1.0/24 with Set IP")
                                       : QString());
        }
    }
};

QTEST_MAIN(SiteLabTest)
#include "site_lab_test.moc"
