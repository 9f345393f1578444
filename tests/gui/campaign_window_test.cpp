// Several devices at once from the window: the labels that name how many
// rows are selected, the campaign view over a job that stands in for the
// network (outcomes, Cancel, the exported report), the IP plan's preview,
// and the window refusing a campaign while an operation of its own runs.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>


#include <atomic>
#include <memory>

#include "gui_support.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/op_report.h"
#include "ui/DlgCampaign.h"
#include "ui/DlgCampaignSetup.h"
#include "ui/campaign_runner.h"

using namespace gui_test;

namespace {

// Tests the parts of the window that deal with several devices, with no network behind them. A
// scripted job stands for the work on each device and a function such as all_seen for the search
// afterwards; both go to a CampaignRunner, and a CDlgCampaign over that runner shows what came of
// them. The helpers share one numbering: device i has a MAC ending in i + 1 and the address
// 10.77.1.(20 + i), whether it is a campaign's target or a row of the window, and the plan files
// name the same MACs. In each test the runner is declared before its view, so the view is
// destroyed first.
mac_bytes mac_n(std::uint8_t n) { return {0x02, 0x00, 0x00, 0x00, 0x0C, n}; }

// Target i gets the MAC ending in i + 1 and the base address plus i: the third one is
// 02:00:00:00:0C:03 at 10.77.1.22. The number is cut to one byte, so the MACs are distinct only up
// to 256 targets.
std::vector<op_target> targets_of(int n) {
    std::vector<op_target> out;
    for (int i = 0; i < n; ++i)
        out.push_back(op_target{mac_n(static_cast<std::uint8_t>(i + 1)),
                                ipv4::from_host(0x0A4D0114u + static_cast<std::uint32_t>(i))});  // 10.77.1.20 ...
    return out;
}

// Every target seen again where it should be.
void all_seen(std::vector<verify_item>& items, std::chrono::seconds, const std::atomic<bool>&) {
    // Copying the expected address means that a job which moves its devices is confirmed at the
    // new address, without a search function of its own. The time limit and the cancel flag go
    // unused because this returns at once.
    for (verify_item& v : items) {
        v.seen = true;
        v.seen_at = v.expect;
    }
}

// A job whose outcome per target is the letter at its index: o ok, f failed
// ("refused"), c waits until cancelled.
op_job scripted_job(const std::string& script, std::atomic<int>* running = nullptr) {
    op_job job;
    // The script is captured by value, as the job is used after this function has returned. The
    // counter is a bare pointer, so the caller's atomic has to outlive the campaign. A target past
    // the end of the script counts as o: with "of", the third target succeeds.
    job.run = [script, running](std::size_t i, const op_target&, op_context& ctx) {
        op_attempt a;
        const char what = i < script.size() ? script[i] : 'o';
        if (what == 'c') {
            // Counted up before the wait and down after it, so the counter tells a test how many
            // devices are being worked on at that moment. The wait ends only by cancelling.
            if (running != nullptr) ++*running;
            while (!ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (running != nullptr) --*running;
            a.outcome = op_outcome::cancelled;
            a.reason = "cancelled";
            return a;
        }
        // Reported before the outcome is chosen, so a refused device has 1000 bytes too and its
        // progress reads like that of one that succeeded.
        ctx.progress(1000);
        a.bytes = 1000;
        // For f, and any letter other than o and c, the outcome is left as a new op_attempt has
        // it; viewShowsEachOutcome expects that to appear as "failed".
        if (what == 'o') a.outcome = op_outcome::ok;
        else a.reason = "refused";
        return a;
    };
    return job;
}

// Shown and active, so that keys reach it.
void show_active(QDialog& dlg) {
    // A void function, because QVERIFY leaves the function it stands in with a plain return. The
    // wait matters: key events go to the focused widget of the active window.
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

// A table widget returns null for a cell that was never filled. That reads as empty text here, so
// a test can compare a blank cell with QString() whether or not the view made an item for it.
QString cell(QTableWidget* t, int row, int col) {
    const QTableWidgetItem* item = t->item(row, col);
    return item != nullptr ? item->text() : QString();
}

// What the view's Export report writes to a fresh folder: the file's text,
// and the report read back from it. False when either step fails.
bool export_and_read_back(CDlgCampaign& view, std::string& text, std::vector<op_result>& back) {
    // The folder and the report in it are deleted when this returns, which is why the text and the
    // results are handed out through the parameters.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    QString error;
    QFile f(path);
    // The order counts: the file does not exist until ExportReport has written it, and || opens it
    // only after the export succeeded. If either step fails, text and back stay as the caller
    // passed them.
    if (!view.ExportReport(path, error) || !f.open(QIODevice::ReadOnly)) return false;
    text = f.readAll().toStdString();
    std::string problem;
    back = read_report(text, problem);
    return problem.empty();
}

}  // namespace

// Qt Test calls init and cleanup around each data row as well as each plain test, so no case sees
// the devices or the selection of the one before it.
class CampaignWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CPelodrixDlg> dlg;

    // Fills the window's list with n devices that match targets_of(n) in MAC and address, named
    // "Pump 0", "Pump 1" and so on.
    void list_devices(int n) {
        for (int i = 0; i < n; ++i) {
            const std::string ip = "10.77.1." + std::to_string(20 + i);
            QVERIFY(send_from_worker(*dlg, make_device("10.77.1.1", ip.c_str(), mac_n(static_cast<std::uint8_t>(i + 1)),
                                                       "Pump " + std::to_string(i))));
        }
        // The table is expected to show the devices only after this event was taken from the
        // queue, so the row count is waited for and not compared at once.
        dlg->EventQueue()->push(ev::refresh_devices{});
        QVERIFY(pump_until([&] { return table_of(*dlg)->model()->rowCount() == n; }, 5000));
    }

    // Selects the first n rows of the table as it is shown. Select without a clearing flag adds
    // each row to those before it, and Rows widens the index in column 0 to the whole row.
    void select_rows(int n) {
        QTableView* t = table_of(*dlg);
        t->clearSelection();
        for (int r = 0; r < n; ++r)
            t->selectionModel()->select(t->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Returns the entries above the menu's first separator, where the operations on the selected
    // devices stand; what follows the separator is left out.
    QStringList menu_operations() {
        const auto menu = dlg->RowMenu();
        QStringList out;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) break;
            out << a->text();
        }
        return out;
    }

private slots:
    // When this check fails, Qt Test does not run the test function, so the tests may use dlg
    // without asking whether it is set.
    void init() { QVERIFY(open_window(dlg)); }
    void cleanup() { dlg.reset(); }

    // Gives the texts for one, two and four selected rows. From two rows on, reboot and upload
    // name the count, while the address button changes its operation and offers an IP plan without
    // a count. The menu has the same wording with its shortcut marks.
    void labelsNameTheSelectedCount_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("one row: as ever")
            << 1 << QStringList{"Reboot", "Set IP addresses", "Upload firmware"}
            << QStringList{"&Reboot...", "&Set IP addresses...", "&Upload firmware..."};
        QTest::newRow("two rows")
            << 2 << QStringList{"Reboot 2 devices...", "Apply IP plan...", "Upload firmware to 2 devices..."}
            << QStringList{"&Reboot 2 devices...", "&Apply IP plan...", "&Upload firmware to 2 devices..."};
        QTest::newRow("all four rows")
            << 4 << QStringList{"Reboot 4 devices...", "Apply IP plan...", "Upload firmware to 4 devices..."}
            << QStringList{"&Reboot 4 devices...", "&Apply IP plan...", "&Upload firmware to 4 devices..."};
    }
    void labelsNameTheSelectedCount() {
        QFETCH(int, selected);
        QFETCH(QStringList, buttons);
        QFETCH(QStringList, menu);
        list_devices(4);
        select_rows(selected);
        QCOMPARE(dlg->SelectedDevices().size(), static_cast<std::size_t>(selected));
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas in the list would otherwise split it into further macro arguments.
        QCOMPARE((QStringList{button_of(*dlg, "btnReboot")->text(), button_of(*dlg, "btnSetIP")->text(),
                              button_of(*dlg, "btnUpload")->text()}),
                 buttons);
        QCOMPARE(menu_operations(), menu);
        // Each label is shown whole: the buttons widen for it (the window
        // with them where it must).
        QCoreApplication::processEvents();
        // Widths are read only after the pending events were handled, since a layout takes up new
        // size hints through a posted event. A button narrower than its hint would cut its label
        // short.
        for (const char* name : {"btnReboot", "btnSetIP", "btnUpload"}) {
            QPushButton* b = button_of(*dlg, name);
            QVERIFY2(b->width() >= b->sizeHint().width(),
                     qPrintable(QStringLiteral("%1 is %2 wide for a label that needs %3")
                                    .arg(b->text()).arg(b->width()).arg(b->sizeHint().width())));
        }
        // Back to one row: the single-device labels return.
        table_of(*dlg)->selectRow(0);
        QCOMPARE(button_of(*dlg, "btnUpload")->text(), QStringLiteral("Upload firmware"));
    }

