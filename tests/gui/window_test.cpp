// The main window driven through its own message queue, without a network:
// the template's state, the scan messages' handling, the record hand-over,
// the device table, the About box and closing.
#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "gui_support.h"
#include "net/device_list.h"
#include "net/status_text.h"
#include "platform/messages.h"
#include "ui/controls.h"
#include "ui/resource.h"

using namespace gui_test;

namespace {

int registry_size() {
    int n = 0;
    for (devlist_node* p = devlist_first(); p != nullptr; p = p->next) ++n;
    return n;
}

QList<QPushButton*> five_buttons(CPelodrixDlg& dlg) {
    return {dlg.m_btnScan, dlg.m_btnReboot, dlg.m_btnSetIP, dlg.m_btnUpload, dlg.m_btnQuit};
}

bool all_enabled(CPelodrixDlg& dlg, bool enabled) {
    for (auto* b : five_buttons(dlg))
        if (b->isEnabled() != enabled) return false;
    return true;
}

const mac_bytes mac_a{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const mac_bytes mac_b{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
const mac_bytes mac_c{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CPelodrixDlg> dlg;

    void hand_over(const device_info& d) { QVERIFY(send_from_worker(*dlg, WM_DEVICE_FOUND, &d, sizeof d)); }

private slots:
    void init() {
        dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void cleanup() {
        dlg.reset();
        QCOMPARE(registry_size(), 0);  // the window empties the registry as it goes
    }

    void opensWithTheTemplatesState() {
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Quorvatin locator"));
        const QStringList captions{"Scan", "Reboot", "Set IP addresses", "Upload firmware", "Quit"};
        for (int i = 0; i < 5; ++i) QCOMPARE(five_buttons(*dlg)[i]->text(), captions[i]);
        QVERIFY(all_enabled(*dlg, true));
        for (auto* b : five_buttons(*dlg)) QVERIFY2(!b->isDefault(), "the main window has no default button");
        QCOMPARE(dlg->m_statusLine->text(), QString());
        QCOMPARE(dlg->m_progress->GetPos(), 0);
        QCOMPARE(dlg->m_progress->minimum(), 0);
        QCOMPARE(dlg->m_progress->maximum(), 100);
        QCOMPARE(dlg->m_uploadAddr, 0xC0A80101u);
        QCOMPARE(dlg->m_nScanThreads, 0);
        // Not resizable, no maximise box.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!dlg->windowIcon().isNull());
        QVERIFY(dlg->windowIcon().availableSizes().contains(QSize(16, 16)));
        QVERIFY(dlg->windowIcon().availableSizes().contains(QSize(256, 256)));
    }

    void tableHasFiveEqualColumns() {
        CListCtrl* list = dlg->m_listDevices;
        QHeaderView* header = list->header();
        const QStringList headings{"Name", "Type", "Local interface", "Device MAC", "Device IP"};
        QCOMPARE(list->model()->columnCount(), 5);
        const int width = list->GetClientRect().width() / 5;
        QVERIFY(width > 0);
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
            QCOMPARE(header->sectionSize(c), width);
        }
        QVERIFY(list->GetClientRect().width() - 5 * width < 5);
        QVERIFY(!header->sectionsClickable());
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(list->GetExtendedStyle() & LVS_EX_FULLROWSELECT);
    }

    void nothingIsClippedAtTheDefaultFont() {
        CListCtrl* list = dlg->m_listDevices;
        const QFontMetrics fm(list->font());
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
        for (const char* text : {"DD:DD:DD:DD:DD:DD", "00:1A:2B:3C:4D:5E", "255.255.255.255", "188.188.188.188"})
            QVERIFY2(fm.horizontalAdvance(QLatin1String(text)) + margins <= list->header()->sectionSize(3),
                     qPrintable(QStringLiteral("%1: %2 + %3 > %4").arg(QLatin1String(text)).arg(fm.horizontalAdvance(QLatin1String(text))).arg(margins).arg(list->header()->sectionSize(3))));
        for (auto* b : five_buttons(*dlg)) QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        for (auto* label : dlg->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // The longest status text fits the status line.
        const QFontMetrics sfm(dlg->m_statusLine->font());
        QVERIFY(sfm.horizontalAdvance(QLatin1String(STATUS_SETIP_WAITING)) <= dlg->m_statusLine->width());
    }

    void focusAndTabOrderFollowTheTemplate() {
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        QCOMPARE(QApplication::focusWidget(), dlg->m_btnQuit);
        const QList<QWidget*> expected{dlg->m_btnQuit, dlg->m_listDevices, dlg->m_btnScan,
                                       dlg->m_btnReboot, dlg->m_btnSetIP, dlg->m_btnUpload};
        QList<QWidget*> order;
        QWidget* w = dlg->m_btnQuit;
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(dlg.get()) && w != dlg.get()) order << w;
            w = w->nextInFocusChain();
        } while (w != dlg->m_btnQuit && order.size() < 20);
        QCOMPARE(order, expected);
    }

    void progressNeverMovesBack_data() {
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<int>("expected");
        QTest::newRow("rising reports") << QList<int>{0, 10, 20, 30} << 30;
        QTest::newRow("30 then 20 from another thread") << QList<int>{30, 20} << 30;
        QTest::newRow("a repeated value") << QList<int>{40, 40} << 40;
        QTest::newRow("110 shows a full bar") << QList<int>{90, 110} << 100;
        QTest::newRow("negative as signed is lower") << QList<int>{20, -1} << 20;
    }
    void progressNeverMovesBack() {
        QFETCH(QList<int>, reports);
        QFETCH(int, expected);
        int highest = 0;
        for (int r : reports) {
            dlg->PostMessage(WM_SCAN_PROGRESS, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(r)), 0);
            pump(5);
            QVERIFY2(dlg->m_progress->GetPos() >= highest, "the bar moved back");
            highest = dlg->m_progress->GetPos();
        }
        QCOMPARE(dlg->m_progress->GetPos(), expected);
        QCOMPARE(dlg->m_statusLine->text(), QString());  // progress never writes the status line
    }

    void operationProgressFollowsLParam_data() {
        QTest::addColumn<unsigned>("start");
        QTest::addColumn<unsigned>("progress");
        QTest::addColumn<unsigned>("done");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("working");
        QTest::addColumn<QString>("final");
        QTest::newRow("set-IP confirmed") << WM_SETIP_START << WM_SETIP_PROGRESS << WM_SETIP_DONE << 0
                                         << STATUS_SETIP_WAITING << STATUS_SETIP_OK;
        QTest::newRow("set-IP timed out") << WM_SETIP_START << WM_SETIP_PROGRESS << WM_SETIP_DONE << 1
                                         << STATUS_SETIP_WAITING << STATUS_SETIP_ERROR;
        QTest::newRow("upload finished") << WM_UPLOAD_START << WM_UPLOAD_PROGRESS << WM_UPLOAD_DONE << 0
                                        << STATUS_UPLOADING << STATUS_UPLOAD_OK;
        QTest::newRow("upload failed, outcome 4") << WM_UPLOAD_START << WM_UPLOAD_PROGRESS << WM_UPLOAD_DONE << 4
                                                 << STATUS_UPLOADING << STATUS_UPLOAD_ERROR;
    }
    void operationProgressFollowsLParam() {
        QFETCH(unsigned, start);
        QFETCH(unsigned, progress);
        QFETCH(unsigned, done);
        QFETCH(int, outcome);
        QFETCH(QString, working);
        QFETCH(QString, final);
        dlg->EnableButtons(false);
        dlg->PostMessage(start, 0, 0);
        pump(10);
        QCOMPARE(dlg->m_statusLine->text(), working);
        // Unlike a scan's, these bars follow every report, lower ones too.
        for (const auto& [report, shown] : std::vector<std::pair<int, int>>{{30, 30}, {20, 20}, {120, 100}, {-5, 0}}) {
            dlg->PostMessage(progress, 0, report);
            pump(5);
            QCOMPARE(dlg->m_progress->GetPos(), shown);
            QCOMPARE(dlg->m_statusLine->text(), working);
            QVERIFY(all_enabled(*dlg, false));
        }
        dlg->PostMessage(done, 0, outcome);
        pump(10);
        QCOMPARE(dlg->m_statusLine->text(), final);
        QCOMPARE(dlg->m_progress->GetPos(), 100);
        QVERIFY(all_enabled(*dlg, true));
        // Only a confirmed set-IP schedules the rescan.
        QCOMPARE(dlg->IsTimerRunning(IDT_RESCAN), done == WM_SETIP_DONE && outcome == 0);
        dlg->KillTimer(IDT_RESCAN);
    }

    void lastScanDoneDecidesEverything_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("status");
        QTest::newRow("the last thread failed") << 0 << 1 << STATUS_SCAN_ERROR;
        QTest::newRow("an earlier failure still fails the scan") << 1 << 0 << STATUS_SCAN_ERROR;
        QTest::newRow("both ended normally") << 0 << 0 << STATUS_SCAN_FINISHED;
    }
    void lastScanDoneDecidesEverything() {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(QString, status);
        // A scan of two threads in flight, one device handed over.
        dlg->m_nScanThreads = 2;
        dlg->EnableButtons(false);
        dlg->PostMessage(WM_SCAN_START, net_addr("10.0.0.1"), 0);
        dlg->PostMessage(WM_SCAN_PROGRESS, 60, 0);
        pump(10);
        hand_over(make_device("10.0.0.1", "10.0.0.9", mac_a, "Door"));

        dlg->PostMessage(WM_SCAN_DONE, net_addr("10.0.0.1"), first);
        pump(20);
        QCOMPARE(dlg->m_statusLine->text(), QString::fromLatin1(STATUS_SCANNING));
        QVERIFY(all_enabled(*dlg, false));
        QCOMPARE(dlg->m_progress->GetPos(), 60);
        QCOMPARE(dlg->m_listDevices->GetItemCount(), 0);

        dlg->PostMessage(WM_SCAN_DONE, net_addr("10.1.0.1"), last);
        pump(20);
        QCOMPARE(dlg->m_statusLine->text(), status);
        QCOMPARE(dlg->m_progress->GetPos(), 100);
        QVERIFY(all_enabled(*dlg, true));
        QCOMPARE(dlg->m_nScanThreads, 0);
        QCOMPARE(dlg->m_listDevices->GetItemCount(), 1);  // filled once, by the posted refresh
    }

