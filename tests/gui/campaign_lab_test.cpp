// Firmware to five devices at once from the window, inside the lab: five
// simulated devices with TFTP receivers on the computer's subnet, all five
// rows selected, one upload, and each device ends ok and answers again.
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include "gui_lab.h"
#include "gui_support.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/op_report.h"
#include "ui/DlgCampaign.h"
#include "ui/campaign_runner.h"

using namespace gui_test;

// Runs the real window against simulated devices inside a lab network. Each test adds a subnet and
// a host, spawns the simulator there, enters the computer's side and only then makes the window,
// so that its scan goes out into the lab. The scan fills the table, selecting every row turns the
// buttons to their form for several devices, and a handler set beforehand fills in the dialog that
// a button opens. The campaign then runs while the test pumps events, and its outcome is read from
// the runner, the view, the exported report or the simulator's own output.
class CampaignLabTest : public QObject {
    Q_OBJECT

private slots:
    void uploadToFiveSelectedRows() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int subnet = net.add_subnet("10.78.1.1/24");
        const std::string host = net.add_host(subnet, {"10.78.1.20/24"});
        lab::process& sim = net.spawn_sim(host, {"--tftp", "--count", "5", "--mac", "02:00:00:00:0E:01", "--ip",
                                                 "10.78.1.20", "--distinct-ips", "--add-addresses"});
        // Declared before the window and so destroyed after it: the window is made, used and torn
        // down while the test is still inside the computer's network.
        const lab::network::enter inside(net.computer());
        fresh_settings();
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();

        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        // The scan is over only when the list was refreshed and the buttons are enabled again. The
        // limit is the listening time plus 15 seconds, times 1000 for milliseconds.
        QVERIFY(pump_until([&] { return dlg.refreshed() && dlg.all_buttons(true); }, (kListenTime + 15) * 1000));
        QCOMPARE(table_of(dlg)->model()->rowCount(), 5);
        table_of(dlg)->selectAll();
        QCOMPARE(button_of(dlg, "btnUpload")->text(), QStringLiteral("Upload firmware to 5 devices..."));

