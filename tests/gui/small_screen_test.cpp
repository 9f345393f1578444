// The window and its dialogs on a double-size screen: a 1280x800 screen at
// scale factor 2 (640x400 in the window's own pixels). The table shows the
// MAC and address columns whole without a sideways scroll bar, every dialog
// fits the screen with every button reachable, and a remembered window size
// is reused only at the scale and on a screen it was saved for.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QtTest>

#include <functional>
#include <memory>

#include "gui_support.h"
#include "ui/AboutDlg.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadAdvanced.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/IPAddressCtrl.h"
#include "ui/app_settings.h"
#include "ui/screen_fit.h"

using namespace gui_test;

namespace {

// Read afresh on each call, in device-independent pixels, so it can be compared directly with
// widget geometry. Space the desktop reserves, such as a panel, is already taken off.
QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// The window with its frame (the title bar when the platform draws one).
QRect framed(const QWidget* w) {
    // An empty frame rectangle would lie within the screen only by accident of the check, so the
    // window's own rectangle stands in when the frame has no positive width and height.
    const QRect f = w->frameGeometry();
    return f.isValid() ? f : w->geometry();
}

// The width a column needs to show `text` whole.
int whole_width(const QTableView* table, const QString& text) {
    // Item views keep the style's focus margin plus one pixel free on both sides of the text. With
    // a margin of 2 that adds 2 * (2 + 1) = 6 pixels to the text's own width.
    return table->fontMetrics().horizontalAdvance(text) +
           2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
}

}  // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name, which then runs once per row, so the two must
// keep matching names, column names and column types.
class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each of its data rows, so two
    // rows of one test don't share a call.
    void init() { fresh_settings(); }

    void theScreenIsDoubleSize() {
        // Without this the rows below would prove nothing.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        // 1280 / 2 by 800 / 2. It is the available area that is compared, so a platform that
        // reserves room for a panel fails here too.
        QCOMPARE(available().size(), QSize(640, 400));
    }

    void columnWidthsForATableWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("widths");  // Name, Type, local interface, MAC, IP
        // A whole address takes 100, the least useful column 20.
        QTest::newRow("room for five: equal") << 555 << QList<int>{111, 111, 111, 111, 111};
        // 495 / 5 = 99, one less than a whole address needs, yet the equal split is still expected
        // rather than 100 for the addresses and less for the others.
        QTest::newRow("a pixel short is still whole") << 495 << QList<int>{99, 99, 99, 99, 99};
        // The two addresses take 2 * 100 first, and the remaining 240 is split in three: 80 each.
        QTest::newRow("narrower: addresses whole, the rest shared")
            << 440 << QList<int>{80, 80, 80, 100, 100};
        // 381 - 200 = 181, which is 3 * 60 with 1 left over. The leftover must go to a column, or
        // the widths would not add up to the table's.
        QTest::newRow("an odd pixel goes to the name") << 381 << QList<int>{61, 60, 60, 100, 100};
        QTest::newRow("at the least fitted width") << 260 << QList<int>{20, 20, 20, 100, 100};
        // 230 - 200 leaves 10 for each of the three, below the least of 20, so they are held at
        // 20. The sum stays 260, which is 30 more than the table has.
        QTest::newRow("narrower still: the least, and it scrolls") << 230 << QList<int>{20, 20, 20, 100, 100};
    }
    void columnWidthsForATableWidth() {
        QFETCH(int, width);
        QFETCH(QList<int>, widths);
        QCOMPARE(FitColumnWidths(width, 100, 20), widths);
        // 2 * 100 + 3 * 20 = 260, the width at which the "least fitted" row above has no slack
        // left. It does not depend on the row.
        QCOMPARE(LeastFittedTableWidth(100, 20), 260);
    }

    void tableShowsAddressesWhole_data() {
        QTest::addColumn<int>("devices");
        QTest::newRow("empty table") << 0;
        QTest::newRow("a few devices") << 3;
        QTest::newRow("devices enough for a vertical scroll bar") << 40;
    }
    void tableShowsAddressesWhole() {
        QFETCH(int, devices);
        auto dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        for (int i = 0; i < devices; ++i) {
            const std::string ip = "10.71.100." + std::to_string(100 + i);
            const device_info d = make_device("10.71.100.1", ip.c_str(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00, std::uint8_t(i)},
                                              "Pump station on the far side of the river " + std::to_string(i));
            QVERIFY(send_from_worker(*dlg, d));
        }
        // Queued after the devices, and also when there are none, so that the row count below is
        // read after a refresh in every row of the data.
        dlg->EventQueue()->push(ev::refresh_devices{});
        pump(50);
        QTableView* list = child<QTableView>(dlg.get(), "listDevices");
        QCOMPARE(list->model()->rowCount(), devices);
        QVERIFY2(available().contains(framed(dlg.get())), "the window runs past the screen");
        // The scroll bar comes with a layout pass of its own, and the columns
        // are fitted again to the narrower viewport after it.
        if (devices == 40) QTRY_VERIFY(list->verticalScrollBar()->isVisible());
        // Retried while the event loop runs, because the columns may be fitted a second time after
        // the first layout. A single check could catch the state in between.
        QTRY_COMPARE(list->horizontalScrollBar()->maximum(), 0);  // nothing to scroll sideways
        QTRY_VERIFY(list->horizontalHeader()->length() <= list->viewport()->width());
        // Measured against fixed texts rather than cell contents, so the empty table is held to
        // the same widths.
        QVERIFY(list->columnWidth(3) >= whole_width(list, QStringLiteral("DE:AD:BE:EF:00:27")));
        QVERIFY(list->columnWidth(4) >= whole_width(list, QStringLiteral("10.71.100.139")));
        // Names give way, but are not squeezed to nothing.
        QVERIFY(list->columnWidth(0) < list->columnWidth(3));
        QVERIFY(list->columnWidth(0) >= list->fontMetrics().averageCharWidth() * 3);
        dlg.reset();
    }

    void columnsTheUserSetStayWhileTheyFit_data() {
        QTest::addColumn<int>("nameWidth");  // what the user drags the Name column to
        QTest::addColumn<int>("narrower");   // then the window is made this much narrower
        QTest::addColumn<bool>("kept");
        QTest::newRow("narrowed, stays") << 40 << 0 << true;
        QTest::newRow("widened past the edge, stays and scrolls") << 500 << 0 << true;
        // Only this row changes the window after the column was set. The user's 500 is given up
        // because the columns no longer fit, where the row before keeps it although it overflows.
        QTest::newRow("widened, then the window narrower: fitted again") << 500 << 30 << false;
    }
    void columnsTheUserSetStayWhileTheyFit() {
        QFETCH(int, nameWidth);
        QFETCH(int, narrower);
        QFETCH(bool, kept);
        auto dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QTableView* list = child<QTableView>(dlg.get(), "listDevices");
        // Setting the width in code resizes the header section just as a drag does. The event loop
        // then runs, so a refit that would undo the width has its chance before the check.
        list->setColumnWidth(0, nameWidth);
        pump(20);
        if (narrower > 0) {
            dlg->resize(dlg->size() - QSize(narrower, 0));
            pump(20);
        }
        QCOMPARE(list->columnWidth(0) == nameWidth, kept);
        // Holds for kept and refitted columns alike: there is something to scroll sideways exactly
        // when the columns together are wider than the viewport.
        const bool overflows = list->horizontalHeader()->length() > list->viewport()->width();
        QCOMPARE(list->horizontalScrollBar()->maximum() > 0, overflows);
        if (!kept) {
            QVERIFY(!overflows);
            QVERIFY(list->columnWidth(3) >= whole_width(list, QStringLiteral("DE:AD:BE:EF:00:27")));
        }
    }

    void dialogsFitTheScreen_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<double>("fontScale");
        QTest::addColumn<bool>("scrolls");  // the gaps alone cannot make it fit
        QTest::newRow("Reboot") << "reboot" << 1.0 << false;
        QTest::newRow("Set IP, a device with warnings") << "setip" << 1.0 << false;
        // The same font scale as in the large-font upload row, but here the dialog must end up in
        // a scroll area while that one must do without.
        QTest::newRow("Set IP, warnings, a large font") << "setip" << 1.6 << true;
        QTest::newRow("Upload firmware") << "upload" << 1.0 << false;
        QTest::newRow("Upload firmware, a large font") << "upload" << 1.6 << false;
        QTest::newRow("Upload settings") << "advanced" << 1.0 << false;
        QTest::newRow("About") << "about" << 1.0 << false;
    }
    void dialogsFitTheScreen() {
        QFETCH(QString, dialog);
        QFETCH(double, fontScale);
        QFETCH(bool, scrolls);
        const QFont normal = QApplication::font();
        QFont large = normal;
        large.setPointSizeF(normal.pointSizeF() * fontScale);
        // The font belongs to the whole application, and a failed check returns from the test at
        // once, so only a destructor is sure to put it back. The guard is declared before the
        // parent and the dialog and is therefore destroyed after them.
        QApplication::setFont(large);
        struct restore {
            QFont font;
            ~restore() { QApplication::setFont(font); }
        } restoreFont{normal};
        QWidget parent;
        parent.resize(300, 200);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        const device self = device::from(make_device("10.5.0.1", "10.5.0.10", {2, 0, 0, 0, 0, 1}, "Boiler", "QV-100"));
        const device other = device::from(make_device("10.5.0.1", "10.5.0.30", {2, 0, 0, 0, 0, 2}, "Other"));
        std::unique_ptr<QDialog> d;
        std::function<void()> grow;  // what makes the dialog larger once it is open
        if (dialog == "reboot") {
            d = std::make_unique<CDlgReboot>(&parent);
        } else if (dialog == "setip") {
            // The raw pointer is kept because the members are set through the derived type.
            // Ownership passes to d at the reset below, and the lambda's copy stays good as long
            // as d does.
            auto* s = new CDlgSetIPAddresses(&parent);
            s->m_device = self;
            s->m_listed = {self, other};
            s->m_target.ip = s->m_target.new_ip = 0x0A05000A;
            s->m_target.subnet = 0xFFFFFF00;
            d.reset(s);
            grow = [s] {
                // Other's address: a warning appears; a gateway outside the subnet: another.
                retype(child<CIPAddressCtrl>(s, "ipNewIP"), QStringLiteral("10.5.0.30"));
                retype(child<CIPAddressCtrl>(s, "ipGateway"), QStringLiteral("11.0.0.1"));
            };
        } else if (dialog == "upload") {
            d = std::make_unique<CDlgUploadFirmware>(&parent);
        } else if (dialog == "advanced") {
            d = std::make_unique<CDlgUploadAdvanced>(&parent, tftp_settings{});
        } else {
            d = std::make_unique<CAboutDlg>(&parent);
        }
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        if (grow) {
            // Line breaks stand in for the number of hints. If retyping added none, the dialog
            // would not have grown and the fit check below would prove little.
            const qsizetype before = d->findChild<QLabel*>(QStringLiteral("labelHints"))->text().count(QLatin1Char('\n'));
            grow();
            pump(50);
            const qsizetype after = d->findChild<QLabel*>(QStringLiteral("labelHints"))->text().count(QLatin1Char('\n'));
            QVERIFY(after > before);
        }
        pump(20);
        QVERIFY2(available().contains(framed(d.get())), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                                    .arg(dialog)
                                                                    .arg(framed(d.get()).x())
                                                                    .arg(framed(d.get()).y())
                                                                    .arg(framed(d.get()).width())
                                                                    .arg(framed(d.get()).height())));
        // The scroll area must be absent when it is not needed, not merely idle, since the lookup
        // by name is compared with null.
        QCOMPARE(d->findChild<QScrollArea*>(QStringLiteral("scrollArea")) != nullptr, scrolls);
        // Every button can be reached, and shows whole when it has the focus.
        const auto buttons = d->findChildren<QAbstractButton*>();
        QVERIFY(!buttons.isEmpty());
        for (QAbstractButton* b : buttons) {
            // Hidden and disabled buttons cannot take the focus, so there is nothing to bring into
            // view for them.
            if (!b->isVisibleTo(d.get()) || !b->isEnabled()) continue;
            b->setFocus(Qt::TabFocusReason);
            pump(10);
            // (A check box may span the row; its box and text are what must show.)
            const QRect shown(b->mapTo(d.get(), QPoint(0, 0)),
                              QSize(std::min(b->width(), b->sizeHint().width()), b->height()));
            // The rectangle is in the dialog's coordinates. The dialog itself was just found to
            // lie within the screen, so a button inside it is on the screen as well.
            QVERIFY2(d->rect().contains(shown), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in %6x%7")
                                                               .arg(b->text())
                                                               .arg(shown.x())
                                                               .arg(shown.y())
                                                               .arg(shown.width())
                                                               .arg(shown.height())
                                                               .arg(d->width())
                                                               .arg(d->height())));
        }
    }

    void rememberedSizeIsReusedOnlyWhereItFits_data() {
        QTest::addColumn<QString>("change");  // what is changed in the saved settings
        QTest::addColumn<bool>("reused");
        QTest::newRow("same scale, fits") << "" << true;
        QTest::newRow("saved at scale 1") << "scale" << false;
        QTest::newRow("saved for a larger screen") << "frame" << false;
        QTest::newRow("saved without its scale") << "no scale" << false;
    }
    void rememberedSizeIsReusedOnlyWhereItFits() {
        QFETCH(QString, change);
        QFETCH(bool, reused);
        auto dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        const QSize fresh = dlg->size();
        const QSize changed = fresh - QSize(20, 10);
        // expandedTo takes the larger of each dimension, so this holds only if the smaller size is
        // not below the minimum. Otherwise the resize would be clamped and the sizes compared at
        // the end would be wrong.
        QVERIFY(changed.expandedTo(dlg->minimumSize()) == changed);
        dlg->resize(changed);
        child<QTableView>(dlg.get(), "listDevices")->setColumnWidth(0, 41);
        pump(20);
        // The first window has to save and be gone before the settings are altered, or a later
        // save could overwrite the change.
        dlg->reject();  // saves
        dlg.reset();
        {
            const auto settings = AppSettings();
            // Without a saved geometry the rows that expect no reuse would pass for the wrong
            // reason.
            QVERIFY(settings->contains(QStringLiteral("window/geometry")));
            if (change == "scale") settings->setValue(QStringLiteral("window/geometryScale"), 1.0);
            // Larger than the screen in its own pixels (1280x800) as well as in the window's
            // (640x400), while the saved scale is left matching.
            if (change == "frame") settings->setValue(QStringLiteral("window/geometryFrame"), QSize(1800, 1100));
            if (change == "no scale") settings->remove(QStringLiteral("window/geometryScale"));
        }
        dlg = std::make_unique<CPelodrixDlg>();
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        pump(20);
        // Size and column widths are taken over or dropped together: either the changed size with
        // the 41 pixel column, or the size a first start gave and another width.
        QCOMPARE(dlg->size(), reused ? changed : fresh);
        QCOMPARE(child<QTableView>(dlg.get(), "listDevices")->columnWidth(0) == 41, reused);
        QVERIFY(available().contains(framed(dlg.get())));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
