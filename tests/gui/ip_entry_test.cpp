// The IP address entry driven by key presses as a user types: whole
// addresses over old ones, with and without dots, corrections across the
// fields, Home/End, select-all and paste; clicks into a field at several
// places before typing; and what each dialog that holds one takes from it.
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "gui_support.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/IPAddressCtrl.h"

namespace {

// Presses keys on whatever has the focus, as a user does: plain characters,
// and {BS} {DEL} {HOME} {END} {LEFT} {RIGHT} {TAB} {CTRL+A} {CTRL+C} {CTRL+V}.
void press(const QString& keys) {
    // Static, so the table is built on the first call and shared by later ones. The keys are the
    // names between the braces, without them; a name not listed here fails the lookup below
    // instead of being typed as plain characters.
    static const QMap<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> named{
        {"BS", {Qt::Key_Backspace, Qt::NoModifier}}, {"DEL", {Qt::Key_Delete, Qt::NoModifier}},
        {"HOME", {Qt::Key_Home, Qt::NoModifier}},    {"END", {Qt::Key_End, Qt::NoModifier}},
        {"LEFT", {Qt::Key_Left, Qt::NoModifier}},    {"RIGHT", {Qt::Key_Right, Qt::NoModifier}},
        {"TAB", {Qt::Key_Tab, Qt::NoModifier}},      {"CTRL+A", {Qt::Key_A, Qt::ControlModifier}},
        {"CTRL+C", {Qt::Key_C, Qt::ControlModifier}}, {"CTRL+V", {Qt::Key_V, Qt::ControlModifier}}};
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // Asked again for each key, because typing moves the focus: a full part or a dot goes on
        // to the next field. With a target kept from the start, "192168100200" would go into the
        // first field alone.
        QWidget* target = QApplication::focusWidget();
        // A failed check here returns from press() only. The test is marked as failed, but its
        // function runs on after the call.
        QVERIFY(target != nullptr);
        if (keys[i] == QLatin1Char('{')) {
            const qsizetype end = keys.indexOf(QLatin1Char('}'), i);
            QVERIFY(end > i);
            const QString name = keys.mid(i + 1, end - i - 1);
            QVERIFY2(named.contains(name), qPrintable(name));
            QTest::keyClick(target, named[name].first, named[name].second);
            // Leaves i on the closing brace, and the loop's own step then passes it. For "{BS}5",
            // i is 0 and end is 3, the name is the two characters from index 1, and the next turn
            // reads the "5" at index 4.
            i = end;
        } else {
            QTest::keyClick(target, keys[i].toLatin1());
        }
    }
}

// The variable starts at 1, not 0, so a blank entry that should give 0 passes only if GetAddress
// really wrote the result.
std::uint32_t value_of(const CIPAddressCtrl& ip) {
    std::uint32_t v = 1;
    ip.GetAddress(v);
    return v;
}

// An entry in a window of its own, shown and made active, with a line edit
// after it for Tab to go to.
struct entry_window {
    // Declared first because the two controls below take it as their parent while the members are
    // being initialised. It also deletes them when it goes, so the raw pointers need no delete.
    QWidget host;
    CIPAddressCtrl* ip = new CIPAddressCtrl(&host);
    QLineEdit* after = new QLineEdit(&host);
    entry_window() {
        // tab_into() finds the control by this name. A search by type alone could return one of
        // the address entry's own fields, which are line edits too.
        after->setObjectName(QStringLiteral("elsewhere"));
        after->move(0, 40);
        host.show();
        host.activateWindow();
    }
};

// Gives `ip` the focus as the Tab key does, from another control.
void tab_into(CIPAddressCtrl* ip) {
    // In an entry_window this finds the line edit beside the entry. The dialogs have no control of
    // that name, so there any push button serves as the place the focus comes from.
    QWidget* from = ip->window()->findChild<QLineEdit*>(QStringLiteral("elsewhere"));
    if (from == nullptr) from = ip->window()->findChild<QPushButton*>();
    QVERIFY(from != nullptr);
    // The focus has to be outside the entry first: setting it on a widget that already has it
    // gives no new focus event, and the entry would not see the Tab reason.
    from->setFocus(Qt::OtherFocusReason);
    QVERIFY(!ip->isAncestorOf(QApplication::focusWidget()));
    ip->setFocus(Qt::TabFocusReason);
    // Focus given to the control as a whole must land in its first field; press() relies on that,
    // since it types wherever the focus is.
    QCOMPARE(QApplication::focusWidget(), ip->field(0));
}

}  // namespace

