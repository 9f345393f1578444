// The main window driven through its own message queue, without a network:
// the template's state, the scan messages' handling, the record hand-over,
// the device table, the About box and closing.
#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

#include "gui_support.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "ui/DeviceTableModel.h"
#include "ui/DeviceSortProxy.h"

using namespace gui_test;

namespace {

// Runs the main window without a network by playing the workers' part: the cases push events onto
// its queue, set the controller's running counters and flags by hand, and pump until the window
// has handled them. They then read the result from the widgets, the device registry or the
// clipboard. Order on the queue matters, so records go in before the refresh or the done event
// that should show them. Dialogs that block are answered by a handler armed beforehand. Each row
// gets its own window, dropped afterwards.
QList<QPushButton*> five_buttons(CPelodrixDlg& dlg) {
    return {child<QPushButton>(&dlg, "btnScan"), child<QPushButton>(&dlg, "btnReboot"), child<QPushButton>(&dlg, "btnSetIP"), child<QPushButton>(&dlg, "btnUpload"), child<QPushButton>(&dlg, "btnQuit")};
}

// Tells whether all five buttons are in the state asked for. A mixture gives false for both
// values, so asking for false means every button is disabled, not merely that one is.
bool all_enabled(CPelodrixDlg& dlg, bool enabled) {
    for (auto* b : five_buttons(dlg))
        if (b->isEnabled() != enabled) return false;
    return true;
}

const mac_bytes mac_a{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
// Differs from mac_a only in the last byte, so "4d:5f" typed into the filter finds this device
// alone.
const mac_bytes mac_b{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const mac_bytes mac_c{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CPelodrixDlg> dlg;
    // The window's controls, found by their object names.
    QTableView* table() const { return child<QTableView>(dlg.get(), "listDevices"); }
    QLabel* statusLine() const { return child<QLabel>(dlg.get(), "statusLine"); }
    QLabel* statusCause() const { return child<QLabel>(dlg.get(), "statusCause"); }
    QProgressBar* progressBar() const { return child<QProgressBar>(dlg.get(), "progress"); }
    QLineEdit* filterBox() const { return child<QLineEdit>(dlg.get(), "filterDevices"); }
    QLabel* deviceCount() const { return child<QLabel>(dlg.get(), "labelDeviceCount"); }
    QPushButton* button(const char* name) const { return child<QPushButton>(dlg.get(), name); }

    // A refused record marks the test as failed, but QVERIFY returns only from this helper and the
    // case goes on.
    void hand_over(const device_info& d) { QVERIFY(send_from_worker(*dlg, d)); }
    // An event as a worker queues it.
    void post(const worker_event& e) { dlg->EventQueue()->push(e); }
    // The tables carry outcomes as plain integers, since one column serves two enums. The upload
    // flag picks the enum: done_event(true, 0) is a finished upload, done_event(false, 0) a
    // confirmed set-IP.
    static worker_event done_event(bool upload, int outcome) {
        if (upload) return ev::upload_done{static_cast<upload_outcome>(outcome)};
        return ev::setip_done{static_cast<setip_outcome>(outcome)};
    }

private slots:
    void init() { QVERIFY(open_window(dlg)); }

    // A name from the network that reads as markup is shown as the text it
    // is wherever it appears: its cell, a mark's tooltip, the status detail.
    void aNameThatLooksLikeMarkupIsShownAsText() {
        const std::string hostile = "<b>x</b><img src=\"file:///etc/passwd\">";
        const QString name = QString::fromStdString(hostile);
        const device d = device::from(make_device("10.0.0.1", "10.0.0.7", mac_a, hostile));
        // A model of its own, outside the window, so that a mark can be attached to the record
        // through its key without a scan.
        DeviceTableModel model;
        model.SetRecords({d});
        const QString tip = QStringLiteral("renamed: was ") + name;
        // The tooltip puts the device's name inside a sentence, so the name has to be escaped
        // there as well as in its own cell.
        model.SetSiteMarks({{d.key(), {device_mark{QStringLiteral("renamed"), tip, Qt::blue}}}}, {});
        QCOMPARE(model.index(0, DeviceTableModel::col_name).data().toString(), name);
        const QString shown = model.index(0, DeviceTableModel::col_mark).data(Qt::ToolTipRole).toString();
        // Qt draws a tooltip that looks like markup as markup: this one is,
        // with the name escaped, and reads back as the text itself.
        QVERIFY2(!shown.contains(QStringLiteral("<img")) && !shown.contains(QStringLiteral("<b>")), qPrintable(shown));
        QCOMPARE(QTextDocumentFragment::fromHtml(shown).toPlainText(), tip);
        dlg->SetStatusDetail(name);
        // By default a QLabel guesses from the text whether it is rich text, and this name would
        // pass for it. Plain text has to be set explicitly.
        QCOMPARE(statusCause()->textFormat(), Qt::PlainText);
        QCOMPARE(statusCause()->text(), name);
    }
    void cleanup() { dlg.reset(); }

    void opensWithTheTemplatesState() {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Quorvatin locator"));
        const QStringList captions{"Scan", "Reboot", "Set IP addresses", "Upload firmware", "Quit"};
        for (int i = 0; i < 5; ++i) QCOMPARE(five_buttons(*dlg)[i]->text(), captions[i]);
        QVERIFY(all_enabled(*dlg, true));
        // Scan is the default button, and the only one.
        for (auto* b : five_buttons(*dlg)) QCOMPARE(b->isDefault(), b == button("btnScan"));
        QCOMPARE(statusLine()->text(), QString());
        QCOMPARE(progressBar()->value(), 0);
        QCOMPARE(progressBar()->minimum(), 0);
        QCOMPARE(progressBar()->maximum(), 100);
        QCOMPARE(dlg->m_uploadAddr, 0xC0A80101u);
        QCOMPARE(dlg->Controller()->m_nScanThreads, 0);
        // Resizable, with a maximise box.
        QVERIFY(dlg->minimumSize() != dlg->maximumSize());
        QVERIFY(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!dlg->windowIcon().isNull());
        // The icon must carry its own small and large images, so that neither is scaled from the
        // other.
        QVERIFY(dlg->windowIcon().availableSizes().contains(QSize(16, 16)));
        QVERIFY(dlg->windowIcon().availableSizes().contains(QSize(256, 256)));
    }

    void tableHasFiveEqualColumns() {
        QTableView* list = table();
        QHeaderView* header = list->horizontalHeader();
        const QStringList headings{"Name", "Type", "Local interface", "Device MAC", "Device IP"};
        QCOMPARE(list->model()->columnCount(), 5);
        // Integer division: a list 703 pixels wide would give five columns of 140 and leave 3
        // pixels over.
        const int width = list->contentsRect().width() / 5;
        QVERIFY(width > 0);
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
            QCOMPARE(header->sectionSize(c), width);
        }
        QVERIFY(list->contentsRect().width() - 5 * width < 5);
        QVERIFY(header->sectionsClickable());  // a click sorts
        QVERIFY(!header->isSortIndicatorShown());  // registry order until then
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);  // several rows: one operation on all
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    }

    void nothingIsClippedAtTheDefaultFont() {
        QTableView* list = table();
        const QFontMetrics fm(list->font());
        // An item view keeps the focus frame margin plus one pixel free on each side of a cell's
        // text.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        // Besides ordinary addresses there are ones made of wide characters, since the font may be
        // proportional. The IP texts can be measured against the MAC column because all five
        // columns start with the same width.
        for (const char* text : {"DD:DD:DD:DD:DD:DD", "00:1A:2B:3C:4D:5E", "255.255.255.255", "188.188.188.188"})
            QVERIFY2(fm.horizontalAdvance(QLatin1String(text)) + margins <= list->horizontalHeader()->sectionSize(3),
                     qPrintable(QStringLiteral("%1: %2 + %3 > %4").arg(QLatin1String(text)).arg(fm.horizontalAdvance(QLatin1String(text))).arg(margins).arg(list->horizontalHeader()->sectionSize(3))));
        for (auto* b : five_buttons(*dlg)) QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        for (auto* label : dlg->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // The longest status text fits the status line on one line.
        dlg->m_strStatus = QString::fromLatin1(STATUS_SETIP_WAITING);
        dlg->UpdateData(false);
        pump(20);
        const QFontMetrics sfm(statusLine()->font());
        QVERIFY(sfm.horizontalAdvance(QLatin1String(STATUS_SETIP_WAITING)) <= statusLine()->width());
    }

    void focusStartsOnScanAndTabGoesInReadingOrder() {
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QCOMPARE(QApplication::focusWidget(), button("btnScan"));
        // The order begins at the filter box because the walk below starts there; the focus itself
        // starts on Scan, two stops later.
        const QList<QWidget*> expected{filterBox(),    table(), button("btnScan"), button("btnReboot"),
                                       button("btnSetIP"), button("btnUpload"),   button("btnQuit")};
        QList<QWidget*> order;
        QWidget* w = filterBox();
        do {
            // The focus chain also holds labels, containers and hidden widgets. Only those that
            // Tab would stop at are kept, which leaves out the hidden cancel button.
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(dlg.get()) && w != dlg.get()) order << w;
            w = w->nextInFocusChain();
        } while (w != filterBox() && order.size() < 20);
        QCOMPARE(order, expected);
    }

    // Several scan threads report their own progress, so a lower figure may follow a higher one.
    // For 30 and then 20 the bar must stay at 30.
    void progressNeverMovesBack_data() {
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<int>("expected");
        QTest::newRow("rising reports") << QList<int>{0, 10, 20, 30} << 30;
        QTest::newRow("30 then 20 from another thread") << QList<int>{30, 20} << 30;
        QTest::newRow("a repeated value") << QList<int>{40, 40} << 40;
        // Reports above the maximum are cut to it: 110 fills the bar to 100.
        QTest::newRow("110 shows a full bar") << QList<int>{90, 110} << 100;
        // Read as unsigned, -1 would be a huge number and fill the bar. As a signed value it is
        // below 20 and changes nothing.
        QTest::newRow("negative as signed is lower") << QList<int>{20, -1} << 20;
    }
    void progressNeverMovesBack() {
        QFETCH(QList<int>, reports);
        QFETCH(int, expected);
        int highest = 0;
        for (int r : reports) {
            post(ev::scan_progress{r});
            pump(5);
            // Checked after each report, so a dip that a later report makes good is caught as
            // well.
            QVERIFY2(progressBar()->value() >= highest, "the bar moved back");
            highest = progressBar()->value();
        }
        QCOMPARE(progressBar()->value(), expected);
        QCOMPARE(statusLine()->text(), QString());  // progress never writes the status line
    }

    // Outcome 0 is success for both operations, and the other values used here are failures. A
    // failed or cancelled operation empties the bar, so it cannot be taken for a finished one.
    void operationProgressFollowsItsReports_data() {
        QTest::addColumn<bool>("upload");  // else a set-IP wait
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("working");
        QTest::addColumn<QString>("final");
        QTest::addColumn<int>("bar");  // full after success, empty after a failure
        QTest::newRow("set-IP confirmed") << false << 0 << STATUS_SETIP_WAITING << STATUS_SETIP_OK << 100;
        QTest::newRow("set-IP timed out") << false << 1 << STATUS_SETIP_WAITING << STATUS_SETIP_ERROR << 0;
        QTest::newRow("upload finished") << true << 0 << STATUS_UPLOADING << STATUS_UPLOAD_OK << 100;
        QTest::newRow("upload failed, outcome 4") << true << 4 << STATUS_UPLOADING << STATUS_UPLOAD_ERROR << 0;
        QTest::newRow("upload cancelled") << true << int(upload_outcome::cancelled) << STATUS_UPLOADING << STATUS_UPLOAD_ERROR
                                         << 0;
    }
    void operationProgressFollowsItsReports() {
        QFETCH(bool, upload);
        QFETCH(int, outcome);
        QFETCH(QString, working);
        QFETCH(QString, final);
        QFETCH(int, bar);
        // Puts the buttons in the state they have during an operation, so that the end of it has
        // something to unlock.
        dlg->EnableButtons(false);
        // Both branches are wrapped in worker_event because the two event types have no common
        // type for the conditional operator.
        post(upload ? worker_event{ev::upload_started{}} : worker_event{ev::setip_started{}});
        pump(10);
        QCOMPARE(statusLine()->text(), working);
        // Unlike a scan's, these bars follow every report, lower ones too.
        for (const auto& [report, shown] : std::vector<std::pair<int, int>>{{30, 30}, {20, 20}, {120, 100}, {-5, 0}}) {
            post(upload ? worker_event{ev::upload_progress{report}} : worker_event{ev::setip_progress{report}});
            pump(5);
            QCOMPARE(progressBar()->value(), shown);
            QCOMPARE(statusLine()->text(), working);
            QVERIFY(all_enabled(*dlg, false));
        }
        post(done_event(upload, outcome));
        pump(10);
        QCOMPARE(statusLine()->text(), final);
        QCOMPARE(progressBar()->value(), bar);
        QVERIFY(all_enabled(*dlg, true));
        // Only a confirmed set-IP schedules the rescan.
        QCOMPARE(dlg->Controller()->RescanPending(), !upload && outcome == 0);
        // Drops the rescan a confirmed set-IP has scheduled, so it cannot start a scan while the
        // row ends. In the other rows nothing is pending.
        dlg->Controller()->CancelRescan();
    }

    void lastScanDoneDecidesEverything_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("bar");
        QTest::newRow("the last thread failed") << 0 << 1 << STATUS_SCAN_ERROR << 0;
        // The failure comes first and a normal end last, so the window has to remember it: judging
        // by the last message alone would report success.
        QTest::newRow("an earlier failure still fails the scan") << 1 << 0 << STATUS_SCAN_ERROR << 0;
        QTest::newRow("both ended normally") << 0 << 0 << STATUS_SCAN_FINISHED << 100;
    }
    void lastScanDoneDecidesEverything() {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, status);
        QFETCH(int, bar);
        // A scan of two threads in flight, one device handed over.
        dlg->Controller()->m_nScanThreads = 2;
        dlg->EnableButtons(false);
        post(ev::scan_started{ipv4::from_net(net_addr("10.0.0.1"))});
        post(ev::scan_progress{60});
        pump(10);
        hand_over(make_device("10.0.0.1", "10.0.0.9", mac_a, "Door"));

