// The operation dialogs and the IP address entry on their own, without a
// network: control states, data exchange, the rejections and their boxes,
// tab order, and the file-open dialog.
#include <QCheckBox>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include "gui_support.h"
#include "ui/AboutDlg.h"
#include "ui/setip_hints.h"
#include "net/mac_text.h"
#include "net/status_text.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/IPAddressCtrl.h"
#include "ui/dialog_fields.h"

using namespace gui_test;

namespace {

// What box_from read from a message box. When none opened, shown stays false and the other members
// keep their defaults, so a test checks shown before it compares title, text or icon.
struct box_seen {
    bool shown = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs `act`; the message box it opens (if any) is read and closed.
box_seen box_from(const std::function<void()>& act) {
    box_seen seen;
    // The watch is armed before act runs, because a modal box holds act inside its own event loop
    // until the box closes. The callback writes to the local seen by reference, so it must not run
    // after box_from has returned; that is why the wait further down, 1100, is longer than the
    // 1000 given here.
    on_next_modal(
        [&](QWidget* w) {
            // Any other modal widget, a file dialog for instance, is left alone and counts as no
            // message box.
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                seen.shown = true;
                seen.title = box->windowTitle();
                seen.text = box->text();
                seen.icon = box->icon();
                // Closing the box ends its event loop, which lets act return to box_from.
                box->accept();
            }
        },
        1000);
    act();
    if (!seen.shown) pump(1100);  // let the watch for a box that never came run out

    return seen;
}

// Shows the widget and waits until its window is active. Before that QApplication::focusWidget()
// can be null and keyboard focus is not settled, so the tests call this before they type, send
// keys or ask where the focus is. It takes plain widgets as well as dialogs.
template <typename Dlg>
void show_active(Dlg& dlg) {
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

// Presses Tab from the focused control `count` times; the controls reached.
QList<QWidget*> tab_walk(QWidget* window, int count) {
    // Each control is noted before its Tab is sent, so the first entry is the control that had the
    // focus at the start, and count presses give count entries.
    QList<QWidget*> seen;
    for (int i = 0; i < count; ++i) {
        QWidget* f = window->focusWidget();
        QWidget* control = f;
        // Focus inside an address entry lies on one of its inner fields, whose parent is the
        // CIPAddressCtrl; the parent is recorded in its place. A Tab that merely moved to the next
        // inner field would therefore list the same control twice and fail the comparison with the
        // expected order.
        if (auto* ip = qobject_cast<CIPAddressCtrl*>(f->parentWidget())) control = ip;
        seen << control;
        QTest::keyClick(f, Qt::Key_Tab);
    }
    return seen;
}

// Shown in the MAC entry as 00:1A:2B:3C:4D:5E, the text that targetControlStates expects when a
// device is selected.
constexpr std::uint8_t kMac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The target controls that the Reboot and Set IP dialogs share.
struct target_controls {
    // These pointers own nothing. The dialog deletes the controls, so they are valid while the
    // dialog lives.
    QLineEdit* mac;
    CIPAddressCtrl* ip;
    QLineEdit* port;
    QCheckBox* across;
    QPushButton* ok;
};

// The two dialogs use the same object names apart from the button that accepts, btnSend or btnSet,
// so that name is passed in. The values are listed in the order of the struct's members, which the
// aggregate initialization relies on.
target_controls controls_of(QWidget* dlg, const char* ok) {
    return {child<QLineEdit>(dlg, "editMAC"), child<CIPAddressCtrl>(dlg, "ipRemote"), child<QLineEdit>(dlg, "editPort"),
            child<QCheckBox>(dlg, "chkAcrossRouter"), child<QPushButton>(dlg, ok)};
}

}  // namespace

// Tests for the dialogs, run by Qt Test through the private slots. A slot with a partner named
// with _data runs once for each row the partner adds, and QFETCH takes the columns by name. Tests
// shared by Reboot and Set IP carry a kind column and build their dialog with make(); they act on
// its widgets and then read m_target to see what the data exchange stored.
class DialogsTest : public QObject {
    Q_OBJECT

    // Both dialogs that name a device, behind one interface for the shared rows.
    struct target_dialog {
        // Owns the dialog. The member c and the four functions hold plain pointers to that dialog
        // or its controls; returning the struct from make() moves the owner but not the dialog on
        // the heap, so they stay valid until the owner goes.
        std::unique_ptr<QDialog> owner;
        target_controls c;
        // These functions read m_target at the moment of the call, so a test sees the values as
        // they are after a click or key press, not as they were when the dialog was made.
        std::function<bool()> across_router;
        std::function<std::uint32_t()> target_ip;
        std::function<std::uint16_t()> target_port;
        std::function<QByteArray()> target_mac;
    };

    // Builds a dialog but does not show it. The target is filled in first because the controls
    // show its values once the dialog opens. A kind other than "reboot" gives the Set IP dialog.
    static target_dialog make(const QString& kind, bool withDevice) {
        target_dialog t;
        if (kind == "reboot") {
            auto* d = new CDlgReboot(nullptr);
            if (withDevice) {
                std::memcpy(d->m_target.mac, kMac, 6);
                // The address with its first part in the highest byte: 0A 00 00 05 is 10.0.0.5.
                d->m_target.ip = 0x0A000005;
            }
            t.owner.reset(d);
            t.c = controls_of(d, "btnSend");
            t.across_router = [d] { return d->m_target.across_router != 0; };
            t.target_ip = [d] { return d->m_target.ip; };
            t.target_port = [d] { return d->m_target.port; };
            t.target_mac = [d] { return QByteArray(reinterpret_cast<const char*>(d->m_target.mac), 6); };
        } else {
            auto* d = new CDlgSetIPAddresses(nullptr);
            if (withDevice) {
                std::memcpy(d->m_target.mac, kMac, 6);
                d->m_target.ip = 0x0A000005;
                d->m_target.new_ip = 0x0A000005;
            }
            d->m_target.subnet = 0xFFFFFF00;
            t.owner.reset(d);
            t.c = controls_of(d, "btnSet");
            t.across_router = [d] { return d->m_target.across_router != 0; };
            t.target_ip = [d] { return d->m_target.ip; };
            t.target_port = [d] { return d->m_target.port; };
            t.target_mac = [d] { return QByteArray(reinterpret_cast<const char*>(d->m_target.mac), 6); };
        }
        return t;
    }