// Tests the address entry from outside, through real key and mouse events. Most tests are a pair,
// a _data function that fills rows and a function run once per row. A row test builds its window,
// sets the old address, moves the focus in by tab_into() or a click, types with press(), and
// compares the text or the number that results. The last pair does the same inside the dialogs and
// reads the address from their target after they are accepted.
class IpEntryTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and before each row of a data-driven one, so it
    // runs ahead of any window or dialog built here.
    void init() { gui_test::fresh_settings(); }

    void typedAddressIsTheAddress_data() {
        QTest::addColumn<QString>("before");     // dotted, or empty for a blank entry
        QTest::addColumn<QString>("clipboard");  // set before the keys, when not empty
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<uint>("value");
        const QString none;
        // Each part is full at its third digit and moves the focus on by itself. The dot typed
        // after it must then not skip a further field, or 168 would land in the third part.
        QTest::newRow("three-digit parts over an old address")
            << "10.71.1.13" << none << "192.168.100.200" << "192.168.100.200" << 0xC0A864C8u;
        QTest::newRow("three-digit parts into a blank entry")
            << "" << none << "192.168.100.200" << "192.168.100.200" << 0xC0A864C8u;
        QTest::newRow("three-digit parts over 0.0.0.0") << "0.0.0.0" << none << "192.168.100.200" << "192.168.100.200"
                                                        << 0xC0A864C8u;
        // Only the third digit ends a part here, so the keys divide as 192, 168, 100, 200.
        QTest::newRow("three-digit parts without dots")
            << "10.71.1.13" << none << "192168100200" << "192.168.100.200" << 0xC0A864C8u;
        QTest::newRow("one- and two-digit parts over an old address")
            << "192.168.100.200" << none << "1.22.3.44" << "1.22.3.44" << 0x0116032Cu;
        // Both ways of moving on in one address: 10 needs its dot, 200 moves on when full and its
        // dot is then spent, and 3 needs its dot again.
        QTest::newRow("short and full parts mixed")
            << "192.168.100.200" << none << "10.200.3.4" << "10.200.3.4" << 0x0AC80304u;
        QTest::newRow("a dot after the last part is nothing")
            << "10.71.1.13" << none << "10.1.2.3." << "10.1.2.3" << 0x0A010203u;
        // The parts are decimal whatever zeros lead them: 010 is 10, not the octal 8. The closing
        // Tab leaves the last field, after which the text must read 10.1.1.1.
        QTest::newRow("leading zeros read as the number")
            << "10.71.1.13" << none << "010.001.1.1{TAB}" << "10.1.1.1" << 0x0A010101u;
        // Three backspaces take away two digits, the 3 and the 2. One of them is spent on crossing
        // from the emptied last field into the third, where the 5 is then typed.
        QTest::newRow("backspace back across an emptied field")
            << "" << none << "10.1.2.3{BS}{BS}{BS}5.6" << "10.1.5.6" << 0x0A010506u;
        // 192 is full and has moved on to the field holding 71. The two backspaces must come back
        // and take off just the 2, leaving 19, so that the 7 makes 197.
        QTest::newRow("backspace right after a full part moved on")
            << "10.71.1.13" << none << "192{BS}{BS}7.168.1.1" << "197.168.1.1" << 0xC5A80101u;
        // Home goes to the start of the whole entry, not of the field it is pressed in. Otherwise
        // the two deletes would hit the last part instead of the 10.
        QTest::newRow("Home, then the first part retyped")
            << "" << none << "10.1.2.3{HOME}{DEL}{DEL}9" << "9.1.2.3" << 0x09010203u;
        QTest::newRow("End, then the last part corrected")
            << "" << none << "10.1.2.3{HOME}{END}{BS}4" << "10.1.2.4" << 0x0A010204u;
        QTest::newRow("select all, then a new address")
            << "10.71.1.13" << none << "{RIGHT}{RIGHT}{CTRL+A}172.16.0.1" << "172.16.0.1" << 0xAC100001u;
        // With its four parts empty the entry shows just the three dots between them, and its
        // number is 0.
        QTest::newRow("select all, then backspace empties it")
            << "10.71.1.13" << none << "{CTRL+A}{BS}" << "..." << 0u;
        QTest::newRow("paste into the first field") << "10.71.1.13" << "172.16.5.4" << "{CTRL+V}" << "172.16.5.4"
                                                    << 0xAC100504u;
        // A whole address replaces all four parts whichever field receives the paste; the blank
        // before it and the line break after it are dropped.
        QTest::newRow("paste into the last field, blanks around")
            << "10.71.1.13" << " 10.0.0.9\n" << "{END}{CTRL+V}" << "10.0.0.9" << 0x0A000009u;
        QTest::newRow("paste over the whole address")
            << "10.71.1.13" << "8.8.4.4" << "{CTRL+A}{CTRL+V}" << "8.8.4.4" << 0x08080404u;
        // A single number is pasted into the field like typed digits. It fills the part, and the
        // dot that follows must lead to the second field, not the third.
        QTest::newRow("paste of one number, then the rest typed")
            << "" << "172" << "{CTRL+V}.16.0.1" << "172.16.0.1" << 0xAC100001u;
        // A paste is taken whole or not at all: the three valid parts must not overwrite the first
        // three fields. The number stays 0x0A47010D, which is 10.71.1.13.
        QTest::newRow("paste of three parts changes nothing")
            << "10.71.1.13" << "10.0.0" << "{CTRL+V}" << "10.71.1.13" << 0x0A47010Du;
        QTest::newRow("paste of a part above 255 changes nothing")
            << "10.71.1.13" << "1.2.3.256" << "{END}{CTRL+V}" << "10.71.1.13" << 0x0A47010Du;
        QTest::newRow("paste of a word changes nothing")
            << "10.71.1.13" << "router" << "{CTRL+V}" << "10.71.1.13" << 0x0A47010Du;
    }
    void typedAddressIsTheAddress() {
        QFETCH(QString, before);
        QFETCH(QString, clipboard);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(uint, value);
        entry_window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.host));
        CIPAddressCtrl* ip = w.ip;
        if (before.isEmpty())
            ip->ClearAddress();
        else
            ip->SetAddress(*CIPAddressCtrl::ParseDotted(before));
        // Rows without a text leave the clipboard as it was; none of them pastes.
        if (!clipboard.isEmpty()) QGuiApplication::clipboard()->setText(clipboard);
        tab_into(ip);
        press(keys);
        QCOMPARE(ip->text(), shown);
        QCOMPARE(value_of(*ip), std::uint32_t(value));
    }

    // A click anywhere in a field selects its number, as Tab does: what is
    // typed next replaces it.
    void clickedThenTyped_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("where");  // "left", "middle", "right": in the field
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("first part, at its left edge") << 0 << "left" << "192.168.100.200" << "192.168.100.200";
        QTest::newRow("first part, between its digits") << 0 << "middle" << "192.168.100.200" << "192.168.100.200";
        QTest::newRow("first part, at its right edge") << 0 << "right" << "192.168.100.200" << "192.168.100.200";
        QTest::newRow("first part, digits without dots") << 0 << "middle" << "192168100200" << "192.168.100.200";
        QTest::newRow("first part, one- and two-digit parts") << 0 << "right" << "9.8.76.5" << "9.8.76.5";
        QTest::newRow("third part replaced") << 2 << "left" << "5" << "10.71.5.171";
        QTest::newRow("last part, at the end of the entry") << 3 << "right" << "254" << "10.71.1.254";
        // The last field has none after it. 192 fills it, and the dots and digits that follow are
        // dropped instead of wrapping round to the first part or replacing the 192.
        QTest::newRow("last part: an address gives that part only") << 3 << "right" << "192.168.100.200"
                                                                     << "10.71.1.192";
        QTest::newRow("a click, then backspace empties the part") << 1 << "middle" << "{BS}" << "10..1.171";
    }
    void clickedThenTyped() {
        QFETCH(int, field);
        QFETCH(QString, where);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        entry_window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.host));
        CIPAddressCtrl* ip = w.ip;
        ip->SetAddress(*CIPAddressCtrl::ParseDotted(QStringLiteral("10.71.1.171")));
        // The focus starts outside the entry, so it is the click that brings it into the field.
        w.after->setFocus(Qt::OtherFocusReason);
        QLineEdit* f = ip->field(field);
        // The edges are taken a pixel or so inside the field, because a point on the far border, x
        // equal to the width, is no longer within the widget.
        const int x = where == QLatin1String("left") ? 1 : where == QLatin1String("middle") ? f->width() / 2
                                                                                                : f->width() - 2;
        QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(x, f->height() / 2));
        QCOMPARE(QApplication::focusWidget(), f);
        // Checked before any key is sent, so a failure tells a click that did not select the
        // number from typing that went wrong.
        QCOMPARE(f->selectedText(), f->text());
        press(keys);
        QCOMPARE(ip->text(), shown);
    }

    // A drag inside a field selects what it covers, not the whole number.
    void dragKeepsItsSelection() {
        entry_window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.host));
        CIPAddressCtrl* ip = w.ip;
        ip->SetAddress(*CIPAddressCtrl::ParseDotted(QStringLiteral("10.71.1.171")));
        QLineEdit* f = ip->field(3);
        // The first click gives the field the focus and selects all of 171. The release further
        // down then comes in a field that is already active, as at the end of a second, dragging
        // gesture.
        QTest::mouseClick(f, Qt::LeftButton);
        // Start 1 and length 2 cover the last two digits of 171. The release that follows must
        // find this selection and leave it, instead of selecting the whole number again.
        f->setSelection(1, 2);  // as a drag over "71" leaves it
        QTest::mouseRelease(f, Qt::LeftButton, {}, QPoint(f->width() - 2, f->height() / 2));
        QCOMPARE(f->selectedText(), QStringLiteral("71"));
    }

    void copyTakesTheWholeAddress() {
        entry_window w;
        QVERIFY(QTest::qWaitForWindowActive(&w.host));
        CIPAddressCtrl* ip = w.ip;
        ip->SetAddress(0xC0A864C8);
        tab_into(ip);
        // A known old text, so that a copy that does nothing is seen as "old" and cannot pass on
        // what an earlier test left behind.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        press("{CTRL+C}");  // one field's number
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192"));
        press("{CTRL+A}{CTRL+C}");
        QVERIFY(ip->IsAllSelected());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.100.200"));
        press("{RIGHT}");  // a move ends the whole selection
        QVERIFY(!ip->IsAllSelected());
        QCOMPARE(ip->text(), QStringLiteral("192.168.100.200"));
    }

    void parseDotted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<uint>("value");
        QTest::newRow("plain") << "192.168.100.200" << true << 0xC0A864C8u;
        QTest::newRow("blanks around") << "\t10.0.0.1 \n" << true << 0x0A000001u;
        QTest::newRow("zeros") << "0.0.0.0" << true << 0u;
        QTest::newRow("largest") << "255.255.255.255" << true << 0xFFFFFFFFu;
        QTest::newRow("a part above 255") << "10.0.0.256" << false << 0u;
        QTest::newRow("three parts") << "10.0.0" << false << 0u;
        QTest::newRow("five parts") << "10.0.0.1.2" << false << 0u;
        // Refused for its length, not its value: 0001 would be 1, but a part has at most three
        // digits.
        QTest::newRow("four digits") << "10.0.0.0001" << false << 0u;
        QTest::newRow("an empty part") << "10..0.1" << false << 0u;
        QTest::newRow("a prefix length") << "10.0.0.1/24" << false << 0u;
        // Common number conversions accept a leading plus, so the parser has to insist on digits.
        QTest::newRow("a sign") << "10.0.0.+1" << false << 0u;
    }
    void parseDotted() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(uint, value);
        const auto parsed = CIPAddressCtrl::ParseDotted(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) QCOMPARE(*parsed, std::uint32_t(value));
    }

    // ---- what the dialogs take from their entries ----

    void dialogsSendTheTypedAddress_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<uint>("sent");
        // Two rows for each entry, ten in all. The words before the comma choose the dialog and
        // those after it the entry, so the test function must recognise each name listed here.
        for (const char* dialog : {"reboot, remote IP", "set IP, remote IP", "set IP, new IP", "set IP, gateway",
                                   "upload, remote IP"}) {
            QTest::addRow("%s: three-digit parts", dialog) << dialog << "192.168.100.200" << 0xC0A864C8u;
            QTest::addRow("%s: pasted", dialog) << dialog << "{CTRL+V}" << 0x0A050009u;
        }
    }
    void dialogsSendTheTypedAddress() {
        QFETCH(QString, dialog);
        QFETCH(QString, keys);
        QFETCH(uint, sent);
        // 0x0A050009, the number the pasted rows expect. It has to be there before the keys are
        // pressed.
        QGuiApplication::clipboard()->setText(QStringLiteral("10.5.0.9"));
        QTemporaryDir dir;
        const QString firmware = dir.filePath(QStringLiteral("fw.bin"));
        QFile f(firmware);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\x01", 1);  // an empty file is refused before anything is sent
        f.close();
        const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

        std::unique_ptr<QDialog> owner;
        CIPAddressCtrl* entry = nullptr;
        QPushButton* ok = nullptr;
        // Reads the address when called, after the dialog has been accepted, not when it is
        // assigned. The lambdas hold a bare pointer to the dialog, so owner must still be alive
        // then.
        std::function<std::uint32_t()> taken;
        if (dialog.startsWith(QLatin1String("reboot"))) {
            auto* d = new CDlgReboot(nullptr);
            owner.reset(d);
            entry = d->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"));
            ok = d->findChild<QPushButton*>(QStringLiteral("btnSend"));
            taken = [d] { return d->m_target.ip; };
        } else if (dialog.startsWith(QLatin1String("set IP"))) {
            auto* d = new CDlgSetIPAddresses(nullptr);
            std::memcpy(d->m_target.mac, mac, 6);
            d->m_target.new_ip = 0x0A47010D;  // the device's present address is offered
            d->m_target.subnet = 0xFFFFFF00;
            d->m_target.gateway = 0x0A470101;
            owner.reset(d);
            ok = d->findChild<QPushButton*>(QStringLiteral("btnSet"));
            if (dialog.endsWith(QLatin1String("remote IP"))) {
                entry = d->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"));
                taken = [d] { return d->m_target.ip; };
            } else if (dialog.endsWith(QLatin1String("new IP"))) {
                entry = d->findChild<CIPAddressCtrl*>(QStringLiteral("ipNewIP"));
                taken = [d] { return d->m_target.new_ip; };
            } else {
                entry = d->findChild<CIPAddressCtrl*>(QStringLiteral("ipGateway"));
                taken = [d] { return d->m_target.gateway; };
            }
        } else {
            auto* d = new CDlgUploadFirmware(nullptr);
            d->m_target.ip = 0x0A47010D;
            owner.reset(d);
            entry = d->findChild<CIPAddressCtrl*>(QStringLiteral("ipRemote"));
            ok = d->findChild<QPushButton*>(QStringLiteral("btnUpload"));
            taken = [d] { return d->m_target.ip; };
        }
        QVERIFY(entry != nullptr && ok != nullptr);
        owner->show();
        owner->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(owner.get()));
        // Only where the dialog has this box and the remote address is the entry under test; the
        // new address and the gateway are typed without it.
        if (auto* across = owner->findChild<QCheckBox*>(QStringLiteral("chkAcrossRouter"));
            across != nullptr && entry->objectName() == QLatin1String("ipRemote")) {
            // The remote address is typed in IP mode, over what the entry held.
            QTest::mouseClick(across, Qt::LeftButton, {}, QPoint(4, across->height() / 2));
            QVERIFY(entry->isEnabled());
            entry->SetAddress(0x0A47010D);
        }
        if (auto* file = owner->findChild<QLineEdit*>(QStringLiteral("editFileName"))) file->setText(firmware);
        tab_into(entry);
        press(keys);
        // Made just before the click, so it counts only what the button causes. A dialog that
        // refuses its input stays open and leaves the count at 0, which fails before the address
        // is looked at.
        QSignalSpy accepted(owner.get(), &QDialog::accepted);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(taken(), std::uint32_t(sent));
    }
};

QTEST_MAIN(IpEntryTest)
#include "ip_entry_test.moc"