    void copyDataIsChecked_data() {
        QTest::addColumn<unsigned>("tag");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("noData");
        QTest::addColumn<bool>("answer");
        QTest::newRow("one device record") << WM_DEVICE_FOUND << 526 << false << true;
        QTest::newRow("525 bytes") << WM_DEVICE_FOUND << 525 << false << false;
        QTest::newRow("527 bytes") << WM_DEVICE_FOUND << 527 << false << false;
        QTest::newRow("another tag") << WM_DEVICE_FOUND + 1 << 526 << false << false;
        QTest::newRow("no data") << WM_DEVICE_FOUND << 526 << true << false;
    }
    void copyDataIsChecked() {
        QFETCH(unsigned, tag);
        QFETCH(int, size);
        QFETCH(bool, noData);
        QFETCH(bool, answer);
        unsigned char block[600] = {};
        const device_info d = make_device("10.0.0.1", "10.0.0.7", mac_a, "Pump");
        std::memcpy(block, &d, sizeof d);
        QCOMPARE(send_from_worker(*dlg, tag, noData ? nullptr : block, static_cast<std::size_t>(size)), answer);
        QCOMPARE(registry_size(), answer ? 1 : 0);
        QCOMPARE(dlg->m_listDevices->GetItemCount(), 0);  // rows come only with the refresh
    }