        QTemporaryDir dir;
        const QString fw = dir.filePath(QStringLiteral("fw.bin"));
        {
            // The inner block closes the file, and so flushes its 20000 bytes, before the dialog
            // is given the path.
            QFile f(fw);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(20000, 'q'));
        }
        // Set before the click below: the dialog is modal and holds that click until it closes, so
        // nothing after the click could fill it in.
        on_next_modal([&](QWidget* w) {
            child<QLineEdit>(w, "editFile")->setText(fw);
            QTest::mouseClick(child<QPushButton>(w, "btnUploadMany"), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(dlg, "btnUpload"), Qt::LeftButton);
        // Checked without pumping: the campaign and its view must exist as soon as the click
        // returns, while the work itself goes on behind them.
        QVERIFY(dlg.Campaign() != nullptr && dlg.CampaignView() != nullptr);
        // The window's own operations wait for it.
        QVERIFY(!button_of(dlg, "btnScan")->isEnabled());
        QVERIFY(pump_until([&] { return !dlg.CampaignRunning(); }, 60000));

        const auto& results = dlg.Campaign()->Results();
        QCOMPARE(results.size(), std::size_t{5});
        for (const op_result& r : results) {
            QCOMPARE(op_outcome_name(r.outcome), "ok");
            QVERIFY2(r.verified, r.reason.c_str());
            QCOMPARE(r.bytes, std::uint64_t{20000});
        }
        auto* table = dlg.CampaignView()->findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(table->item(row, CDlgCampaign::col_outcome)->text(), QStringLiteral("ok"));
            QCOMPARE(table->item(row, CDlgCampaign::col_verified)->text(), QStringLiteral("yes"));
        }
        QVERIFY(dlg.all_buttons(true));
        // Each simulated device took one whole transfer.
        int done = 0;
        // Asks the device side as well. A line adds 1 only when it holds both texts, so five
        // finished transfers give 5, and a device that took the file twice would make it 6.
        for (const std::string& line : sim.lines_so_far(300))
            done += line.find("\"event\":\"tftp\"") != std::string::npos &&
                    line.find("\"outcome\":\"done\"") != std::string::npos;
        QCOMPARE(done, 5);
    }

    // An IP plan applied from the window: its path typed into the plan's
    // entry, each device moved, and the view and its report naming each
    // device at the address it answers at now.
    void applyPlanShowsTheNewAddresses() {
        GUI_REQUIRE_LAB();
        lab::network net;
        const int subnet = net.add_subnet("10.78.2.1/24");
        const std::string host = net.add_host(subnet, {"10.78.2.20/24"});
        net.spawn_sim(host, {"--count", "2", "--mac", "02:00:00:00:0E:11", "--ip", "10.78.2.20", "--distinct-ips",
                             "--add-addresses", "--name", "Valve %n"});
        const lab::network::enter inside(net.computer());
        fresh_settings();
        recording_dlg dlg(nullptr, kListenTime);
        dlg.show();
        QTest::mouseClick(button_of(dlg, "btnScan"), Qt::LeftButton);
        QVERIFY(pump_until([&] { return dlg.refreshed() && dlg.all_buttons(true); }, (kListenTime + 15) * 1000));
        QCOMPARE(table_of(dlg)->model()->rowCount(), 2);
        table_of(dlg)->selectAll();

        QTemporaryDir dir;
        const QString plan = dir.filePath(QStringLiteral("plan.csv"));
        {
            QFile f(plan);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0E:11,10.78.2.60,255.255.255.0,,0\n"
                    "02:00:00:00:0E:12,10.78.2.61,255.255.255.0,,0\n");
        }
        on_next_modal([&](QWidget* w) {
            auto* entry = child<QLineEdit>(w, "editPlan");
            entry->setFocus();
            // Return makes the dialog read the typed path. It has to come before the click,
            // because Apply has nothing to apply until a plan was read.
            QTest::keyClicks(entry, plan);
            QTest::keyClick(entry, Qt::Key_Return);
            QTest::mouseClick(child<QPushButton>(w, "btnApplyPlan"), Qt::LeftButton);
        });
        QTest::mouseClick(button_of(dlg, "btnSetIP"), Qt::LeftButton);
        QVERIFY(dlg.Campaign() != nullptr && dlg.CampaignView() != nullptr);
        QVERIFY(pump_until([&] { return !dlg.CampaignRunning(); }, 60000));

        // Keyed by MAC, so the checks hold whichever device is listed first; at() throws for a MAC
        // that the plan does not name.
        const std::map<std::string, std::string> moved{{"02:00:00:00:0E:11", "10.78.2.60"},
                                                       {"02:00:00:00:0E:12", "10.78.2.61"}};
        auto* table = dlg.CampaignView()->findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        QString error;
        const QString path = dir.filePath(QStringLiteral("report.json"));
        QVERIFY2(dlg.CampaignView()->ExportReport(path, error), qPrintable(error));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        std::string problem;
        const std::vector<op_result> report = read_report(f.readAll().toStdString(), problem);
        QVERIFY2(problem.empty(), problem.c_str());
        QCOMPARE(report.size(), std::size_t{2});
        for (int row = 0; row < 2; ++row) {
            // Report entry and table row with the same index must be the same device: both are
            // compared through the MAC of the report's entry.
            const op_result& r = report[static_cast<std::size_t>(row)];
            QCOMPARE(op_outcome_name(r.outcome), "ok");
            QVERIFY2(r.verified, r.reason.c_str());
            const std::string mac = mac_format(r.target.mac);
            QCOMPARE(ipv4_text(r.target.ip.net()), moved.at(mac));
            QCOMPARE(table->item(row, CDlgCampaign::col_mac)->text().toStdString(), mac);
            QCOMPARE(table->item(row, CDlgCampaign::col_ip)->text().toStdString(), moved.at(mac));
            QCOMPARE(table->item(row, CDlgCampaign::col_verified)->text(), QStringLiteral("yes"));
            // Only the beginning is compared, since the simulator was given the pattern "Valve %n"
            // and not a fixed name.
            QVERIFY(table->item(row, CDlgCampaign::col_name)->text().startsWith(QStringLiteral("Valve ")));
        }
    }
};

QTEST_MAIN(CampaignLabTest)
#include "campaign_lab_test.moc"