    // Adds the column and no rows; the calling _data function must add those itself.
    static void both_dialogs() {
        QTest::addColumn<QString>("kind");
    }

private slots:
    // Qt Test calls init before each data row as well as before each plain test, so rows do not
    // share settings.
    void init() { gui_test::fresh_settings(); }

    // ---- the shared target controls of Reboot and Set IP ----

    void targetControlStates_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("ip");
        // enabled: MAC, IP, port, box; box ticked
        QTest::addColumn<QList<bool>>("enabled");
        QTest::addColumn<bool>("ticked");
        for (const QString kind : {"reboot", "setip"}) {
            QTest::addRow("%s, device selected", qPrintable(kind))
                << kind << true << false << "00:1A:2B:3C:4D:5E" << "10.0.0.5" << QList<bool>{true, false, false, false}
                << false;
            // With no device the MAC entry starts at zeros and the box is enabled, which gives the
            // user the choice to address the device by IP instead.
            QTest::addRow("%s, no device", qPrintable(kind))
                << kind << false << false << "00:00:00:00:00:00" << "0.0.0.0" << QList<bool>{true, false, false, true}
                << false;
            // Ticking swaps the modes: the MAC entry is disabled, the address and port are
            // enabled, and the box stays enabled so that it can be cleared again.
            QTest::addRow("%s, box ticked", qPrintable(kind))
                << kind << false << true << "00:00:00:00:00:00" << "0.0.0.0" << QList<bool>{false, true, true, true}
                << true;
        }
    }
    void targetControlStates() {
        QFETCH(QString, kind);
        QFETCH(bool, withDevice);
        QFETCH(bool, tick);
        QFETCH(QString, mac);
        QFETCH(QString, ip);
        QFETCH(QList<bool>, enabled);
        QFETCH(bool, ticked);
        target_dialog t = make(kind, withDevice);
        show_active(*t.owner);
        // The click aims at the left end of the box, where the tick mark is drawn. QTest clicks
        // the middle of a widget by default, and on a check box wider than its caption that point
        // can miss the clickable part.
        if (tick) QTest::mouseClick(t.c.across, Qt::LeftButton, {}, QPoint(4, t.c.across->height() / 2));
        QCOMPARE(t.c.mac->text(), mac);
        QCOMPARE(t.c.ip->text(), ip);
        // The default port is shown in all rows, even while its entry is disabled.
        QCOMPARE(t.c.port->text(), QStringLiteral("17784"));
        QCOMPARE(QList<bool>({t.c.mac->isEnabled(), t.c.ip->isEnabled(), t.c.port->isEnabled(), t.c.across->isEnabled()}),
                 enabled);
        QCOMPARE(t.c.across->isChecked(), ticked);
        // Opening gives the focus to the first tab stop, the default button.
        QVERIFY(t.c.ok->isDefault());
        // Clicking the box can move the focus to it, so the focus at opening is checked in the
        // rows without a click.
        if (!tick) QCOMPARE(t.owner->focusWidget(), t.c.ok);
    }