    void copyDataHandlerRefusesWithoutAStructure() { QVERIFY(!dlg->OnCopyData(nullptr, nullptr)); }

    void sameMacKeepsTheFirstRecord() {
        hand_over(make_device("10.0.0.1", "10.0.0.7", mac_a, "First"));
        hand_over(make_device("10.1.0.1", "10.1.0.7", mac_a, "Second"));
        hand_over(make_device("10.1.0.1", "10.1.0.8", mac_b, "Other"));
        dlg->PostMessage(WM_REFRESH_DEVICES, 0, 0);
        pump(20);
        CListCtrl* list = dlg->m_listDevices;
        QCOMPARE(list->GetItemCount(), 2);
        QCOMPARE(list->GetItemText(0, 0), QStringLiteral("First"));
        QCOMPARE(list->GetItemText(0, 2), QStringLiteral("10.0.0.1"));
        QCOMPARE(list->GetItemText(0, 4), QStringLiteral("10.0.0.7"));
        QCOMPARE(list->GetItemText(1, 0), QStringLiteral("Other"));
    }

    void rowsPointAtTheRegistrysRecordsInOrder() {
        hand_over(make_device("10.0.0.1", "10.0.0.3", mac_c, "C"));
        hand_over(make_device("10.0.0.1", "10.0.0.1", mac_a, "A"));
        hand_over(make_device("10.0.0.1", "10.0.0.2", mac_b, "B"));
        dlg->PostMessage(WM_REFRESH_DEVICES, 0, 0);
        pump(20);
        int row = 0;
        for (devlist_node* n = devlist_first(); n != nullptr; n = n->next, ++row)
            QCOMPARE(dlg->m_listDevices->GetItemData(row), reinterpret_cast<std::uintptr_t>(n->record));
        QCOMPARE(row, 3);
        QCOMPARE(dlg->m_listDevices->GetItemText(0, 0), QStringLiteral("C"));
        QCOMPARE(dlg->m_listDevices->GetItemText(2, 0), QStringLiteral("B"));
    }