    // With rows 0 to 2 selected, a click on row 1 falls inside and all 3 stay selected. With rows
    // 0 and 1 selected, a click on row 3 falls outside, so that row alone becomes the selection
    // and the menu returns to its wording for one device.
    void rightClickKeepsASelectionItFallsIn_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QString>("firstEntry");
        QTest::addColumn<int>("after");
        QTest::newRow("inside three selected rows") << 3 << 1 << "&Reboot 3 devices..." << 3;
        QTest::newRow("outside two selected rows") << 2 << 3 << "&Reboot..." << 1;
    }
    void rightClickKeepsASelectionItFallsIn() {
        QFETCH(int, selected);
        QFETCH(int, clicked);
        QFETCH(QString, firstEntry);
        QFETCH(int, after);
        list_devices(4);
        select_rows(selected);
        QString seen;
        // Started before the signal is emitted, because the popup menu keeps the emit from
        // returning until it is closed. The timer fires inside the menu's own event loop, notes
        // the first entry and closes it. If no menu came up, seen stays empty and the comparison
        // fails.
        QTimer::singleShot(50, [&] {
            if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                seen = m->actions().constFirst()->text();
                m->close();
            }
        });
        QTableView* t = table_of(*dlg);
        // Emits what a right click would cause. The position is in the viewport's coordinates,
        // which is also what visualRect gives.
        emit t->customContextMenuRequested(t->visualRect(t->model()->index(clicked, 0)).center());
        QCOMPARE(seen, firstEntry);
        QCOMPARE(dlg->SelectedDevices().size(), static_cast<std::size_t>(after));
    }

    // A device that failed is not looked for afterwards, so its verified cell is blank and not
    // "no". The summary's last number counts devices that were ok but not found: "ofo" gives 2 ok,
    // 1 not ok and 0.
    void viewShowsEachOutcome_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QStringList>("verified");
        QTest::addColumn<QString>("summary");
        QTest::newRow("all ok") << "ooo" << QStringList{"ok", "ok", "ok"} << QStringList{"yes", "yes", "yes"}
                                << "3 devices: 3 ok, 0 not ok, 0 ok but not seen again";
        QTest::newRow("one refused") << "ofo" << QStringList{"ok", "failed", "ok"} << QStringList{"yes", "", "yes"}
                                     << "3 devices: 2 ok, 1 not ok, 0 ok but not seen again";
        QTest::newRow("all refused") << "ff" << QStringList{"failed", "failed"} << QStringList{"", ""}
                                     << "2 devices: 0 ok, 2 not ok, 0 ok but not seen again";
        QTest::newRow("one device") << "o" << QStringList{"ok"} << QStringList{"yes"}
                                    << "1 device: 1 ok, 0 not ok, 0 ok but not seen again";
    }
    void viewShowsEachOutcome() {
        QFETCH(QString, script);
        QFETCH(QStringList, outcomes);
        QFETCH(QStringList, verified);
        QFETCH(QString, summary);
        CampaignRunner runner;
        op_settings s;
        // Fewer at once than the longest script has targets, so with three devices one has to wait
        // for its turn.
        s.parallel = 2;
        QVERIFY(runner.Start(targets_of(static_cast<int>(script.size())), scripted_job(script.toStdString()), s,
                             all_seen));
        const QStringList names{QStringLiteral("Pump 0"), QStringLiteral("Pump 1")};  // the third is not listed
        // The 1000 is what the progress is measured against: the scripted job reports 1000 bytes,
        // which makes 100%. The names belong to the rows by index, and a row past their end shows
        // a blank name.
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Upload firmware"), 1000, names);
        view.show();
        // The table is compared straight after Running() turns false, with no more events pumped,
        // so the last outcomes have to be in the view by then.
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        auto* table = view.findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        QVERIFY(table != nullptr);
        QCOMPARE(table->rowCount(), outcomes.size());
        QCOMPARE(table->horizontalHeaderItem(CDlgCampaign::col_name)->text(), QStringLiteral("Name"));
        for (int r = 0; r < outcomes.size(); ++r) {
            QCOMPARE(cell(table, r, CDlgCampaign::col_name), r < names.size() ? names[r] : QString());
            // An ok device goes one step further than a refused one: it was found again and ends
            // as "verified", while the refused one stays at "done".
            QCOMPARE(cell(table, r, CDlgCampaign::col_state),
                     outcomes[r] == "ok" ? QStringLiteral("verified") : QStringLiteral("done"));
            QCOMPARE(cell(table, r, CDlgCampaign::col_mac), QString::fromStdString(mac_format(mac_n(static_cast<std::uint8_t>(r + 1)))));
            QCOMPARE(cell(table, r, CDlgCampaign::col_outcome), outcomes[r]);
            QCOMPARE(cell(table, r, CDlgCampaign::col_verified), verified[r]);
            QCOMPARE(cell(table, r, CDlgCampaign::col_reason),
                     outcomes[r] == "ok" ? QString() : QStringLiteral("refused"));
            QCOMPARE(cell(table, r, CDlgCampaign::col_progress), QStringLiteral("1000 bytes (100%)"));
        }
        QCOMPARE(view.Summary(), summary);
        QVERIFY(view.findChild<QPushButton*>(QStringLiteral("btnCampaignClose"))->isEnabled());
        QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("btnCampaignCancel"))->isEnabled());
    }

    void cancelLeavesNothingRunning() {
        // Taken before the runner starts, so that threads belonging to the window and to Qt are
        // part of the baseline and not mistaken for the campaign's.
        const int threads_before = thread_count();
        std::atomic<int> waiting{0};
        CampaignRunner runner;
        op_settings s;
        s.parallel = 3;
        QVERIFY(runner.Start(targets_of(6), scripted_job("cccccc", &waiting), s, all_seen));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Reboot"));
        view.show();
        // Six targets with three at once: the scripted devices wait until cancelled, so the count
        // rises to 3 and stays there while the other three have not begun.
        QVERIFY(pump_until([&] { return waiting.load() == 3; }, 5000));
        // The view stays while devices are at work.
        view.reject();
        QVERIFY(view.isVisible());
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("btnCampaignCancel")), Qt::LeftButton);
        QVERIFY(pump_until([&] { return !runner.Running(); }, 5000));
        // Each job counts itself down after leaving its wait, so zero means that none is still
        // inside the script once the runner says it has ended.
        QCOMPARE(waiting.load(), 0);
        // The results call all six cancelled, also the three that never began; only the summary
        // tells the two groups apart.
        for (const op_result& r : runner.Results()) QCOMPARE(r.outcome, op_outcome::cancelled);
        // Three were at work when cancelled, three never began: neither is done.
        QCOMPARE(view.Summary(), QStringLiteral("6 devices: 0 ok, 6 not ok (3 cancelled, 3 not started), 0 ok but not seen again (cancelled)"));
        bool fell = false;
        // Threads may take a moment to disappear after Running() turns false, so the count is
        // polled for about two seconds, 400 times 5 ms. Less than the baseline is accepted too,
        // since an unrelated thread may have ended meanwhile.
        for (int i = 0; i < 400 && !fell; ++i) {
            fell = thread_count() <= threads_before;
            if (!fell) QTest::qWait(5);
        }
        QVERIFY2(fell, "the engine's threads outlived the campaign");
        // The same call that was refused above while devices were at work now closes the view.
        view.reject();
        QVERIFY(!view.isVisible());
    }

    // A canary wave that failed holds back the rest, and the view says why
    // it stopped.
    void aFailedWaveStopsAndSaysSo() {
        CampaignRunner runner;
        op_settings settings;
        // The first wave holds one device and the other two come after it. The script fails that
        // first one; the two others would succeed if they were begun, so an ok in the results
        // would show that the stop did not work.
        settings.waves = {1};
        QVERIFY(runner.Start(targets_of(3), scripted_job("foo"), settings, all_seen));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Upload firmware"));
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        // Held back by a failed wave, a device is "skipped", unlike the devices of a cancelled
        // campaign that never began. Both kinds appear as "not started" in the summary.
        QCOMPARE(runner.Results()[1].outcome, op_outcome::skipped);
        QCOMPARE(runner.Results()[2].reason, std::string("not started: wave 1 had failures"));
        QCOMPARE(view.Summary(),
                 QStringLiteral("3 devices: 0 ok, 3 not ok (2 not started), 0 ok but not seen again; stopped: wave 1 had failures"));
        // The first ran and failed; the rest were never begun.
        auto* table = view.findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        QCOMPARE(cell(table, 0, CDlgCampaign::col_state), QStringLiteral("done"));
        QCOMPARE(cell(table, 1, CDlgCampaign::col_state), QStringLiteral("not started"));
        QCOMPARE(cell(table, 2, CDlgCampaign::col_state), QStringLiteral("not started"));
        QCOMPARE(cell(table, 1, CDlgCampaign::col_outcome), QStringLiteral("skipped"));
    }

    // "no" says a device was looked for and not found: before its check it
    // is blank, also once its own work is done.
    void verifiedStaysBlankUntilTheDeviceWasLookedFor() {
        // Set by the test and read by a worker thread, hence atomic. It is captured by reference
        // and so declared before the runner.
        std::atomic<bool> release{false};
        op_job job = scripted_job("oo");
        // The old function is copied into inner before the assignment replaces job.run, so the
        // wrapper calls the script and not itself. Only the second device is held back; looking at
        // cancelled() as well lets a cancelled campaign end without the release.
        job.run = [inner = job.run, &release](std::size_t i, const op_target& t, op_context& ctx) {
            while (i == 1 && !release.load() && !ctx.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return inner(i, t, ctx);
        };
        CampaignRunner runner;
        op_settings s;
        // Both devices have to be in work together: the first must finish while the second is
        // still held.
        s.parallel = 2;
        // Looked for, never found.
        QVERIFY(runner.Start(targets_of(2), job, s,
                             [](std::vector<verify_item>&, std::chrono::seconds, const std::atomic<bool>&) {}));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Reboot"));
        auto* table = view.findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        // The first device is done here and the second is not, so the search for the devices has
        // not begun. That is the moment in which the verified cell must still be blank.
        QVERIFY(pump_until([&] { return cell(table, 0, CDlgCampaign::col_state) == QStringLiteral("done"); }, 5000));
        QCOMPARE(cell(table, 0, CDlgCampaign::col_outcome), QStringLiteral("ok"));
        QCOMPARE(cell(table, 0, CDlgCampaign::col_verified), QString());
        release = true;
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        // The search function left its items untouched, so both devices were looked for without
        // being found and now read "no".
        for (int r = 0; r < 2; ++r) QCOMPARE(cell(table, r, CDlgCampaign::col_verified), QStringLiteral("no"));
    }

    // Each device of an IP plan is listed, and reported, where it answers
    // after the change, as pelodrix-cli setip --plan reports it.
    void planViewAndReportShowTheNewAddress() {
        const auto targets = targets_of(2);
        const ipv4 moved[2] = {ipv4::from_octets(10, 77, 1, 50), ipv4::from_octets(10, 77, 1, 51)};
        op_job job = scripted_job("oo");
        // Tells the campaign where to look for device i. all_seen answers with that same address,
        // and this is how it reaches the table and the report. The array is captured by reference
        // and is declared before the runner, so it lives longer.
        job.expect = [&moved](std::size_t i, const op_target&) { return moved[i]; };
        CampaignRunner runner;
        QVERIFY(runner.Start(targets, job, op_settings{}, all_seen));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Apply IP plan"));
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        auto* table = view.findChild<QTableWidget*>(QStringLiteral("campaignTable"));
        std::string text;
        std::vector<op_result> back;
        QVERIFY(export_and_read_back(view, text, back));
        QCOMPARE(back.size(), std::size_t{2});
        for (int r = 0; r < 2; ++r) {
            const QString now = QString::fromStdString(ipv4_text(moved[r].net()));
            QCOMPARE(cell(table, r, CDlgCampaign::col_ip), now);
            QCOMPARE(cell(table, r, CDlgCampaign::col_verified), QStringLiteral("yes"));
            // The address read back is the new one, while the MAC is still that of the original
            // target: the MAC is what ties an entry to its device across the change.
            QCOMPARE(back[static_cast<std::size_t>(r)].target.ip, moved[r]);
            QCOMPARE(back[static_cast<std::size_t>(r)].target.mac, targets[static_cast<std::size_t>(r)].mac);
            QVERIFY(back[static_cast<std::size_t>(r)].verified);
        }
    }

    // The note is compared only by its beginning, because the reason after the colon is the
    // system's wording. Nobody can create a file directly in /proc, not even root, so that case
    // fails whoever runs the tests.
    void exportNoteStandsBesideTheSummary_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("note");  // %1: the path
        QTest::newRow("written") << "report.json" << "Report written to %1";
        QTest::newRow("a place that cannot be written") << "/proc/report.json" << "Cannot write %1: ";
    }
    void exportNoteStandsBesideTheSummary() {
        QFETCH(QString, file);
        QFETCH(QString, note);
        CampaignRunner runner;
        QVERIFY(runner.Start(targets_of(2), scripted_job("of"), op_settings{}, all_seen));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Upload firmware"));
        view.show();
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        // Kept from before the export, to show afterwards that the note has its own place and does
        // not replace the summary.
        const QString summary = view.Summary();
        QTemporaryDir dir;
        // A name that starts with a slash is used as it is; any other goes into the temporary
        // folder, so the written case leaves nothing behind.
        const QString path = file.startsWith(QLatin1Char('/')) ? file : dir.filePath(file);
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            QVERIFY(fd != nullptr);
            // Offered in the home folder, not where the program was started.
            QCOMPARE(QFileInfo(fd->directory().absolutePath()).canonicalFilePath(),
                     QFileInfo(QDir::homePath()).canonicalFilePath());
            fd->selectFile(path);
            // QFileDialog declares accept() as protected, so it is called through QDialog, where
            // it is public. The call is virtual and still reaches the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
        });
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("btnCampaignExport")), Qt::LeftButton);
        // The click returns only after the file dialog was closed, so the note can be read without
        // waiting.
        QVERIFY2(view.ExportNote().startsWith(note.arg(path)), qPrintable(view.ExportNote()));
        QCOMPARE(view.Summary(), summary);
        QCOMPARE(child<QLabel>(&view, "campaignSummary")->text(), QStringLiteral("2 devices: 1 ok, 1 not ok, 0 ok but not seen again"));
        // The next export is offered beside the last one.
        QString offered;
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            QVERIFY(fd != nullptr);
            // Canonical paths are compared because one folder can be spelled in two ways when a
            // symbolic link is on its path.
            offered = QFileInfo(fd->directory().absolutePath()).canonicalFilePath();
            static_cast<QDialog*>(fd)->reject();
        });
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("btnCampaignExport")), Qt::LeftButton);
        // This holds for the failed export as well: after /proc/report.json the next dialog starts
        // in /proc, so the folder is remembered whether or not the file could be written.
        QCOMPARE(offered, QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath());
    }

    void exportWritesTheCommandLinesReport() {
        CampaignRunner runner;
        QVERIFY(runner.Start(targets_of(3), scripted_job("ofo"), op_settings{}, all_seen));
        CDlgCampaign view(nullptr, &runner, QStringLiteral("Upload firmware"));
        QVERIFY(pump_until([&] { return !runner.Running(); }, 10000));
        std::string written;
        std::vector<op_result> back;
        QVERIFY(export_and_read_back(view, written, back));
        // The file must equal report_json of the runner's results character for character; the
        // reading back below then shows that outcome, reason and target survive the trip.
        QCOMPARE(written, report_json(runner.Results()));
        QCOMPARE(back.size(), std::size_t{3});
        QCOMPARE(back[0].outcome, op_outcome::ok);
        QVERIFY(back[0].verified);
        QCOMPARE(back[1].outcome, op_outcome::failed);
        QCOMPARE(back[1].reason, std::string("refused"));
        QCOMPARE(back[1].target, targets_of(3)[1]);
        // A folder that does not exist is reported, not passed over.
        QTemporaryDir dir;
        QString error;
        // Neither no nor no/such exists in the fresh folder, and the export is expected to fail
        // rather than create them.
        QVERIFY(!view.ExportReport(dir.filePath(QStringLiteral("no/such/report.json")), error));
        QVERIFY(!error.isEmpty());
    }

    void planPreviewHoldsApplyBackOnConflicts_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("applyAtOnce");
        QTest::newRow("clean") << "mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0C:01,10.77.1.50,255.255.255.0,,0\n"
                                  "02:00:00:00:0C:02,10.77.1.51,255.255.255.0,,0\n"
                               << 2 << QStringList{} << true;
        QTest::newRow("one address twice")
            << "mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0C:01,10.77.1.50,255.255.255.0,,0\n"
               "02:00:00:00:0C:02,10.77.1.50,255.255.255.0,,0\n"
            << 2 << QStringList{"duplicate-address"} << false;
        QTest::newRow("unknown device and foreign subnet")
            << "mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0C:09,10.99.1.50,255.255.255.0,,0\n" << 1
            << QStringList{"outside-local", "unknown-mac"} << false;
    }
    void planPreviewHoldsApplyBackOnConflicts() {
        QFETCH(QString, plan);
        QFETCH(int, rows);
        QFETCH(QStringList, kinds);
        QFETCH(bool, applyAtOnce);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(plan.toUtf8());
        }
        std::vector<ipv4_addr_row> local(1);
        local[0].addr = net_addr("10.77.1.1");
        local[0].prefix = 24;
        local[0].ifindex = 2;
        local[0].type_flags = ADDR_ROW_PRIMARY;
        CDlgApplyPlan dlgPlan(nullptr, targets_of(2), local);
        const bool loaded = dlgPlan.LoadPlan(path);
        QVERIFY2(loaded, qPrintable(dlgPlan.findChild<QLabel*>(QStringLiteral("labelProblem"))->text()));
        auto* preview = dlgPlan.findChild<QTableWidget*>(QStringLiteral("planPreview"));
        QCOMPARE(preview->rowCount(), rows);
        QStringList got;
        for (const plan_conflict& c : dlgPlan.Conflicts()) got << QString::fromLatin1(plan_conflict_name(c.kind));
        got.sort();
        QCOMPARE(got, kinds);
        auto* list = dlgPlan.findChild<QListWidget*>(QStringLiteral("listConflicts"));
        // The list is never empty: without conflicts it has one line all the same, hence 1 and not
        // 0 for the clean plan.
        QCOMPARE(list->count(), kinds.isEmpty() ? 1 : static_cast<int>(kinds.size()));
        QCOMPARE(dlgPlan.ApplyEnabled(), applyAtOnce);
        auto* anyway = dlgPlan.findChild<QCheckBox*>(QStringLiteral("checkApplyAnyway"));
        // The box can be used only when something holds Apply back.
        QCOMPARE(anyway->isEnabled(), !applyAtOnce);
        // setChecked works on a disabled box too, so the clean plan passes through here as well,
        // and Apply has to stay enabled for it.
        anyway->setChecked(true);
        QVERIFY(dlgPlan.ApplyEnabled());
    }

    // The plan's entry takes a typed path; Enter reads it, and does not
    // press Apply.
    void typedPlanPathIsReadLikeAChosenOne_data() {
        QTest::addColumn<bool>("readable");
        QTest::newRow("a plan that reads") << true;
        QTest::newRow("no such file") << false;
    }
    void typedPlanPathIsReadLikeAChosenOne() {
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath(readable ? QStringLiteral("plan.csv") : QStringLiteral("missing.csv"));
        if (readable) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0C:01,10.77.1.50,255.255.255.0,,0\n");
        }
        CDlgApplyPlan dlgPlan(nullptr, targets_of(2), {});
        // In a dialog, Enter normally presses the default button. The spy shows that here it reads
        // the plan and leaves the dialog open.
        QSignalSpy accepted(&dlgPlan, &QDialog::accepted);
        show_active(dlgPlan);
        auto* entry = child<QLineEdit>(&dlgPlan, "editPlan");
        QVERIFY(!entry->isReadOnly());
        entry->setFocus();
        // Real key events are sent, not setText, so the test covers the path a user takes,
        // including that the entry accepts typing.
        QTest::keyClicks(entry, path);
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(accepted.count(), 0);
        QVERIFY(dlgPlan.isVisible());
        // The one row must be there right after Enter, with no other button pressed. For the
        // missing file there are no rows, and the label gives the path and the reason.
        QCOMPARE(dlgPlan.Rows().size(), readable ? std::size_t{1} : std::size_t{0});
        const QString problem = child<QLabel>(&dlgPlan, "labelProblem")->text();
        if (readable)
            QCOMPARE(problem, QString());
        else
            QVERIFY2(problem.startsWith(path + QStringLiteral(": cannot read it: ")), qPrintable(problem));
        // Typing again drops the plan read, until the new path is read.
        QTest::keyClick(entry, Qt::Key_Backspace);
        // One changed character is enough: the rows that were read belong to the old path, and
        // applying them under a new one would set addresses from a file no longer named.
        QVERIFY(dlgPlan.Rows().empty());
        QVERIFY(!dlgPlan.ApplyEnabled());
    }

    // Only the folder of the typed path decides. "sites" is created below and is used; "gone" is
    // not, so the dialog falls back to the home folder as it does for an empty entry.
    void planChooserStartsAtHomeOrBesideTheEntry_data() {
        QTest::addColumn<QString>("entry");  // in the temporary folder; empty: none
        QTest::addColumn<bool>("home");
        QTest::newRow("empty entry") << "" << true;
        QTest::newRow("a file typed") << "sites/plan.csv" << false;
        QTest::newRow("a path in a folder that does not exist") << "gone/plan.csv" << true;
    }
    void planChooserStartsAtHomeOrBesideTheEntry() {
        QFETCH(QString, entry);
        QFETCH(bool, home);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sites")));
        {
            // The file is left empty on purpose: the test asks where the chooser starts and never
            // what the plan says.
            QFile f(dir.filePath(QStringLiteral("sites/plan.csv")));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        CDlgApplyPlan dlgPlan(nullptr, targets_of(2), {});
        show_active(dlgPlan);
        if (!entry.isEmpty()) child<QLineEdit>(&dlgPlan, "editPlan")->setText(dir.filePath(entry));
        // Stays as it is when no file dialog appears, so the failed comparison then says what
        // happened.
        QString startedIn = QStringLiteral("no file dialog");
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (fd != nullptr) startedIn = fd->directory().absolutePath();
            // Whatever dialog came up is dismissed, because the click below does not return while
            // it is open.
            static_cast<QDialog*>(w)->reject();
        });
        QTest::mouseClick(child<QPushButton>(&dlgPlan, "btnChoosePlan"), Qt::LeftButton);
        QCOMPARE(startedIn, home ? QDir::homePath() : QDir(dir.filePath(QStringLiteral("sites"))).absolutePath());
    }

    void uploadDialogOffersTheLastFirmware() {
        QTemporaryDir dir;
        const QString fw = dir.filePath(QStringLiteral("fw.bin"));
        {
            QFile f(fw);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(512, 'x'));
        }
        {
            // The inner block destroys this dialog before the next one is made, so the file name
            // has to be kept outside the dialog itself.
            CDlgUploadMany first(nullptr, 2);
            // Holds only while no earlier choice is remembered, so the test depends on starting
            // from a clean state.
            QCOMPARE(first.FileName(), QString());  // nothing chosen yet
            child<QLineEdit>(&first, "editFile")->setText(fw);
            first.accept();
            QCOMPARE(first.result(), int(QDialog::Accepted));
        }
        CDlgUploadMany next(nullptr, 3);
        // The remembered file is offered whatever the number of devices: it was chosen for two and
        // appears for three.
        QCOMPARE(next.FileName(), fw);
        // A file that could not be read is not remembered.
        child<QLineEdit>(&next, "editFile")->setText(dir.filePath(QStringLiteral("missing.bin")));
        next.show();
        next.accept();
        // The refused path was typed into a dialog that is still open; a third one, made afresh,
        // must offer the last file that was accepted.
        QCOMPARE(CDlgUploadMany(nullptr, 2).FileName(), fw);
    }

    void unreadablePlanCannotBeApplied() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mac,new_ip,mask,dhcp\n02:00:00:00:0C:01,10.77.1.50,255.255.255.0,0\n");
        }
        CDlgApplyPlan dlgPlan(nullptr, targets_of(2), {});
        QVERIFY(!dlgPlan.LoadPlan(path));
        QVERIFY(dlgPlan.Rows().empty());
        QVERIFY(!dlgPlan.ApplyEnabled());
        const QString problem = dlgPlan.findChild<QLabel*>(QStringLiteral("labelProblem"))->text();
        QVERIFY2(problem.contains(QStringLiteral("line 1: no column gateway")), qPrintable(problem));
        // A second load that fails must leave Apply disabled as well, this time because there is
        // no file at all.
        QVERIFY(!dlgPlan.LoadPlan(dir.filePath(QStringLiteral("missing.csv"))));
        QVERIFY(!dlgPlan.ApplyEnabled());
    }

    // A row that cannot be read shows why in its own place; the rows around
    // it preview as ever. It holds Apply back as a conflict does, and applied
    // anyway the plan goes without it.
    void malformedRowShowsItsErrorWhileTheOthersPreview() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plan.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mac,new_ip,mask,gateway,dhcp\n02:00:00:00:0C:01,10.77.1.50,255.255.255.0,,0\n"
                    "02:00:00:00:0C:02,10.77.1.51,255.0.255.0,,0\n02:00:00:00:0C:02,10.77.1.52,255.255.255.0,,0\n");
        }
        std::vector<ipv4_addr_row> local(1);
        local[0].addr = net_addr("10.77.1.1");
        local[0].prefix = 24;
        local[0].ifindex = 2;
        local[0].type_flags = ADDR_ROW_PRIMARY;
        CDlgApplyPlan dlgPlan(nullptr, targets_of(2), local);
        QVERIFY(dlgPlan.LoadPlan(path));
        auto* preview = dlgPlan.findChild<QTableWidget*>(QStringLiteral("planPreview"));
        QCOMPARE(preview->rowCount(), 3);
        // Reads the preview directly, so each cell asked for must have an item; the name hides the
        // helper above for the rest of this test.
        const auto cell = [&](int row, int col) { return preview->item(row, col)->text(); };
        QCOMPARE(cell(0, 1), QStringLiteral("02:00:00:00:0C:01"));
        QCOMPARE(cell(0, 6), QString());
        QCOMPARE(cell(1, 0), QStringLiteral("3"));
        QCOMPARE(cell(1, 6), QStringLiteral("Cannot be read: invalid subnet mask: its one bits must come first"));
        QCOMPARE(cell(2, 0), QStringLiteral("4"));
        QCOMPARE(cell(2, 2), QStringLiteral("10.77.1.52"));
        auto* list = dlgPlan.findChild<QListWidget*>(QStringLiteral("listConflicts"));
        // The single entry comes from the bad row, since Conflicts() is empty: unreadable rows are
        // listed together with conflicts but kept apart from them.
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->item(0)->text(),
                 QStringLiteral("line 3: invalid subnet mask: its one bits must come first (cannot be read)"));
        QVERIFY(dlgPlan.Conflicts().empty());
        QVERIFY(!dlgPlan.ApplyEnabled());
        auto* anyway = dlgPlan.findChild<QCheckBox*>(QStringLiteral("checkApplyAnyway"));
        QVERIFY(anyway->isEnabled());
        anyway->setChecked(true);
        QVERIFY(dlgPlan.ApplyEnabled());
        QCOMPARE(dlgPlan.Rows().size(), std::size_t{2});
        // The row after the bad one keeps its line number from the file, 4, though it is now
        // second of two.
        QCOMPARE(dlgPlan.Rows()[1].line, 4);
    }

    void noCampaignWhileTheWindowIsBusy() {
        list_devices(3);
        select_rows(3);
        QTemporaryDir dir;
        const QString fw = dir.filePath(QStringLiteral("fw.bin"));
        {
            QFile f(fw);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(512, 'x'));
        }
        // Set by hand in place of a real scan, so the window takes itself for busy without any
        // thread running.
        dlg->Controller()->m_nScanThreads = 1;  // a scan of its own holds the ports
        on_next_modal([&](QWidget* w) {
            child<QLineEdit>(w, "editFile")->setText(fw);
            QTest::mouseClick(child<QPushButton>(w, "btnUploadMany"), Qt::LeftButton);
        });
        // Called directly and not by a click, so the test does not depend on whether the button is
        // enabled. The dialog still opens and is filled in with a readable file, which leaves the
        // busy window as the reason for the refusal.
        dlg->OnUploadFirmware();
        // Put back before the checks: a failed check leaves the test at once, and cleanup would
        // then destroy a window that still counts a scan thread.
        dlg->Controller()->m_nScanThreads = 0;
        QVERIFY(dlg->CampaignView() == nullptr);
        QVERIFY(!dlg->CampaignRunning());
        QCOMPARE(dlg->StatusDetail(), QStringLiteral("Another operation is running; try again when it has ended."));
    }

    void uploadDialogWantsAReadableFile() {
        // Checks the defaults first, eight devices at once and no reboot beforehand, and then the
        // two refusals, each with its own message: no file named, and a file that cannot be read.
        CDlgUploadMany many(nullptr, 3);
        QCOMPARE(many.windowTitle(), QStringLiteral("Upload firmware to 3 devices"));
        QCOMPARE(many.Parallel(), 8);
        QVERIFY(!many.RebootFirst());
        many.show();
        many.accept();
        // The dialog was shown first, so being visible now means that accept() refused and kept it
        // open for another try.
        QVERIFY(many.isVisible());
        QCOMPARE(child<QLabel>(&many, "labelProblem")->text(), QStringLiteral("Choose the firmware file."));
        child<QLineEdit>(&many, "editFile")->setText(QStringLiteral("/nonexistent/fw.bin"));
        many.accept();
        QVERIFY(many.isVisible());
        QCOMPARE(child<QLabel>(&many, "labelProblem")->text(), QStringLiteral("Cannot read /nonexistent/fw.bin."));
    }
};

// Supplies main with the application object that widgets need. The moc file is included after it
// because a class with Q_OBJECT defined in a .cpp needs its generated code in that same source.
QTEST_MAIN(CampaignWindowTest)
#include "campaign_window_test.moc"