    void macRejections_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        for (const QString kind : {"reboot", "setip"}) {
            QTest::addRow("%s, letters", qPrintable(kind)) << kind << "zz:00:00:00:00:00" << MAC_BAD_FORMAT_TEXT;
            QTest::addRow("%s, five parts", qPrintable(kind)) << kind << "00:11:22:33:44" << MAC_BAD_FORMAT_TEXT;
            QTest::addRow("%s, empty", qPrintable(kind)) << kind << "" << MAC_BAD_FORMAT_TEXT;
            // The parts are read as hexadecimal: 100 is 256, one above FF. The text has the right
            // form of six parts, so it gets the message about the value and not the one about the
            // format.
            QTest::addRow("%s, a part above FF", qPrintable(kind)) << kind << "100:11:22:33:44:55" << MAC_BAD_VALUE_TEXT;
        }
    }
    void macRejections() {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        // Without a device the target's MAC is all zeros. The last check of this test relies on
        // that: six zero bytes after the refusal show that the typed text did not reach the
        // target.
        target_dialog t = make(kind, false);
        show_active(*t.owner);
        retype(t.c.mac, typed);
        // The click does not return until the message box is closed, so it has to run inside
        // box_from.
        const box_seen box = box_from([&] { QTest::mouseClick(t.c.ok, Qt::LeftButton); });
        QVERIFY(box.shown);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, message);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY(t.owner->isVisible());  // stays open
        QCOMPARE(t.target_mac(), QByteArray(6, '\0'));
    }

    void macFormsAccepted_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        for (const QString kind : {"reboot", "setip"}) {
            QTest::addRow("%s, colons", qPrintable(kind)) << kind << "02:71:02:00:00:03";
            QTest::addRow("%s, dashes", qPrintable(kind)) << kind << "02-71-02-00-00-03";
            QTest::addRow("%s, no separators", qPrintable(kind)) << kind << "027102000003";
        }
    }
    void macFormsAccepted() {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        target_dialog t = make(kind, false);
        show_active(*t.owner);
        retype(t.c.mac, typed);
        if (kind == "setip") retype(child<CIPAddressCtrl>(t.owner.get(), "ipNewIP"), "10.5.0.31");
        // A QSignalSpy records signals sent after its construction, so it is created before the
        // click that closes the dialog.
        QSignalSpy accepted(t.owner.get(), &QDialog::accepted);
        QTest::mouseClick(t.c.ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        // All three spellings must give the same bytes, 02 71 02 00 00 03.
        QCOMPARE(t.target_mac(), QByteArray::fromHex("027102000003"));
    }

    void malformedMacDoesNotMatterInIpMode_data() { both_dialogs(); QTest::newRow("reboot") << "reboot"; QTest::newRow("setip") << "setip"; }
    void malformedMacDoesNotMatterInIpMode() {
        QFETCH(QString, kind);
        target_dialog t = make(kind, false);
        show_active(*t.owner);
        // Typed before the box is ticked, because ticking disables the MAC entry. The bad text is
        // therefore still in the entry when the dialog is accepted.
        retype(t.c.mac, QStringLiteral("not a MAC"));
        // A new address a device can hold: 0.0.0.0 would be refused.
        if (kind == "setip") retype(child<CIPAddressCtrl>(t.owner.get(), "ipNewIP"), "10.0.0.6");
        QTest::mouseClick(t.c.across, Qt::LeftButton, {}, QPoint(4, t.c.across->height() / 2));
        retype(t.c.ip, "10.0.0.5");
        // The exchange of these two dialogs has no upper limit on the port: 70000 - 65536 leaves
        // 4464 in the target. The upload dialog refuses the same number, see uploadRefusals.
        retype(t.c.port, QStringLiteral("70000"));
        QSignalSpy finished(t.owner.get(), &QDialog::finished);
        // The focus is in an entry, not on a button; Return there goes on to the dialog, which
        // presses its default button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        // The finished signal also comes when a dialog is cancelled, so its argument, the result
        // code, is checked as well as the count.
        QCOMPARE(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
        QVERIFY(t.across_router());
        QCOMPARE(t.target_ip(), 0x0A000005u);
        QCOMPARE(t.target_port(), std::uint16_t(70000 & 0xFFFF));  // read, kept, its low 16 bits
        // In IP mode the MAC text is not taken over: the target keeps its six zero bytes and no
        // error box stops the dialog.
        QCOMPARE(t.target_mac(), QByteArray(6, '\0'));
    }

    void unreadablePortStopsTheExchange_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port");
        // Two actions make the dialog read its controls: the accepting button and a click on the
        // check box. Both have to stop at a port that cannot be read.
        QTest::addColumn<bool>("viaCheckBox");
        for (const QString kind : {"reboot", "setip"}) {
            QTest::addRow("%s, empty, Send", qPrintable(kind)) << kind << "" << false;
            QTest::addRow("%s, blanks, Send", qPrintable(kind)) << kind << "  " << false;
            QTest::addRow("%s, empty, box clicked", qPrintable(kind)) << kind << "" << true;
        }
    }
    void unreadablePortStopsTheExchange() {
        QFETCH(QString, kind);
        QFETCH(QString, port);
        QFETCH(bool, viaCheckBox);
        target_dialog t = make(kind, false);
        show_active(*t.owner);
        // This first click succeeds because the port still holds 17784. It enables the port entry,
        // which the rows then empty or fill with blanks.
        QTest::mouseClick(t.c.across, Qt::LeftButton, {}, QPoint(4, t.c.across->height() / 2));  // IP mode
        // (Blanks cannot be typed into the digits-only entry; they stand for text set otherwise.)
        if (port.isEmpty()) retype(t.c.port, port);
        else t.c.port->setText(port);
        retype(t.c.mac, QStringLiteral("11:22:33:44:55:66"));
        const box_seen box = box_from([&] {
            // This second click would return the dialog to MAC mode, but reading the port fails
            // first. The controls therefore stay enabled as for IP mode, which the end of the test
            // checks.
            if (viaCheckBox)
                QTest::mouseClick(t.c.across, Qt::LeftButton, {}, QPoint(4, t.c.across->height() / 2));
            else
                QTest::mouseClick(t.c.ok, Qt::LeftButton);
        });
        QVERIFY(box.shown);
        QCOMPARE(box.text, QStringLiteral("Enter a positive integer."));
        QVERIFY(t.owner->isVisible());
        // After the box closes, the focus is on the refused entry with its whole text selected, so
        // that the next key replaces it. For the empty rows the selection is empty too.
        QCOMPARE(t.owner->focusWidget(), t.c.port);
        QCOMPARE(t.c.port->selectedText(), port);
        // Nothing after the port was read: the MAC member is still the one shown at opening.
        if (kind == "reboot")
            QCOMPARE(static_cast<CDlgReboot*>(t.owner.get())->m_strMAC, QStringLiteral("00:00:00:00:00:00"));
        else
            QCOMPARE(static_cast<CDlgSetIPAddresses*>(t.owner.get())->m_strMAC, QStringLiteral("00:00:00:00:00:00"));
        if (viaCheckBox) {
            // The other controls keep their states (IP mode), whatever the box shows now.
            QVERIFY(!t.c.mac->isEnabled());
            QVERIFY(t.c.ip->isEnabled());
        }
    }

    void sendByMac_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withDevice");
        QTest::addColumn<QByteArray>("mac");
        for (const QString kind : {"reboot", "setip"}) {
            QTest::addRow("%s, the selected device", qPrintable(kind))
                << kind << true << QByteArray(reinterpret_cast<const char*>(kMac), 6);
            // A MAC of six zero bytes has a valid form and value, so it is accepted and stored
            // unchanged.
            QTest::addRow("%s, the all-zero MAC left as it is", qPrintable(kind)) << kind << false << QByteArray(6, '\0');
        }
    }
    void sendByMac() {
        QFETCH(QString, kind);
        QFETCH(bool, withDevice);
        QFETCH(QByteArray, mac);
        target_dialog t = make(kind, withDevice);
        show_active(*t.owner);
        // A new address a device can hold: 0.0.0.0 would be refused.
        if (kind == "setip" && !withDevice) retype(child<CIPAddressCtrl>(t.owner.get(), "ipNewIP"), "10.0.0.6");
        QSignalSpy accepted(t.owner.get(), &QDialog::accepted);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // Enter presses the default button
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!t.across_router());
        QCOMPARE(t.target_mac(), mac);
        QCOMPARE(t.target_ip(), 0u);
        QCOMPARE(t.target_port(), std::uint16_t(0));
    }

    void cancelKeepsTheTarget_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("how");
        // Two kinds by three ways of leaving give six rows. Each way must send rejected exactly
        // once and hide the dialog.
        for (const QString kind : {"reboot", "setip"})
            for (const QString how : {"Cancel", "Escape", "close box"})
                QTest::addRow("%s, %s", qPrintable(kind), qPrintable(how)) << kind << how;
    }
    void cancelKeepsTheTarget() {
        QFETCH(QString, kind);
        QFETCH(QString, how);
        target_dialog t = make(kind, true);
        show_active(*t.owner);
        // The entry must differ from the target's MAC; otherwise the check below could not tell an
        // unchanged target from one that was overwritten.
        retype(t.c.mac, QStringLiteral("11:22:33:44:55:66"));
        QSignalSpy rejected(t.owner.get(), &QDialog::rejected);
        if (how == "Cancel")
            QTest::mouseClick(child<QPushButton>(t.owner.get(), "btnCancel"), Qt::LeftButton);
        else if (how == "Escape")
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            t.owner->close();
        QCOMPARE(rejected.count(), 1);
        QVERIFY(!t.owner->isVisible());
        QCOMPARE(t.target_mac(), QByteArray(reinterpret_cast<const char*>(kMac), 6));
        QCOMPARE(t.target_ip(), 0x0A000005u);
    }

    void rebootTabOrder() {
        CDlgReboot dlg(nullptr);
        show_active(dlg);
        // The MAC entry and the IP controls are never enabled together; for the walk they are.
        QTest::mouseClick(child<QCheckBox>(&dlg, "chkAcrossRouter"), Qt::LeftButton, {}, QPoint(4, 5));
        // Tab skips disabled controls. The click has disabled the MAC entry, so it is enabled by
        // hand to take its place in the walk.
        child<QLineEdit>(&dlg, "editMAC")->setEnabled(true);
        // tab_walk starts at the focused control, so the focus is put on the first one expected.
        child<QPushButton>(&dlg, "btnSend")->setFocus();
        QList<QWidget*> expected;
        for (const char* name : {"btnSend", "btnCancel", "ipRemote", "editPort", "editMAC", "chkAcrossRouter"})
            expected << child<QWidget>(&dlg, name);
        // Seven presses over six controls: the seventh entry is btnSend again, which shows that
        // the order closes into a ring.
        QCOMPARE(tab_walk(&dlg, 7), expected + QList<QWidget*>{expected.front()});
    }

    void setIpTabOrder() {
        CDlgSetIPAddresses dlg(nullptr);
        show_active(dlg);
        QTest::mouseClick(child<QCheckBox>(&dlg, "chkAcrossRouter"), Qt::LeftButton, {}, QPoint(4, 5));
        child<QLineEdit>(&dlg, "editMAC")->setEnabled(true);
        child<QPushButton>(&dlg, "btnSet")->setFocus();
        QList<QWidget*> expected;
        for (const char* name : {"btnSet", "btnCancel", "ipNewIP", "ipSubnet", "ipGateway", "ipRemote", "editPort",
                                 "editMAC", "chkUseDHCP", "chkAcrossRouter"})
            expected << child<QWidget>(&dlg, name);
        // Ten presses over ten controls, so each is met once. Each of the four address entries
        // takes a single Tab, although it is made of several fields.
        QCOMPARE(tab_walk(&dlg, 10), expected);
    }

    // ---- Set IP's settings ----

    void setIpOffersTheDevicesAddress() {
        target_dialog t = make("setip", true);
        auto* dlg = static_cast<CDlgSetIPAddresses*>(t.owner.get());
        show_active(*dlg);
        auto* newIp = child<CIPAddressCtrl>(dlg, "ipNewIP");
        auto* subnet = child<CIPAddressCtrl>(dlg, "ipSubnet");
        auto* gateway = child<CIPAddressCtrl>(dlg, "ipGateway");
        // The offered address comes from the target's new_ip, which make() set to the device's own
        // address. The gateway was not set there and shows as 0.0.0.0.
        QCOMPARE(newIp->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(subnet->text(), QStringLiteral("255.255.255.0"));
        QCOMPARE(gateway->text(), QStringLiteral("0.0.0.0"));
        auto* dhcp = child<QCheckBox>(dlg, "chkUseDHCP");
        QVERIFY(!dhcp->isChecked());
        // Ticking DHCP changes no other control.
        QTest::mouseClick(dhcp, Qt::LeftButton, {}, QPoint(4, 5));
        for (QWidget* w : {static_cast<QWidget*>(newIp), static_cast<QWidget*>(subnet), static_cast<QWidget*>(gateway),
                           static_cast<QWidget*>(t.c.mac)})
            QVERIFY(w->isEnabled());
        retype(newIp, "10.0.0.99");
        gateway->ClearAddress();  // blank reads as 0.0.0.0
        retype(subnet, "255.255.0.0");
        // DHCP is ticked at this point, and the typed address and mask are still read and stored
        // when Set is pressed, as the checks below show.
        QSignalSpy accepted(dlg, &QDialog::accepted);
        QTest::mouseClick(t.c.ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg->m_target.new_ip, 0x0A000063u);
        QCOMPARE(dlg->m_target.subnet, 0xFFFF0000u);
        QCOMPARE(dlg->m_target.gateway, 0u);
        QCOMPARE(dlg->m_target.use_dhcp, 1);
        QCOMPARE(dlg->m_target.across_router, 0);
    }

    // ---- Upload firmware ----

    void uploadOpensWithPort69AndTheBoxTicked() {
        CDlgUploadFirmware dlg(nullptr);
        dlg.m_target.ip = 0x0A000005;
        // The box is expected to be ticked although the target says 0: the dialog does not take
        // the state at opening from this member.
        dlg.m_target.reboot = 0;
        show_active(dlg);
        QCOMPARE(dlg.findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"))->text(), QStringLiteral("10.0.0.5"));
        // 69 is the standard TFTP port.
        QCOMPARE(dlg.findChild<QLineEdit*>(QStringLiteral("editPort"))->text(), QStringLiteral("69"));
        QVERIFY(dlg.findChild<QCheckBox*>(QStringLiteral("chkSendReboot"))->isChecked());
        QCOMPARE(dlg.findChild<QLineEdit*>(QStringLiteral("editFileName"))->text(), QString());
        auto* upload = dlg.findChild<QPushButton*>(QStringLiteral("btnUpload"));
        QVERIFY(upload->isDefault());
        QCOMPARE(dlg.focusWidget(), upload);
        // The walk goes from the default button round to Browse. The button btnAdvanced, which the
        // dialog also has, is not among these stops.
        const QList<QWidget*> expected{upload, dlg.findChild<QPushButton*>(QStringLiteral("btnCancel")),
                                       dlg.findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote")),
                                       dlg.findChild<QLineEdit*>(QStringLiteral("editPort")),
                                       dlg.findChild<QCheckBox*>(QStringLiteral("chkSendReboot")),
                                       dlg.findChild<QLineEdit*>(QStringLiteral("editFileName")),
                                       dlg.findChild<QPushButton*>(QStringLiteral("btnBrowse"))};
        QCOMPARE(tab_walk(&dlg, 7), expected);
    }

    void uploadRefusals_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        // The icon differs with the kind of refusal: information for a name that leads to no file,
        // a warning for a port that cannot be read, critical for an empty file or a port out of
        // range. It is held as an int, and the test casts the box's icon to match.
        QTest::addColumn<int>("icon");
        const QString none = "/nonexistent/firmware.bin";
        QTest::newRow("empty file name") << "69" << "" << "Please enter correct file name." << int(QMessageBox::Information);
        QTest::newRow("blanks only") << "69" << " \t " << "Please enter correct file name." << int(QMessageBox::Information);
        QTest::newRow("no such file") << "69" << none << "Please enter correct file name." << int(QMessageBox::Information);
        // EMPTY and EXISTING are not file names. The test replaces them with paths in its
        // temporary directory, which has not been made when the rows are built.
        QTest::newRow("empty file") << "69" << "EMPTY" << UPLOAD_EMPTY_FILE_TEXT << int(QMessageBox::Critical);
        // The rows that test the port use a file that would be accepted, so the refusal can come
        // from nothing but the port.
        QTest::newRow("empty port") << "" << "EXISTING" << "Enter a positive integer." << int(QMessageBox::Warning);
        QTest::newRow("port 0") << "0" << "EXISTING" << "The remote port must be a number from 1 to 65535."
                                << int(QMessageBox::Critical);
        QTest::newRow("port 70000") << "70000" << "EXISTING" << "The remote port must be a number from 1 to 65535."
                                    << int(QMessageBox::Critical);
    }
    void uploadRefusals() {
        QFETCH(QString, port);
        QFETCH(QString, file);
        QFETCH(QString, message);
        QFETCH(int, icon);
        // The directory and the files in it are removed when this object goes out of scope, so the
        // paths are valid until the test ends.
        QTemporaryDir dir;
        const QString existing = dir.filePath("fw.bin");
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file needs some content, because one of zero bytes is refused with a message of its
        // own.
        f.write("firmware");
        f.close();
        const QString empty = dir.filePath("empty.bin");
        QFile e(empty);
        QVERIFY(e.open(QIODevice::WriteOnly));
        e.close();
        CDlgUploadFirmware dlg(nullptr);
        show_active(dlg);
        retype(child<QLineEdit>(&dlg, "editPort"), port);
        // (A tab cannot be typed into the entry; the name is set as a paste would.)
        child<QLineEdit>(&dlg, "editFileName")->setText(file == "EXISTING" ? existing : file == "EMPTY" ? empty : file);
        const box_seen box = box_from([&] { QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnUpload")), Qt::LeftButton); });
        QVERIFY(box.shown);
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, message);
        QCOMPARE(int(box.icon), icon);
        QVERIFY(dlg.isVisible());  // stays open, with what was entered
        QCOMPARE(dlg.findChild<QLineEdit*>(QStringLiteral("editPort"))->text(), port);
        // The target's file name is still empty, so a refused upload leaves no path behind for a
        // caller to use.
        QCOMPARE(dlg.m_target.file_name, QString());
    }

    void uploadTakesATrimmedExistingPath() {
        QTemporaryDir dir;
        const QString existing = dir.filePath("fw.bin");
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("firmware");  // an empty file is refused
        f.close();
        CDlgUploadFirmware dlg(nullptr);
        show_active(dlg);
        retype(child<CIPAddressCtrl>(&dlg, "ipRemote"), "10.0.0.5");
        retype(child<QLineEdit>(&dlg, "editPort"), QStringLiteral("6969"));
        // The box opens ticked, so one click clears it and the target must end with reboot 0.
        QTest::mouseClick(child<QCheckBox>(&dlg, "chkSendReboot"), Qt::LeftButton, {}, QPoint(4, 5));
        // Blanks and the tab around the path are removed before the file is looked up, and the
        // trimmed path is the one stored.
        child<QLineEdit>(&dlg, "editFileName")->setText("  " + existing + " \t");
        QSignalSpy accepted(&dlg, &QDialog::accepted);
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(dlg.m_target.ip, 0x0A000005u);
        QCOMPARE(dlg.m_target.port, std::uint16_t(6969));
        QCOMPARE(dlg.m_target.reboot, 0);
        QCOMPARE(dlg.m_target.file_name, existing);
    }

    void browseOffersBinAndKeepsWhatWasTyped_data() {
        QTest::addColumn<bool>("pick");
        QTest::newRow("a file picked") << true;
        QTest::newRow("the chooser cancelled") << false;
    }
    void browseOffersBinAndKeepsWhatWasTyped() {
        QFETCH(bool, pick);
        QTemporaryDir dir;
        const QString existing = dir.filePath("image.img");  // any name may be picked
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is left with zero bytes. Browse accepts it all the same; the size matters when
        // Upload is pressed.
        f.close();
        CDlgUploadFirmware dlg(nullptr);
        show_active(dlg);
        auto* ip = child<CIPAddressCtrl>(&dlg, "ipRemote");
        retype(ip, "10.1.2.3");
        retype(child<QLineEdit>(&dlg, "editFileName"), QStringLiteral("typed"));
        QString offered;
        bool fileDialog = false;
        // The click on Browse stays inside the file dialog's event loop until the dialog closes.
        // The callback runs in that time, so it can safely write to these locals, and it has to
        // close the dialog or the click would not return.
        on_next_modal([&](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            if (fd == nullptr) return;
            fileDialog = true;
            // fileNameEdit is the object name of the name entry in Qt's own file dialog. A native
            // dialog has no such child, and offered would then stay empty.
            if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) offered = name->text();
            QVERIFY(fd->nameFilters().size() <= 1);
            QCOMPARE(fd->fileMode(), QFileDialog::ExistingFile);
            if (pick) {
                // The directory is set before the file is selected, so that the dialog lists the
                // folder the file is in.
                fd->setDirectory(dir.path());
                fd->selectFile(existing);
                // QFileDialog declares accept as protected, so it is called by name through the
                // meta-object system.
                QMetaObject::invokeMethod(fd, "accept");
            } else {
                fd->reject();
            }
        });
        QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnBrowse")), Qt::LeftButton);
        QVERIFY(fileDialog);
        QCOMPARE(offered, QStringLiteral("*.bin"));
        // A picked file replaces the typed name; a cancelled chooser leaves "typed" in place.
        QCOMPARE(dlg.findChild<QLineEdit*>(QStringLiteral("editFileName"))->text(), pick ? existing : QStringLiteral("typed"));
        // Browse must not reload the dialog from its target, which would lose the address that was
        // typed but not yet stored.
        QCOMPARE(ip->text(), QStringLiteral("10.1.2.3"));
        QVERIFY(dlg.isVisible());
    }

    void uploadCancelKeepsTheTarget() {
        CDlgUploadFirmware dlg(nullptr);
        dlg.m_target.ip = 0x0A000005;
        show_active(dlg);
        retype(child<CIPAddressCtrl>(&dlg, "ipRemote"), "10.0.0.9");
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(dlg.m_target.ip, 0x0A000005u);
        // The dialog shows a ticked box and port 69, but these opening values reach the target
        // through accepting, so after Escape both members are still 0.
        QCOMPARE(dlg.m_target.reboot, 0);
        QCOMPARE(dlg.m_target.port, std::uint16_t(0));
    }

    // ---- the templates' identifiers ----

    void dialogsCarryTheirControlsAndCaptions_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("controls");
        QTest::newRow("About") << "about" << "About Pelodrix" << QStringList{"version", "btnOK"};
        QTest::newRow("Reboot") << "reboot" << "Reboot remote device"
                                << QStringList{"ipRemote", "editPort", "btnSend", "editMAC", "chkAcrossRouter",
                                               "btnCancel"};
        QTest::newRow("Set IP") << "setip" << "Set IP addresses"
                                << QStringList{"ipNewIP", "ipSubnet", "ipGateway", "btnSet", "editPort", "ipRemote",
                                               "editMAC", "chkUseDHCP", "chkAcrossRouter", "btnCancel"};
        QTest::newRow("Upload firmware") << "upload" << "Upload firmware using TFTP"
                                         << QStringList{"chkSendReboot", "editPort", "ipRemote", "btnUpload",
                                                        "editFileName", "btnBrowse", "btnCancel", "btnAdvanced"};
    }
    void dialogsCarryTheirControlsAndCaptions() {
        QFETCH(QString, kind);
        QFETCH(QString, caption);
        QFETCH(QStringList, controls);
        std::unique_ptr<QDialog> dlg;
        if (kind == "about") dlg = std::make_unique<CAboutDlg>();
        else if (kind == "reboot") dlg = std::make_unique<CDlgReboot>(nullptr);
        else if (kind == "setip") dlg = std::make_unique<CDlgSetIPAddresses>(nullptr);
        else dlg = std::make_unique<CDlgUploadFirmware>(nullptr);
        QCOMPARE(dlg->windowTitle(), caption);
        // The name is passed as the failure message, so a failed row tells which control was not
        // found.
        for (const QString& name : controls) QVERIFY2(dlg->findChild<QWidget*>(name) != nullptr, qPrintable(name));
        // Laid out by the style: no size or number carried over from elsewhere.
        for (QObject* o : dlg->findChildren<QObject*>())
            for (const char* p : {"controlId", "templateId", "dluSize"})
                QVERIFY2(!o->property(p).isValid(), qPrintable(o->objectName() + QLatin1Char(' ') + QLatin1String(p)));
        // Wide enough that a window manager need not cut the caption short:
        // the caption in bold, and room for the title bar's icon and buttons.
        dlg->show();
        // The width is measured after the window is on screen, when the layout and the window
        // system have settled its size.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QFont bold = dlg->font();
        bold.setBold(true);
        // The six line heights allow for the icon and buttons: with a bold font 16 pixels high,
        // the window must be more than 96 pixels wider than its caption.
        QVERIFY2(dlg->width() > QFontMetrics(bold).horizontalAdvance(caption) + 6 * QFontMetrics(bold).height(),
                 qPrintable(QString::number(dlg->width())));
    }

    // ---- the IP address entry ----

    void ipEntryValues_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("shown");
        // The first part goes into the highest byte: 192, 168, 1 and 20 are C0, A8, 01 and 14.
        QTest::newRow("dotted") << "192.168.1.20" << 0xC0A80114u << "192.168.1.20";
        // Twelve digits without a dot. The third digit of a field moves the caret to the next
        // field, so they fall into four groups of 255.
        QTest::newRow("three digits move on") << "255255255255" << 0xFFFFFFFFu << "255.255.255.255";
        // The value is corrected in the field itself, not just in the result: 300 becomes 255, and
        // the text shown changes with it.
        QTest::newRow("above 255 becomes 255") << "300.1.1.1" << 0xFF010101u << "255.1.1.1";
        // The first dot moves from the 10 to the second field. That field is empty, so the second
        // dot does nothing and the 5 lands there, giving 10.5 and two blank fields.
        QTest::newRow("a dot in an empty field stays") << "10..5" << 0x0A050000u << "10.5..";
        // Blank fields stay blank in the text but count as 0 in the value, so the text and the
        // number are checked separately.
        QTest::newRow("blank fields read as 0") << "10.1" << 0x0A010000u << "10.1..";
        QTest::newRow("spaces move on like dots") << "10 1 2 3" << 0x0A010203u << "10.1.2.3";
        QTest::newRow("nothing typed") << "" << 0u << "...";
    }
    void ipEntryValues() {
        QFETCH(QString, typed);
        QFETCH(uint, value);
        QFETCH(QString, shown);
        QWidget host;
        // The host window is the parent and deletes the entry, so there is no delete here.
        auto* ip = new CIPAddressCtrl(&host);
        show_active(host);
        ip->setFocus();
        type(typed);
        // Starts at 1 so that the row with nothing typed proves GetAddress wrote the 0 it expects.
        std::uint32_t v = 1;
        ip->GetAddress(v);
        QCOMPARE(v, std::uint32_t(value));
        QCOMPARE(ip->text(), shown);
    }

    void ipEntryShowsZeroAsZeros() {
        CIPAddressCtrl ip;
        // An address of 0 and a blank entry give the same number but are different states:
        // SetAddress(0) fills the fields with zeros, ClearAddress empties them. IsBlank tells them
        // apart.
        ip.SetAddress(0);
        QCOMPARE(ip.text(), QStringLiteral("0.0.0.0"));
        QVERIFY(!ip.IsBlank());
        ip.ClearAddress();
        QVERIFY(ip.IsBlank());
        // The 7 must be overwritten: a blank entry returns 0 from GetAddress and still stores 0 in
        // the argument.
        std::uint32_t v = 7;
        QCOMPARE(ip.GetAddress(v), 0);
        QCOMPARE(v, 0u);
        ip.SetAddress(0xFFFFFFFF);
        QCOMPARE(ip.text(), QStringLiteral("255.255.255.255"));
    }

    void ipEntryEditsAcrossFields() {
        QWidget host;
        auto* ip = new CIPAddressCtrl(&host);
        show_active(host);
        ip->SetAddress(0x0A000005);
        // The fields count from 0 on the left, so field 3 holds the last part, here the 5.
        ip->field(3)->setFocus();
        ip->field(3)->setCursorPosition(0);
        QTest::keyClick(ip->field(3), Qt::Key_Backspace);  // at a field's start: back to the previous one
        QCOMPARE(QApplication::focusWidget(), ip->field(2));
        QTest::keyClick(ip->field(2), Qt::Key_Backspace);
        type("7");
        std::uint32_t v = 0;
        ip->GetAddress(v);
        QCOMPARE(v, 0x0A000705u);
        // The caret stands after the 7, at the end of the field, where Right goes on to the next
        // field.
        QTest::keyClick(ip->field(2), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), ip->field(3));
        // Home goes to the first field of the whole address, not to the start of the field it is
        // pressed in.
        QTest::keyClick(ip->field(3), Qt::Key_Home);
        QCOMPARE(QApplication::focusWidget(), ip->field(0));
        // Letters never enter a field.
        type("x");
        QCOMPARE(ip->text(), QStringLiteral("10.0.7.5"));
    }

    void portEntriesTakeDigitsOnly() {
        CDlgReboot dlg(nullptr);
        show_active(dlg);
        // The port entry is disabled until the box is ticked, and a disabled entry takes no keys.
        QTest::mouseClick(child<QCheckBox>(&dlg, "chkAcrossRouter"), Qt::LeftButton, {}, QPoint(4, 5));
        auto* port = child<QLineEdit>(&dlg, "editPort");
        retype(port, QString());
        // The letter and the minus sign are dropped one by one while the digits around them are
        // kept, which leaves 123 and not 12.
        type("12a-3");
        QCOMPARE(port->text(), QStringLiteral("123"));
    }

    void numbersReadLikeThePlatform_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("value");
        QTest::newRow("plain") << "17784" << true << 17784u;
        QTest::newRow("leading blanks") << "  42" << true << 42u;
        QTest::newRow("zero") << "0" << true << 0u;
        // A number too large for 32 bits is not an error: 99999999999 is above 4294967295, so the
        // largest value is returned with success.
        QTest::newRow("saturates") << "99999999999" << true << 0xFFFFFFFFu;
        QTest::newRow("empty") << "" << false << 0u;
        QTest::newRow("blank") << " " << false << 0u;
        QTest::newRow("sign") << "-1" << false << 0u;
    }
    void numbersReadLikeThePlatform() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(uint, value);
        std::uint32_t v = 0;
        QCOMPARE(ParseUInt(text, v), ok);
        // The value is part of the contract when ParseUInt succeeds; after a failure this test
        // says nothing about what v holds.
        if (ok) QCOMPARE(v, std::uint32_t(value));
    }

    // ---- Set IP hints ----

    void setIpHints_data() {
        QTest::addColumn<QString>("newIp");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all well") << "10.5.0.20" << "255.255.255.0" << "10.5.0.1" << QStringList{};
        QTest::newRow("no gateway") << "10.5.0.20" << "255.255.255.0" << "0.0.0.0" << QStringList{};
        QTest::newRow("gateway in another subnet")
            << "10.5.0.20" << "255.255.255.0" << "10.6.0.1"
            << QStringList{"The gateway 10.6.0.1 is not in the subnet of 10.5.0.20 with mask 255.255.255.0."};
        QTest::newRow("address of another listed device")
            << "10.5.0.30" << "255.255.255.0" << "10.5.0.1"
            << QStringList{"10.5.0.30 is already the address of \"Other\" (02:00:00:00:00:02)."};
        // The device being changed is also in the list of devices, at this very address. Its own
        // entry must not count as a conflict.
        QTest::newRow("its own current address") << "10.5.0.10" << "255.255.255.0" << "10.5.0.1" << QStringList{};
        // The gateway is in the same /24 as the address here, so the subnet hint stays away and
        // this one is tested alone.
        QTest::newRow("outside every local subnet")
            << "192.168.9.9" << "255.255.255.0" << "192.168.9.1"
            << QStringList{"192.168.9.9 is outside every subnet of this computer: the device would not be "
                           "reachable from here after the change."};
        QTest::newRow("everything at once")
            << "10.7.0.30" << "255.255.0.0" << "10.8.0.1"
            << QStringList{"The gateway 10.8.0.1 is not in the subnet of 10.7.0.30 with mask 255.255.0.0.",
                           "10.7.0.30 is already the address of \"Far\" (02:00:00:00:00:03).",
                           "10.7.0.30 is outside every subnet of this computer: the device would not be "
                           "reachable from here after the change."};
    }
    void setIpHints() {
        QFETCH(QString, newIp);
        QFETCH(QString, mask);
        QFETCH(QString, gateway);
        QFETCH(QStringList, expected);
        // net_addr gives an address in network byte order. The plan's new address, mask and
        // gateway are in host order, hence ntohl, while the rows of plan.local below keep network
        // order.
        auto host = [](const QString& t) { return ntohl(gui_test::net_addr(t.toLatin1().constData())); };
        const device self = device::from(gui_test::make_device("10.5.0.1", "10.5.0.10", {2, 0, 0, 0, 0, 1}, "Self"));
        const device other = device::from(gui_test::make_device("10.5.0.1", "10.5.0.30", {2, 0, 0, 0, 0, 2}, "Other"));
        const device far = device::from(gui_test::make_device("10.5.0.1", "10.7.0.30", {2, 0, 0, 0, 0, 3}, "Far"));
        setip_plan plan;
        plan.new_ip = host(newIp);
        plan.subnet = host(mask);
        plan.gateway = host(gateway);
        // The plan takes the address of self, so self must live until SetIPHints has returned.
        plan.device = &self;
        const std::vector<device> listed{self, other, far};
        plan.listed = listed;
        // The computer: loopback and 10.5.0.1/24.
        plan.local = {{gui_test::net_addr("127.0.0.1"), 1, ADDR_ROW_PRIMARY, 8},
                      {gui_test::net_addr("10.5.0.1"), 2, ADDR_ROW_PRIMARY, 24}};
        QCOMPARE(SetIPHints(plan), expected);
    }

    void setIpDialogShowsTheDeviceAndWarnsWithoutBlocking() {
        const device self =
            device::from(gui_test::make_device("10.5.0.1", "10.5.0.10", {2, 0, 0, 0, 0, 1}, "Boiler", "QV-100"));
        const device other = device::from(gui_test::make_device("10.5.0.1", "10.5.0.30", {2, 0, 0, 0, 0, 2}, "Other"));
        CDlgSetIPAddresses dlg(nullptr);
        dlg.m_device = self;
        dlg.m_listed = {self, other};
        dlg.m_target.ip = dlg.m_target.new_ip = 0x0A05000A;
        dlg.m_target.subnet = 0xFFFFFF00;
        // From here on the name device means this string and hides the type device in the rest of
        // the function, so further objects of that type have to be declared above this line.
        QString device, hints;
        // Neither Accepted nor Rejected has the value -1, so it cannot be mistaken for a result of
        // exec().
        int result = -1;
        // Armed before exec(), which does not return until the dialog closes. The click on Set at
        // the end of the callback is what closes it.
        gui_test::on_next_modal([&](QWidget* w) {
            auto* d = static_cast<CDlgSetIPAddresses*>(w);
            if (auto* label = d->findChild<QLabel*>(QStringLiteral("labelDevice"))) device = label->text();
            retype(child<CIPAddressCtrl>(d, "ipNewIP"), "10.5.0.30");  // Other's
            // Read right after typing and before Set is pressed: the hints follow the entry as it
            // changes.
            hints = child<QLabel>(d, "labelHints")->text();
            QTest::mouseClick(child<QPushButton>(d, "btnSet"), Qt::LeftButton);
        });
        result = dlg.exec();
        QCOMPARE(device, QStringLiteral("Boiler (QV-100)"));
        QVERIFY2(hints.contains(QStringLiteral("10.5.0.30 is already the address of \"Other\"")), qPrintable(hints));
        QCOMPARE(result, int(QDialog::Accepted));  // Set still works
        // 0x1E is 30, so the address the hint warned about is stored as typed.
        QCOMPARE(dlg.m_target.new_ip, 0x0A05001Eu);
    }

    void setIpRefusesWhatNoDeviceCanHold_data() {
        QTest::addColumn<quint32>("newIp");
        QTest::addColumn<bool>("dhcp");
        QTest::addColumn<QString>("refusal");  // empty: accepted
        QTest::addColumn<QString>("mask");     // typed over the mask; empty: left as it is
        QTest::newRow("any") << 0x00000000u << false << "0.0.0.0 names no host (0.0.0.0/8), not a device's address."
                             << QString();
        QTest::newRow("broadcast") << 0xFFFFFFFFu << false
                                   << "255.255.255.255 is the broadcast address, not a device's address." << QString();
        // 0xE00000FB is 224.0.0.251. The refusals name the address as it was typed and, apart from
        // the broadcast address, the range it falls in.
        QTest::newRow("multicast") << 0xE00000FBu << false
                                   << "224.0.0.251 is a multicast address (224.0.0.0/4), not a device's address."
                                   << QString();
        QTest::newRow("loopback") << 0x7F000001u << false
                                  << "127.0.0.1 is a loopback address (127.0.0.0/8), not a device's address." << QString();
        QTest::newRow("reserved") << 0xF0010203u << false
                                  << "240.1.2.3 is a reserved address (240.0.0.0/4), not a device's address." << QString();
        QTest::newRow("any with DHCP") << 0x00000000u << true << QString() << QString();
        QTest::newRow("a device's address") << 0x0A05001Fu << false << QString() << QString();
        // The mask, from the same check as the command line's.
        QTest::newRow("a mask whose one bits do not come first")
            << 0x0A05001Fu << false << "192.168.100.200 is not a subnet mask: its one bits must come first."
            << "192.168.100.200";
        // Eight, eight and seven leading one bits make 23, so a mask need not end at a whole byte.
        QTest::newRow("a mask of /23") << 0x0A05001Fu << false << QString() << "255.255.254.0";
        // DHCP also lifts the check of the mask: the same value that is refused above passes here.
        QTest::newRow("any mask with DHCP") << 0x0A05001Fu << true << QString() << "192.168.100.200";
    }
    void setIpRefusesWhatNoDeviceCanHold() {
        QFETCH(quint32, newIp);
        QFETCH(bool, dhcp);
        QFETCH(QString, refusal);
        QFETCH(QString, mask);
        CDlgSetIPAddresses dlg(nullptr);
        dlg.m_target.ip = 0x0A05000A;
        dlg.m_target.subnet = 0xFFFFFF00;
        dlg.m_target.use_dhcp = dhcp ? 1 : 0;
        // The dialog opens in IP mode, where the MAC entry is not read, so a refusal in these rows
        // concerns the new address or the mask.
        dlg.m_target.across_router = 1;
        gui_test::on_next_modal([&](QWidget* w) {
            auto* d = static_cast<CDlgSetIPAddresses*>(w);
            // Takes the four parts from the highest byte down: 0xE00000FB gives 224, 0, 0 and 251.
            retype(child<CIPAddressCtrl>(d, "ipNewIP"), QStringLiteral("%1.%2.%3.%4")
                                                            .arg(newIp >> 24)
                                                            .arg((newIp >> 16) & 0xFF)
                                                            .arg((newIp >> 8) & 0xFF)
                                                            .arg(newIp & 0xFF));
            if (!mask.isEmpty()) retype(child<CIPAddressCtrl>(d, "ipSubnet"), mask);
            auto* set = child<QPushButton>(d, "btnSet");
            // The click closes the dialog when the settings are accepted. No message box is
            // expected, so the callback returns without waiting for one.
            if (refusal.isEmpty()) {
                QTest::mouseClick(set, Qt::LeftButton);
                return;
            }
            // The box opens on top of the dialog while exec() is still running below. box_from
            // arms a second watch from inside the first callback and closes the box, after which
            // the dialog is in use again.
            const box_seen box = box_from([&] { QTest::mouseClick(set, Qt::LeftButton); });
            QVERIFY(box.shown);
            QCOMPARE(box.title, QStringLiteral("Error"));
            QCOMPARE(box.text, refusal);
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY(d->isVisible());  // stays open
            // The refused dialog is still open, and exec() would not return without this. Escape
            // also makes the result Rejected, as checked below.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        const int result = dlg.exec();
        QCOMPARE(result, int(refusal.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
        // On acceptance the new address must arrive in the target even when DHCP is ticked,
        // including 0.0.0.0.
        if (refusal.isEmpty()) QCOMPARE(dlg.m_target.new_ip, std::uint32_t(newIp));
        else QCOMPARE(dlg.m_target.ip, 0x0A05000Au);  // the target is as it was
    }
};

// Provides main with the application object and runs the slots. Q_OBJECT is used in a .cpp file
// here, so the moc output has to be included at the end, after the class it describes.
QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