    void cellsAreShownSafely_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        const QString bad(QChar::ReplacementCharacter);
        QTest::newRow("spaces around") << QByteArray("  Boiler room \t\r\n") << QStringLiteral("Boiler room");
        QTest::newRow("markup stays text") << QByteArray("<b>x</b>&amp;") << QStringLiteral("<b>x</b>&amp;");
        QTest::newRow("terminal escape") << QByteArray("a\x1b[31mb") << QString("a" + bad + "[31mb");
        QTest::newRow("line break inside") << QByteArray("up\ndown") << QString("up" + bad + "down");
        QTest::newRow("C1 control") << QByteArray("x\xc2\x85y") << QString("x" + bad + "y");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9") << QString("caf" + bad);
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae" "fdp.exe")
                                                << QString("abc" + bad + "fdp.exe");
        QTest::newRow("UTF-8 kept") << QByteArray("Ger\xc3\xa4t \xe6\xb8\xa9") << QString::fromUtf8("Ger\xc3\xa4t \xe6\xb8\xa9");
        QTest::newRow("ampersand") << QByteArray("A&B") << QStringLiteral("A&B");
    }
    void cellsAreShownSafely() {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        const std::string bytes(name.constData(), static_cast<std::size_t>(name.size()));
        hand_over(make_device("192.168.7.1", "192.168.7.20", mac_a, bytes, bytes));
        dlg->PostMessage(WM_REFRESH_DEVICES, 0, 0);
        pump(20);
        CListCtrl* list = dlg->m_listDevices;
        QCOMPARE(list->GetItemCount(), 1);
        QCOMPARE(list->GetItemText(0, 0), shown);
        QCOMPARE(list->GetItemText(0, 1), shown);
        QCOMPARE(list->GetItemText(0, 2), QStringLiteral("192.168.7.1"));
        QCOMPARE(list->GetItemText(0, 3), QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(list->GetItemText(0, 4), QStringLiteral("192.168.7.20"));
        // What the view draws is the model's plain text.
        QCOMPARE(list->model()->index(0, 0).data().toString(), shown);
    }

    void aboutOpensForSystemCommands_data() {
        QTest::addColumn<unsigned>("command");
        QTest::addColumn<bool>("opens");
        QTest::newRow("16, the About entry") << 16u << true;
        QTest::newRow("17, low bits ignored") << 17u << true;
        QTest::newRow("31, low bits ignored") << 31u << true;
        QTest::newRow("32") << 32u << false;
        QTest::newRow("0") << 0u << false;
    }
    void aboutOpensForSystemCommands() {
        QFETCH(unsigned, command);
        QFETCH(bool, opens);
        QString title, version;
        bool seen = false;
        on_next_modal(
            [&](QWidget* w) {
                seen = true;
                title = w->windowTitle();
                if (auto* label = w->findChild<QLabel*>(QStringLiteral("version"))) version = label->text();
                static_cast<QDialog*>(w)->accept();
            },
            opens ? 5000 : 300);
        dlg->OnSysCommand(command, 0);
        if (!opens) pump(400);
        QCOMPARE(seen, opens);
        if (opens) {
            QCOMPARE(title, QStringLiteral("About Pelodrix"));
            QCOMPARE(version, QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1"));
        }
    }

    void aboutOnF1() {
        QString version;
        on_next_modal([&](QWidget* w) {
            if (auto* label = w->findChild<QLabel*>(QStringLiteral("version"))) version = label->text();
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
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            timer->stop();
            const auto actions = menu->actions();
            for (auto* a : actions) texts << a->text();
            separatorBefore = actions.size() >= 2 && actions[actions.size() - 2]->isSeparator();
            menu->close();
        });
        timer->start(10);
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), dlg->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(dlg.get(), &e);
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
        hand_over(make_device("10.0.0.1", "10.0.0.7", mac_a, "Kept"));
        if (running == "scan") dlg->m_nScanThreads = 1;
        if (running == "setip") dlg->m_bSetIPWaiting = true;
        if (running == "upload") dlg->m_bUploading = true;
        dlg->EnableButtons(false);
        dlg->m_strStatus = QStringLiteral("Busy");
        dlg->UpdateData(false);
        dlg->SetTimer(IDT_RESCAN, 10);
        QVERIFY(pump_until([&] { return !dlg->IsTimerRunning(IDT_RESCAN); }, 2000));  // fired once, killed
        pump(50);
        QCOMPARE(registry_size(), 1);  // a Scan would have emptied it
        QCOMPARE(dlg->m_statusLine->text(), QStringLiteral("Busy"));
        QVERIFY(all_enabled(*dlg, false));
        // The operation's end unlocks the buttons as usual.
        if (running == "setip") {
            dlg->PostMessage(WM_SETIP_DONE, 0, 1);
            pump(20);
            QVERIFY(!dlg->m_bSetIPWaiting);
            QCOMPARE(dlg->m_statusLine->text(), QString::fromLatin1(STATUS_SETIP_ERROR));
            QVERIFY(all_enabled(*dlg, true));
        }
        if (running == "upload") {
            dlg->PostMessage(WM_UPLOAD_DONE, 0, 0);
            pump(20);
            QVERIFY(!dlg->m_bUploading);
            QCOMPARE(dlg->m_statusLine->text(), QString::fromLatin1(STATUS_UPLOAD_OK));
            QVERIFY(all_enabled(*dlg, true));
        }
    }

    void overlappingOperationsKeepTheButtonsLocked_data() {
        QTest::addColumn<QString>("other");
        QTest::newRow("an upload outlasts the scan") << "upload";
        QTest::newRow("a set-IP wait outlasts the scan") << "setip";
    }
    void overlappingOperationsKeepTheButtonsLocked() {
        QFETCH(QString, other);
        dlg->m_nScanThreads = 1;
        (other == "upload" ? dlg->m_bUploading : dlg->m_bSetIPWaiting) = true;
        dlg->EnableButtons(false);
        dlg->PostMessage(WM_SCAN_DONE, 0, 0);
        pump(20);
        QCOMPARE(dlg->m_statusLine->text(), QString::fromLatin1(STATUS_SCAN_FINISHED));
        QVERIFY(all_enabled(*dlg, false));  // the other one still runs
        dlg->PostMessage(other == "upload" ? WM_UPLOAD_DONE : WM_SETIP_DONE, 0, 0);
        pump(20);
        QVERIFY(all_enabled(*dlg, true));
        dlg->KillTimer(IDT_RESCAN);
    }

    void otherTimersDoNotScan() {
        hand_over(make_device("10.0.0.1", "10.0.0.7", mac_a, "Kept"));
        dlg->SetTimer(IDT_RESCAN + 1, 10);
        pump(100);
        QVERIFY(dlg->IsTimerRunning(IDT_RESCAN + 1));
        QCOMPARE(registry_size(), 1);
        dlg->KillTimer(IDT_RESCAN + 1);
    }

    void closingEndsTheDialog_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("Quit") << "quit" << IDOK;
        QTest::newRow("Enter on Quit") << "enter-quit" << IDOK;
        QTest::newRow("Escape with the buttons disabled") << "escape" << IDCANCEL;
        QTest::newRow("Enter on the table") << "enter-table" << IDOK;
        QTest::newRow("close box with the buttons disabled") << "close" << IDCANCEL;
        QTest::newRow("window menu Close") << "menu-close" << IDCANCEL;
    }
    void closingEndsTheDialog() {
        QFETCH(QString, how);
        QFETCH(int, result);
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        if (how == "quit") {
            QTest::mouseClick(dlg->m_btnQuit, Qt::LeftButton);
        } else if (how == "enter-quit") {
            dlg->m_btnQuit->setFocus();
            QTest::keyClick(dlg->m_btnQuit, Qt::Key_Return);
        } else if (how == "escape") {
            dlg->EnableButtons(false);
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        } else if (how == "enter-table") {
            dlg->m_listDevices->setFocus();
            QTest::keyClick(dlg->m_listDevices, Qt::Key_Return);
        } else if (how == "close") {
            dlg->EnableButtons(false);
            dlg->close();
        } else {
            dlg->OnSysCommand(SC_CLOSE, 0);
        }
        QVERIFY(!dlg->isVisible());
        QCOMPARE(dlg->result(), result);
    }

    void enterPressesTheFocusedButton() {
        dlg->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
        dlg->m_btnReboot->setFocus();
        QString opened;
        on_next_modal([&](QWidget* w) {
            opened = w->windowTitle();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QTest::keyClick(dlg->m_btnReboot, Qt::Key_Return);
        QCOMPARE(opened, QStringLiteral("Reboot remote device"));
        QVERIFY(dlg->isVisible());  // not ended as OK
    }

    void closingReleasesAWaitingHandOverAtOnce() {
        const device_info d = make_device("10.0.0.1", "10.0.0.7", mac_a, "Late");
        std::atomic<int> answer{-1};
        // The window does not run its queue meanwhile, as when busy elsewhere.
        std::thread sender([&] { answer = dlg->GetSafeHwnd()->send_copydata(WM_DEVICE_FOUND, &d, sizeof d, nullptr); });
        QThread::msleep(50);
        QCOMPARE(answer.load(), -1);  // still waiting
        QElapsedTimer t;
        t.start();
        dlg->reject();
        sender.join();
        QCOMPARE(answer.load(), 0);
        QVERIFY2(t.elapsed() < 1000, "the sender was kept waiting after the window closed");
        pump(20);
        QCOMPARE(registry_size(), 0);  // the queued hand-over was not handled
        // And a later one is refused at once.
        QVERIFY(!dlg->GetSafeHwnd()->send_copydata(WM_DEVICE_FOUND, &d, sizeof d, nullptr));
    }

    void noMessageIsHandledAfterClosing() {
        dlg->reject();
        dlg->PostMessage(WM_SCAN_START, 0, 0);
        dlg->PostMessage(WM_SCAN_PROGRESS, 50, 0);
        pump(20);
        QCOMPARE(dlg->m_statusLine->text(), QString());
        QCOMPARE(dlg->m_progress->GetPos(), 0);
    }

    void deviceFoundMessageDoesNothing() {
        dlg->PostMessage(WM_DEVICE_FOUND, 1, 2);
        pump(10);
        QCOMPARE(registry_size(), 0);
        QCOMPARE(dlg->m_statusLine->text(), QString());
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