        post(ev::scan_done{ipv4::from_net(net_addr("10.0.0.1")), first != 0});
        pump(20);
        // One thread is still running: the text stays at scanning, the bar at 60 and the buttons
        // locked, even when the thread that ended has failed.
        QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_SCANNING));
        QVERIFY(all_enabled(*dlg, false));
        QCOMPARE(progressBar()->value(), 60);

        // Reports another interface than the first one did, as two threads of one scan would.
        post(ev::scan_done{ipv4::from_net(net_addr("10.1.0.1")), last != 0});
        pump(20);
        QCOMPARE(statusLine()->text(), status);
        QCOMPARE(progressBar()->value(), bar);
        QVERIFY(all_enabled(*dlg, true));
        QCOMPARE(dlg->Controller()->m_nScanThreads, 0);
        // No refresh was pushed by this test, so the row shows that the end of the scan causes
        // one.
        QCOMPARE(table()->model()->rowCount(), 1);  // filled once, by the posted refresh
    }

    // While a scan runs, the devices are listed a batch at a time as they
    // answer: placed where the sort puts them, the selection kept, and the
    // refresh at the end keeps the rows (no reset) and the selection.
    void rowsComeAsDevicesAnswerSortedAndTheSelectionStays() {
        dlg->Controller()->m_nScanThreads = 1;
        dlg->EnableButtons(false);
        // Emits the header's signal directly, which sorts as a click would without needing a
        // position to click at.
        table()->horizontalHeader()->sectionClicked(DeviceTableModel::col_ip);
        int resets = 0;
        const auto counting = connect(table()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
        // The lambda writes to a local variable, and the connection has no context object to end
        // it. The guard disconnects on every way out, including a QVERIFY that returns early.
        const auto uncount = qScopeGuard([&] { disconnect(counting); });
        const auto names = [&] {
            QStringList out;
            for (int r = 0; r < table()->model()->rowCount(); ++r) out << table()->model()->index(r, 0).data().toString();
            return out;
        };
        const auto selected_names = [&] {
            QStringList out;
            for (const device* d : dlg->SelectedDevices()) out << QString::fromStdString(d->name);
            return out;
        };

        hand_over(make_device("10.0.0.1", "10.0.0.3", mac_c, "C"));
        hand_over(make_device("10.0.0.1", "10.0.0.1", mac_a, "A"));
        QCOMPARE(registry_size(*dlg), 2);
        // The registry already holds both records, but the table takes them in batches, so the
        // test waits for the rows instead of expecting them at once.
        QVERIFY(pump_until([&] { return table()->model()->rowCount() == 2; }, 5000));
        QCOMPARE(names(), (QStringList{"A", "C"}));
        table()->selectRow(1);

        // B belongs between A and C and pushes the selected C from row 1 to row 2. The selection
        // has to move with the device and not stay on the row number.
        hand_over(make_device("10.0.0.1", "10.0.0.2", mac_b, "B"));
        QVERIFY(pump_until([&] { return table()->model()->rowCount() == 3; }, 5000));
        QCOMPARE(names(), (QStringList{"A", "B", "C"}));
        QCOMPARE(selected_names(), QStringList{"C"});
        // The line is still empty because no scan_started was posted here; arriving devices write
        // nothing to it.
        QCOMPARE(statusLine()->text(), QString());  // still scanning: nothing said yet

        post(ev::scan_done{ipv4::from_net(net_addr("10.0.0.1")), false});
        QVERIFY(pump_until([&] { return statusLine()->text() == QString::fromLatin1(STATUS_SCAN_FINISHED); }, 5000));
        pump(20);  // the refresh posted after it
        QCOMPARE(names(), (QStringList{"A", "B", "C"}));
        QCOMPARE(selected_names(), QStringList{"C"});
        // A model reset makes the view drop its selection and current row, so new rows have to be
        // inserted one way or another without it.
        QCOMPARE(resets, 0);
    }

    // One MAC answering on two interfaces is one device. The second record is dropped whole: the
    // name, local interface and address all stay those of the first, and nothing is merged.
    void sameMacKeepsTheFirstRecord() {
        hand_over(make_device("10.0.0.1", "10.0.0.7", mac_a, "First"));
        hand_over(make_device("10.1.0.1", "10.1.0.7", mac_a, "Second"));
        hand_over(make_device("10.1.0.1", "10.1.0.8", mac_b, "Other"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        const QAbstractItemModel* list = table()->model();
        QCOMPARE(list->rowCount(), 2);
        QCOMPARE(list->index(0, 0).data().toString(), QStringLiteral("First"));
        QCOMPARE(list->index(0, 2).data().toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(list->index(0, 4).data().toString(), QStringLiteral("10.0.0.7"));
        QCOMPARE(list->index(1, 0).data().toString(), QStringLiteral("Other"));
    }

    // C, A, B is neither the order of the names nor of the addresses, so only the order of arrival
    // can give these rows. Records are compared by value with the registry's entries at the same
    // positions.
    void rowsPointAtTheRegistrysRecordsInOrder() {
        hand_over(make_device("10.0.0.1", "10.0.0.3", mac_c, "C"));
        hand_over(make_device("10.0.0.1", "10.0.0.1", mac_a, "A"));
        hand_over(make_device("10.0.0.1", "10.0.0.2", mac_b, "B"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        int row = 0;
        for (const device& d : dlg->Controller()->Devices()) {
            QVERIFY(sorted_of(*dlg)->Record(row) != nullptr);
            QCOMPARE(*sorted_of(*dlg)->Record(row), d);
            ++row;
        }
        QCOMPARE(row, 3);
        QCOMPARE(table()->model()->index(0, 0).data().toString(), QStringLiteral("C"));
        QCOMPARE(table()->model()->index(2, 0).data().toString(), QStringLiteral("B"));
    }

    void cellsAreShownSafely_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        const QString bad(QChar::ReplacementCharacter);
        // Spaces, tabs and line ends around the name are dropped; inside it, a line break becomes
        // a replacement character.
        QTest::newRow("spaces around") << QByteArray("  Boiler room \t\r\n") << QStringLiteral("Boiler room");
        QTest::newRow("markup stays text") << QByteArray("<b>x</b>&amp;") << QStringLiteral("<b>x</b>&amp;");
        // Only the escape character itself is replaced. The printable rest of the sequence, [31m,
        // stays visible as text.
        QTest::newRow("terminal escape") << QByteArray("a\x1b[31mb") << QString("a" + bad + "[31mb");
        QTest::newRow("line break inside") << QByteArray("up\ndown") << QString("up" + bad + "down");
        // The two bytes are valid UTF-8 for U+0085, a control character, so checking only for
        // codes below 32 would miss it.
        QTest::newRow("C1 control") << QByteArray("x\xc2\x85y") << QString("x" + bad + "y");
        // A lone E9 byte starts a sequence that never ends, and it decodes to one replacement
        // character.
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << QString("caf" + bad);
        // The bytes E2 80 AE are U+202E, which would show the rest of the name reversed. The
        // literal is split because the f and d that follow would otherwise be read as part of the
        // hex escape.
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae" "fdp.exe")
                                                << QString("abc" + bad + "fdp.exe");
        QTest::newRow("UTF-8 kept") << QByteArray("Ger\xc3\xa4t \xe6\xb8\xa9") << QString::fromUtf8("Ger\xc3\xa4t \xe6\xb8\xa9");
        QTest::newRow("ampersand") << QByteArray("A&B") << QStringLiteral("A&B");
    }
    void cellsAreShownSafely() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        const std::string bytes(name.constData(), static_cast<std::size_t>(name.size()));
        // The same bytes serve as name and type, so one record checks both columns that show text
        // from the network.
        hand_over(make_device("192.168.7.1", "192.168.7.20", mac_a, bytes, bytes));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        const QAbstractItemModel* list = table()->model();
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(list->index(0, 0).data().toString(), shown);
        QCOMPARE(list->index(0, 1).data().toString(), shown);
        QCOMPARE(list->index(0, 2).data().toString(), QStringLiteral("192.168.7.1"));
        QCOMPARE(list->index(0, 3).data().toString(), QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(list->index(0, 4).data().toString(), QStringLiteral("192.168.7.20"));
        // What the view draws is the model's plain text.
        QCOMPARE(list->index(0, 0).data(Qt::DisplayRole).toString(), shown);
    }

    void aboutOpensFromEveryMenu_data() {
        QTest::addColumn<QString>("menu");
        QTest::newRow("window menu") << "window";
        QTest::newRow("row menu") << "row";
    }
    void aboutOpensFromEveryMenu() {
        QFETCH(QString, menu);
        QString title, version;
        // The handler fills title and version while the box is open and then accepts it. Both are
        // locals captured by reference, which works because trigger is expected to return only
        // after the box has closed.
        on_next_modal([&](QWidget* w) {
            title = w->windowTitle();
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("version"))) version = label->text();
            static_cast<QDialog*>(w)->accept();
        });
        auto m = menu == "window" ? dlg->WindowMenu() : dlg->RowMenu();
        // About is the last entry of both menus, so one lookup serves either row.
        QAction* about = m->actions().constLast();
        QCOMPARE(about->text(), QStringLiteral("&About Pelodrix..."));
        about->trigger();
        QCOMPARE(title, QStringLiteral("About Pelodrix"));
        QCOMPARE(version, QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1"));
    }

    void aboutOnF1() {
        QString version;
        on_next_modal([&](QWidget* w) {
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("version"))) version = label->text();
            // Escape goes to the About box itself; the last check shows that the main window
            // behind it did not close as well.
            QTest::keyClick(w, Qt::Key_Escape);
        });
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QTest::keyClick(dlg.get(), Qt::Key_F1);
        QCOMPARE(version, QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1"));
        QVERIFY(dlg->isVisible());
    }

    void windowMenuEndsWithSeparatorAndAbout() {
        QStringList texts;
        bool separatorBefore = false;
        // The context menu is expected to run its own event loop inside sendEvent, so nothing
        // after that call runs while it is open. A timer, which that loop also serves, looks at
        // the menu from within.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // No menu is up yet at this tick; the timer tries again 10 ms later.
            if (menu == nullptr) return;
            timer->stop();
            const auto actions = menu->actions();
            for (auto* a : actions) texts << a->text();
            // The size is tested first, so a menu with a single entry gives false and does not
            // index before the start of the list.
            separatorBefore = actions.size() >= 2 && actions[actions.size() - 2]->isSeparator();
            menu->close();
        });
        timer->start(10);
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(dlg.get(), &e);
        // The timer refers to locals of this function, so it goes as soon as the menu has closed
        // and not with the test object.
        delete timer;
        QVERIFY(!texts.isEmpty());
        QCOMPARE(texts.last(), QStringLiteral("&About Pelodrix..."));
        QVERIFY(separatorBefore);
    }

    void rescanTimerDuringAnOperationDoesNothing_data() {
        QTest::addColumn<QString>("running");
        QTest::newRow("a scan") << "scan";
        QTest::newRow("a set-IP wait") << "setip";
        QTest::newRow("an upload") << "upload";
    }
    void rescanTimerDuringAnOperationDoesNothing() {
        QFETCH(QString, running);
        // This record is the witness: a scan that started would empty the registry, and the count
        // below would be 0.
        hand_over(make_device("10.0.0.1", "10.0.0.7", mac_a, "Kept"));
        if (running == "scan") dlg->Controller()->m_nScanThreads = 1;
        if (running == "setip") dlg->Controller()->m_bSetIPWaiting = true;
        if (running == "upload") dlg->Controller()->m_bUploading = true;
        dlg->EnableButtons(false);
        dlg->m_strStatus = QStringLiteral("Busy");
        dlg->UpdateData(false);
        // A delay of 10 ms stands for the usual two seconds; what the timer does when it fires is
        // the same.
        dlg->Controller()->ScheduleRescan(10);
        QVERIFY(pump_until([&] { return !dlg->Controller()->RescanPending(); }, 2000));  // fired once, killed
        // Gives a scan started by mistake the time to show itself before the checks.
        pump(50);
        QCOMPARE(registry_size(*dlg), 1);  // a Scan would have emptied it
        QCOMPARE(statusLine()->text(), QStringLiteral("Busy"));
        QVERIFY(all_enabled(*dlg, false));
        // The operation's end unlocks the buttons as usual.
        if (running == "setip") {
            // The wait ends with outcome 1, a failure, so no new rescan is scheduled behind the
            // checks.
            post(done_event(false, 1));
            pump(20);
            QVERIFY(!dlg->Controller()->m_bSetIPWaiting);
            QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_SETIP_ERROR));
            QVERIFY(all_enabled(*dlg, true));
        }
        if (running == "upload") {
            post(done_event(true, 0));
            pump(20);
            QVERIFY(!dlg->Controller()->m_bUploading);
            QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_UPLOAD_OK));
            QVERIFY(all_enabled(*dlg, true));
        }
    }

    // The buttons may unlock only when nothing runs any more. The end of the scan is reported in
    // the status line as usual, while the upload or set-IP wait still holds them.
    void overlappingOperationsKeepTheButtonsLocked_data() {
        QTest::addColumn<QString>("other");
        QTest::newRow("an upload outlasts the scan") << "upload";
        QTest::newRow("a set-IP wait outlasts the scan") << "setip";
    }
    void overlappingOperationsKeepTheButtonsLocked() {
        QFETCH(QString, other);
        dlg->Controller()->m_nScanThreads = 1;
        (other == "upload" ? dlg->Controller()->m_bUploading : dlg->Controller()->m_bSetIPWaiting) = true;
        dlg->EnableButtons(false);
        post(ev::scan_done{});
        pump(20);
        QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));
        QVERIFY(all_enabled(*dlg, false));  // the other one still runs
        post(done_event(other == "upload", 0));
        pump(20);
        QVERIFY(all_enabled(*dlg, true));
        // In the set-IP row the successful end has scheduled a rescan; it is cancelled before it
        // can fire.
        dlg->Controller()->CancelRescan();
    }

    // The window's face runs the rescan as one single-shot QTimer of two
    // seconds, from the confirmation on, and drops it when it is cancelled.
    void rescanFiresOnceAfterTwoSeconds() {
        PelodrixController* c = dlg->Controller();
        QVERIFY(!c->RescanPending());
        // The controller starts without any timer among its children, so the one found later must
        // be the rescan's.
        QVERIFY(c->findChildren<QTimer*>().isEmpty());
        c->m_bSetIPWaiting = true;
        post(done_event(false, 0));
        QVERIFY(pump_until([&] { return c->RescanPending(); }, 2000));
        const QList<QTimer*> timers = c->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QVERIFY(timers[0]->isSingleShot());
        QCOMPARE(timers[0]->interval(), 2000);
        QVERIFY(timers[0]->isActive());
        c->CancelRescan();
        QVERIFY(!c->RescanPending());
        // Checked without pumping in between, so the timer has to be gone at once, not merely
        // stopped or marked for later deletion.
        QVERIFY(c->findChildren<QTimer*>().isEmpty());
    }

    // ---- the features of daily work ----

    void resizesWithTheTableTakingTheRoom() {
        QTableView* list = table();
        const QSize start = dlg->size();
        const QSize startTable = list->size();
        dlg->resize(start + QSize(300, 200));
        pump(20);
        // The table takes exactly the 300 by 200 pixels the window gained; no other control may
        // grow into them.
        QCOMPARE(list->size(), startTable + QSize(300, 200));
        // At its least size every button, the status line and three rows
        // remain on the window.
        dlg->resize(dlg->minimumSize());
        pump(20);
        QVERIFY(dlg->minimumSize().width() < start.width());
        QVERIFY(dlg->minimumSize().height() < start.height());
        const QRect inside = dlg->rect();
        for (QWidget* w : QList<QWidget*>{button("btnScan"), button("btnReboot"), button("btnSetIP"), button("btnUpload"),
                                          button("btnQuit"), statusLine(), progressBar(), filterBox()})
            QVERIFY2(inside.contains(QRect(w->mapTo(dlg.get(), QPoint(0, 0)), w->size())), qPrintable(w->objectName()));
        const int rowHeight = list->verticalHeader()->defaultSectionSize();
        // The horizontal scroll bar's height is taken off, because at the least width the columns
        // may need it and it would then cover part of a row.
        QVERIFY(list->viewport()->height() - list->horizontalScrollBar()->height() >= 3 * rowHeight);
    }

    void reopensAsItWasClosed() {
        dlg->resize(dlg->size() + QSize(120, 80));
        table()->setColumnWidth(0, 77);
        table()->horizontalHeader()->sectionClicked(4);  // sort by IP
        // The first click sorts ascending, the second reverses it, so the restored order has to
        // include the direction.
        table()->horizontalHeader()->sectionClicked(4);  // descending
        const QSize closedAt = dlg->size();
        dlg->reject();
        // The new window is built before the assignment destroys the old one. Its size, column
        // widths and sort must therefore have been stored by closing, not by the old window's
        // destructor.
        dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QCOMPARE(dlg->size(), closedAt);
        QCOMPARE(table()->columnWidth(0), 77);
        QCOMPARE(sorted_of(*dlg)->sortColumn(), 4);
        QCOMPARE(sorted_of(*dlg)->sortOrder(), Qt::DescendingOrder);
        QVERIFY(table()->horizontalHeader()->isSortIndicatorShown());
    }

    void headingSortsByValue_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("ascending");  // names, after one click
        // Registry order is C, A, B: the devices below arrive in that order.
        QTest::newRow("device IP, numerically") << 4 << QStringList{"A", "B", "C"};
        QTest::newRow("MAC, numerically") << 3 << QStringList{"C", "B", "A"};
        QTest::newRow("name, ignoring case") << 0 << QStringList{"A", "B", "C"};
        // All three have the type QV, so the MACs decide: 0A is C, 2F is B and 9B is A.
        QTest::newRow("type, equal ones by MAC") << 1 << QStringList{"C", "B", "A"};
        QTest::newRow("local interface") << 2 << QStringList{"A", "B", "C"};
    }
    void headingSortsByValue() {
        QFETCH(int, column);
        QFETCH(QStringList, ascending);
        // As text, 10.0.0.100 < 10.0.0.20 < 10.0.0.9 and 0A:... < 2F:... < 9B:...
        hand_over(make_device("10.0.0.3", "10.0.0.100", {0x0A, 0, 0, 0, 0, 1}, "c", "QV"));
        hand_over(make_device("10.0.0.1", "10.0.0.9", {0x9B, 0, 0, 0, 0, 1}, "A", "QV"));
        hand_over(make_device("10.0.0.2", "10.0.0.20", {0x2F, 0, 0, 0, 0, 1}, "b", "QV"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        auto names = [&] {
            QStringList out;
            for (int r = 0; r < table()->model()->rowCount(); ++r)
                out << table()->model()->index(r, 0).data().toString().toUpper();
            return out;
        };
        QCOMPARE(names(), (QStringList{"C", "A", "B"}));  // until the user sorts
        QHeaderView* header = table()->horizontalHeader();
        // A real click, because the event has to pass through the header to move its sort
        // indicator, which is checked at the end.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        QCOMPARE(names(), ascending);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        // The whole list is reversed, ties included, so the type column reads A, B, C when
        // descending.
        QStringList descending = ascending;
        std::reverse(descending.begin(), descending.end());
        QCOMPARE(names(), descending);
        QCOMPARE(header->sortIndicatorSection(), column);
    }

    void countAndFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("count");
        QTest::newRow("nothing typed") << "" << QStringList{"Boiler", "Pump", "Gate"} << "3 devices";
        QTest::newRow("a name, other case") << "boil" << QStringList{"Boiler"} << "1 of 3 devices";
        QTest::newRow("a type") << "QV-2" << QStringList{"Pump", "Gate"} << "2 of 3 devices";
        QTest::newRow("part of a MAC") << "4d:5f" << QStringList{"Pump"} << "1 of 3 devices";
        QTest::newRow("part of an IP") << "10.0.0.7" << QStringList{"Gate"} << "1 of 3 devices";
        QTest::newRow("the local interface does not count") << "10.9.9.1" << QStringList{} << "0 of 3 devices";
    }
    void countAndFilter() {
        QFETCH(QString, typed);
        QFETCH(QStringList, kept);
        QFETCH(QString, count);
        QCOMPARE(deviceCount()->text(), QStringLiteral("0 devices"));
        hand_over(make_device("10.9.9.1", "10.0.0.5", mac_a, "Boiler", "QV-100"));
        hand_over(make_device("10.9.9.1", "10.0.0.6", mac_b, "Pump", "QV-200"));
        hand_over(make_device("10.9.9.1", "10.0.0.7", mac_c, "Gate", "QV-210"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        // The shortcut goes to the window, not to the box, and must bring the focus there before
        // anything is typed.
        QTest::keyClick(dlg.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), filterBox());
        QTest::keyClicks(filterBox(), typed);
        QStringList names;
        for (int r = 0; r < table()->model()->rowCount(); ++r)
            names << table()->model()->index(r, 0).data().toString();
        QCOMPARE(names, kept);
        QCOMPARE(deviceCount()->text(), count);
        QCOMPARE(statusLine()->text(), QString());  // the status line keeps its own texts
        // Enter in the filter box does not end the window.
        QTest::keyClick(filterBox(), Qt::Key_Return);
        QVERIFY(dlg->isVisible());
    }

    void oneDeviceIsCountedAsOne() {
        hand_over(make_device("10.0.0.1", "10.0.0.5", mac_a, "Only"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        QCOMPARE(deviceCount()->text(), QStringLiteral("1 device"));
    }

    void rowMenuAndCopies_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("Copy MAC address") << "Copy &MAC address" << "00:1A:2B:3C:4D:5F";
        QTest::newRow("Copy IP address") << "Copy &IP address" << "10.0.0.6";
        // A copied row is the five cells in column order with tabs between them, which a
        // spreadsheet splits into columns again.
        QTest::newRow("Copy row") << "&Copy row" << "Pump\tQV-200\t10.9.9.1\t00:1A:2B:3C:4D:5F\t10.0.0.6";
        QTest::newRow("Ctrl+C") << "" << "Pump\tQV-200\t10.9.9.1\t00:1A:2B:3C:4D:5F\t10.0.0.6";
    }
    void rowMenuAndCopies() {
        QFETCH(QString, action);
        QFETCH(QString, clipboard);
        hand_over(make_device("10.9.9.1", "10.0.0.5", mac_a, "Boiler", "QV-100"));
        hand_over(make_device("10.9.9.1", "10.0.0.6", mac_b, "Pump", "QV-200"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        // A known text goes in first, so an action that copies nothing cannot pass on what an
        // earlier row left there.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // The menu's entries, in order, with nothing selected yet.
        {
            auto menu = dlg->RowMenu();
            QStringList texts;
            QList<bool> enabled;
            for (QAction* a : menu->actions()) {
                // Separators have no text and would shift the positions the two lists are compared
                // by.
                if (a->isSeparator()) continue;
                texts << a->text();
                enabled << a->isEnabled();
            }
            QCOMPARE(texts, (QStringList{"&Reboot...", "&Set IP addresses...", "&Upload firmware...",
                                         "Copy &MAC address", "Copy &IP address", "&Copy row", "&Export list...",
                                         "&Forget this site", "&About Pelodrix..."}));
            // No scan has run here: there is no site to forget.
            QCOMPARE(enabled, (QList<bool>{true, true, true, false, false, false, true, false, true}));
        }
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        table()->setFocus();
        // Row 1 is Pump, the second to arrive, since nothing has been sorted.
        table()->selectRow(1);
        if (action.isEmpty()) {
            QTest::keyClick(table(), Qt::Key_C, Qt::ControlModifier);
        } else {
            auto menu = dlg->RowMenu();
            for (QAction* a : menu->actions())
                if (a->text() == action) {
                    QVERIFY(a->isEnabled());
                    a->trigger();
                }
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // Enter in the table does not end the window.
        QTest::keyClick(table(), Qt::Key_Return);
        QVERIFY(dlg->isVisible());
    }

    void rowMenuLocksOperationsWhileOneRuns() {
        dlg->EnableButtons(false);
        auto menu = dlg->RowMenu();
        const auto actions = menu->actions();
        // The first three entries are the operations: reboot, set IP and upload. They follow the
        // lock that EnableButtons puts on the window's buttons.
        for (int i = 0; i < 3; ++i) QVERIFY2(!actions[i]->isEnabled(), qPrintable(actions[i]->text()));
    }

    void exportWritesTheListedDevices_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CSV, sorted by IP and filtered")
            << "devices.csv" << "QV-"
            << QByteArray("\"Name\",\"Type\",\"Local interface\",\"Device MAC\",\"Device IP\"\r\n"
                          "\"Gate \"\"2\"\"\",\"QV-210\",\"10.9.9.1\",\"DE:AD:BE:EF:00:01\",\"10.0.0.7\"\r\n"
                          "\"'=cmd\",\"QV-100\",\"10.9.9.1\",\"00:1A:2B:3C:4D:5E\",\"10.0.0.50\"\r\n");
        // The file name's extension is what differs from the CSV row, so it selects the format.
        // The quotes in the name are escaped the JSON way, with backslashes.
        QTest::newRow("JSON with the command line's keys")
            << "devices.json" << "Gate"
            << QByteArray("[\n    {\n        \"interface\": \"10.9.9.1\",\n        \"ip\": \"10.0.0.7\",\n"
                          "        \"mac\": \"DE:AD:BE:EF:00:01\",\n        \"name\": \"Gate \\\"2\\\"\",\n"
                          "        \"type\": \"QV-210\"\n    }\n]\n");
    }
    void exportWritesTheListedDevices() {
        QFETCH(QString, file);
        QFETCH(QString, filter);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        hand_over(make_device("10.9.9.1", "10.0.0.50", mac_a, "=cmd", "QV-100"));
        hand_over(make_device("10.9.9.1", "10.0.0.6", mac_b, "Pump", "XR-1"));
        hand_over(make_device("10.9.9.1", "10.0.0.7", mac_c, "Gate \"2\"", "QV-210"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        table()->horizontalHeader()->sectionClicked(4);
        filterBox()->setText(filter);
        const QString path = dir.filePath(file);
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            QVERIFY(fd != nullptr);
            fd->selectFile(path);
            // QFileDialog makes accept protected, so it is called through QDialog, where it is
            // public; being virtual, it still runs the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
        });
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QTest::keyClick(dlg.get(), Qt::Key_S, Qt::ControlModifier);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
        // The path is reported in the detail next to the status line, which keeps its own text,
        // here none.
        QVERIFY(dlg->StatusDetail().contains(path));
        QCOMPARE(statusLine()->text(), QString());
    }

    void exportToAnUnwritablePlaceSaysWhy() {
        hand_over(make_device("10.9.9.1", "10.0.0.5", mac_a, "Boiler"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            QVERIFY(fd != nullptr);
            // The kernel lets no one create a file there, not even root, so the write fails
            // whichever user runs the tests.
            fd->selectFile(QStringLiteral("/proc/devices.csv"));
            static_cast<QDialog*>(fd)->accept();
        });
        dlg->ExportList();
        // Only the start is compared, because the reason after the colon is the system's wording.
        QVERIFY2(dlg->StatusDetail().startsWith(QStringLiteral("Cannot write /proc/devices.csv: ")),
                 qPrintable(dlg->StatusDetail()));
        QCOMPARE(statusCause()->toolTip(), dlg->StatusDetail());
    }

    void causeFollowsTheStatusText_data() {
        QTest::addColumn<bool>("upload");  // else a set-IP wait
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("cause");
        QTest::newRow("set-IP unanswered") << false << int(setip_outcome::timeout) << STATUS_SETIP_ERROR
                                          << QString::fromLatin1(setip_outcome_text(setip_outcome::timeout));
        QTest::newRow("TFTP server silent") << true << int(upload_outcome::timeout) << STATUS_UPLOAD_ERROR
                                           << QString::fromStdString(upload_outcome_text(upload_outcome::timeout));
        QTest::newRow("TFTP refused") << true << int(upload_outcome::protocol_error) << STATUS_UPLOAD_ERROR
                                     << QString::fromStdString(upload_outcome_text(upload_outcome::protocol_error));
    }
    // No operation is marked as running; the done event alone must set the status text, the detail
    // and the tooltip. The expected causes come from the same functions that word the outcomes, so
    // the test does not repeat their texts.
    void causeFollowsTheStatusText() {
        QFETCH(bool, upload);
        QFETCH(int, outcome);
        QFETCH(QString, status);
        QFETCH(QString, cause);
        post(done_event(upload, outcome));
        pump(20);
        QCOMPARE(statusLine()->text(), status);  // the text itself is unchanged
        QCOMPARE(dlg->StatusDetail(), cause);
        QCOMPARE(statusLine()->toolTip(), cause);
    }

    void sharedAddressesAreMarked() {
        hand_over(make_device("10.9.9.1", "10.0.0.5", mac_a, "One"));
        hand_over(make_device("10.9.9.1", "10.0.0.5", mac_b, "Two"));
        hand_over(make_device("10.9.9.1", "10.0.0.6", mac_c, "Three"));
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(20);
        const QAbstractItemModel* m = table()->model();
        for (int r = 0; r < 3; ++r) {
            // Rows 0 and 1 are different devices, by MAC, that both claim 10.0.0.5. The third has
            // an address to itself and must stay unmarked.
            const bool shared = r < 2;
            QCOMPARE(!m->index(r, 4).data(Qt::DecorationRole).value<QIcon>().isNull(), shared);
            QCOMPARE(m->index(r, 4).data(Qt::ToolTipRole).toString().contains(QStringLiteral("10.0.0.5")), shared);
            // The warning icon belongs to the IP cell alone, not to the whole row.
            QVERIFY(m->index(r, 0).data(Qt::DecorationRole).isNull());
        }
    }

    void quittingDuringAnOperationAsksFirst_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quit");
        QTest::newRow("upload, Ctrl+Q, No") << "upload" << "ctrl-q" << false;
        QTest::newRow("upload, close box, Yes") << "upload" << "close" << true;
        QTest::newRow("set-IP wait, Ctrl+Q, Yes") << "setip" << "ctrl-q" << true;
        QTest::newRow("set-IP wait, close box, No") << "setip" << "close" << false;
        QTest::newRow("a scan does not ask") << "scan" << "ctrl-q" << true;
    }
    void quittingDuringAnOperationAsksFirst() {
        QFETCH(QString, running);
        QFETCH(QString, how);
        QFETCH(bool, quit);
        if (running == "upload") dlg->Controller()->m_bUploading = true;
        if (running == "setip") dlg->Controller()->m_bSetIPWaiting = true;
        if (running == "scan") dlg->Controller()->m_nScanThreads = 1;
        dlg->EnableButtons(false);
        QString asked;
        // The scan row waits for a question that must not come, so its handler gets 300 ms where
        // the others get 5000.
        on_next_modal(
            [&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A modal widget that is not a message box is left alone, and asked then stays
                // empty and fails the comparison.
                if (box == nullptr) return;
                asked = box->text();
                box->button(quit ? QMessageBox::Yes : QMessageBox::No)->click();
            },
            running == "scan" ? 300 : 5000);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        if (how == "ctrl-q")
            QTest::keyClick(key_target(dlg.get()), Qt::Key_Q, Qt::ControlModifier);
        else
            dlg->close();
        // For a scan the pump lasts 400 ms, longer than the handler's 300, so a box that came late
        // would still be noticed.
        pump(running == "scan" ? 400 : 20);
        QCOMPARE(asked, running == "scan" ? QString() : QStringLiteral("An operation is running. Quit anyway?"));
        QCOMPARE(dlg->isVisible(), !quit);
        // The flags were set by hand and no worker will clear them, so the test does it before the
        // window is destroyed.
        dlg->Controller()->m_bUploading = dlg->Controller()->m_bSetIPWaiting = false;
        dlg->Controller()->m_nScanThreads = 0;
    }

    void uploadCancelTakesTheUploadButtonsPlace() {
        QVERIFY(button("btnUpload")->isVisible());
        QVERIFY(!button("btnCancelUpload")->isVisible());
        // isVisibleTo shows that the button itself is hidden, and does not merely seem so because
        // a parent is.
        QVERIFY(!button("btnCancelUpload")->isVisibleTo(dlg.get()));
    }

    // Quit and Ctrl+Q end the dialog as accepted, the close box and the menu's Close as rejected.
    // Two rows disable the buttons first, because a running scan must not keep the user from
    // leaving.
    void closingEndsTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Quit") << "quit" << int(QDialog::Accepted);
        QTest::newRow("Enter on Quit") << "enter-quit" << int(QDialog::Accepted);
        QTest::newRow("Ctrl+Q with the buttons disabled") << "ctrl-q" << int(QDialog::Accepted);
        QTest::newRow("close box with the buttons disabled") << "close" << int(QDialog::Rejected);
        QTest::newRow("window menu Close") << "menu-close" << int(QDialog::Rejected);
    }
    void closingEndsTheDialog() {
        QFETCH(QString, how);
        QFETCH(int, result);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        // Created before the window is closed, since a spy records only signals sent after it was
        // connected.
        QSignalSpy finished(dlg.get(), &QDialog::finished);
        if (how == "quit") {
            QTest::mouseClick(button("btnQuit"), Qt::LeftButton);
        } else if (how == "enter-quit") {
            button("btnQuit")->setFocus();
            QTest::keyClick(button("btnQuit"), Qt::Key_Return);
        } else if (how == "ctrl-q") {
            dlg->EnableButtons(false);
            QTest::keyClick(key_target(dlg.get()), Qt::Key_Q, Qt::ControlModifier);
        } else if (how == "close") {
            dlg->EnableButtons(false);
            dlg->close();
        } else {
            auto menu = dlg->WindowMenu();
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("&Close")) a->trigger();
        }
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), result);
        // Ended once, with that code (Rejected is also what an unended dialog holds).
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), result);
    }

    void enterPressesTheFocusedButton() {
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        // Scan is the window's default button, so this shows that Enter goes to the button with
        // the focus instead.
        button("btnReboot")->setFocus();
        QString opened;
        on_next_modal([&](QWidget* w) {
            opened = w->windowTitle();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::keyClick(button("btnReboot"), Qt::Key_Return);
        QCOMPARE(opened, QStringLiteral("Reboot remote device"));
        QVERIFY(dlg->isVisible());  // not ended as OK
    }

    void closingReleasesAWorkerWaitingForRoomAtOnce() {
        const device_info d = make_device("10.0.0.1", "10.0.0.7", mac_a, "Late");
        event_queue& q = *dlg->EventQueue();
        // Both flags are written by the worker and read here while it may still run, hence the
        // atomics.
        std::atomic<bool> queued_all{false};
        std::atomic<bool> refused{false};
        // The window does not run its queue meanwhile, as when busy elsewhere:
        // the worker fills it and waits for room.
        std::thread worker([&] {
            // The loop pushes one event more than the queue holds: with room for 4, the fifth push
            // has to wait. That push returns false once the window closes, which is the only way
            // refused becomes true.
            for (std::size_t i = 0; i <= q.capacity(); ++i)
                if (!q.push(ev::device_found{d})) {
                    refused = true;
                    return;
                }
            queued_all = true;
        });
        // Without running the window's events, which would take from the
        // queue; for at most 10 s.
        bool full = false;
        for (int waited = 0; waited < 10000 && !(full = q.size() == q.capacity()); ++waited) QThread::msleep(1);
        // Read before closing: a full queue with queued_all still false means the worker has not
        // got its last event in.
        const bool waiting = !queued_all.load();
        dlg->reject();
        worker.join();  // a worker kept waiting after the window closed would hang here
        // The checks come after the join on purpose. A failing QVERIFY returns from the function,
        // and destroying a thread that has not been joined would end the whole program.
        QVERIFY(full);
        QVERIFY(waiting);
        QVERIFY(refused.load());
        pump(20);
        QCOMPARE(registry_size(*dlg), 0);  // what was queued was not handled
        // And a later event is refused at once.
        QVERIFY(!q.push(ev::device_found{d}));
    }

    // Both events would normally change the window, the first its status text and the second its
    // bar, so empty values show that neither was handled.
    void noEventIsHandledAfterClosing() {
        dlg->reject();
        post(ev::scan_started{});
        post(ev::scan_progress{50});
        pump(20);
        QCOMPARE(statusLine()->text(), QString());
        QCOMPARE(progressBar()->value(), 0);
    }

    void theRefreshAfterTheLastScanDoneComesAfterEveryEventBeforeIt() {
        // A large scan's last events: more than one batch of records and
        // the last scan_done queued at once; the refresh the window makes
        // on that scan_done lists every record, none left for later.
        dlg->Controller()->m_nScanThreads = 1;
        dlg->EnableButtons(false);
        std::vector<worker_event> run;
        for (int i = 0; i < 600; ++i) {
            // The index is spread over two bytes: 599 is 0x0257 and gives 02 and 57. In one byte
            // it would repeat after 256, and the repeated addresses would be dropped as devices
            // already known.
            const mac_bytes mac{0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
            run.push_back(ev::device_found{make_device("10.0.0.1", "10.0.0.9", mac, "Unit")});
        }
        run.push_back(ev::scan_progress{100});
        run.push_back(ev::scan_done{});
        // push_run returns how many events it took; all of them must be in, with scan_done last,
        // or the row count below would prove nothing.
        QCOMPARE(dlg->EventQueue()->push_run(run), run.size());
        // No refresh is pushed here, so the 600 rows depend on the window's own handling. The
        // registry and the final status are checked once they are all listed.
        QVERIFY(pump_until([&] { return table()->model()->rowCount() == 600; }, 10000));
        QCOMPARE(registry_size(*dlg), 600);
        QCOMPARE(statusLine()->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));
    }
};

// The generated main creates the application object and runs the private slots as tests. The moc
// output is included after it because the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
