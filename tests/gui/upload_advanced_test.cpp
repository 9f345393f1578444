// The "Advanced..." part of the Upload firmware dialog: off by default, the
// choices reach the upload target, and they are kept for the next run. The
// settings live in a temporary directory, never in the user's own.
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "gui_support.h"
#include "ui/DlgUploadAdvanced.h"
#include "ui/DlgUploadFirmware.h"

using namespace gui_test;

// Checks the firmware upload's advanced settings by working the dialogs and by reading and writing
// the QSettings store directly, comparing whole tftp_settings values. A choice goes from the
// dialog's controls to the upload dialog's target and into the store, from which the next dialog
// starts. The store is shared by the cases, so it is pointed at a temporary directory once, before
// the first of them, and emptied before each row. A default-constructed tftp_settings is the
// expected plain transfer. Declaring the metatype lets such values travel through the test tables.
Q_DECLARE_METATYPE(tftp_settings)

namespace {

// Ticks and fills the controls of an open advanced dialog as `s` says.
void fill(QWidget* w, const tftp_settings& s) {
    auto* chkBlksize = w->findChild<QCheckBox*>(QStringLiteral("chkBlksize"));
    auto* chkWindowsize = w->findChild<QCheckBox*>(QStringLiteral("chkWindowsize"));
    // QVERIFY returns from fill alone, so when a check box is missing the caller still goes on to
    // close the modal dialog.
    QVERIFY(chkBlksize != nullptr && chkWindowsize != nullptr);
    // Zero means the option is off: its box is unticked and its spin box left as it stands. With
    // make(65464, 0, false, 0, 10) only the block size is ticked, and windowsize must still come
    // back as 0.
    chkBlksize->setChecked(s.blksize != 0);
    if (s.blksize != 0) w->findChild<QSpinBox*>(QStringLiteral("spinBlksize"))->setValue(s.blksize);
    chkWindowsize->setChecked(s.windowsize != 0);
    if (s.windowsize != 0) w->findChild<QSpinBox*>(QStringLiteral("spinWindowsize"))->setValue(s.windowsize);
    w->findChild<QCheckBox*>(QStringLiteral("chkTsize"))->setChecked(s.tsize);
    w->findChild<QSpinBox*>(QStringLiteral("spinRetries"))->setValue(s.retries);
    w->findChild<QSpinBox*>(QStringLiteral("spinTimeout"))->setValue(s.timeout);
}

tftp_settings make(int blksize, int windowsize, bool tsize, int retries, int timeout) {
    tftp_settings s;
    s.blksize = blksize;
    s.windowsize = windowsize;
    s.tsize = tsize;
    s.retries = retries;
    s.timeout = timeout;
    return s;
}

}  // namespace

class UploadAdvancedTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    // The names, format and path must be set before the first QSettings is default-constructed,
    // because that constructor takes its location from them. setPath redirects only the format it
    // is given, hence the INI default.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("pelodrix-test"));
        QCoreApplication::setApplicationName(QStringLiteral("upload-advanced"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    }

    // Without this, what an OK row saved would still be there for the Cancel row, which expects
    // the plain settings.
    void init() { QSettings().clear(); }

    void offByDefault() {
        QCOMPARE(CDlgUploadAdvanced::Load(), tftp_settings{});
        CDlgUploadFirmware dlg(nullptr);
        QCOMPARE(dlg.m_target.settings, tftp_settings{});
        auto* btn = dlg.findChild<QPushButton*>(QStringLiteral("btnAdvanced"));
        QVERIFY(btn != nullptr);
        QCOMPARE(btn->text(), QStringLiteral("Advanced..."));
        QVERIFY(!btn->isDefault());
        CDlgUploadAdvanced adv(nullptr, dlg.m_target.settings);
        QVERIFY(!adv.findChild<QCheckBox*>(QStringLiteral("chkBlksize"))->isChecked());
        QVERIFY(!adv.findChild<QCheckBox*>(QStringLiteral("chkWindowsize"))->isChecked());
        QVERIFY(!adv.findChild<QCheckBox*>(QStringLiteral("chkTsize"))->isChecked());
        QVERIFY(!adv.findChild<QSpinBox*>(QStringLiteral("spinBlksize"))->isEnabled());
        QCOMPARE(adv.findChild<QSpinBox*>(QStringLiteral("spinRetries"))->value(), 0);
        QCOMPARE(adv.findChild<QSpinBox*>(QStringLiteral("spinTimeout"))->value(), 10);
    }

    // QSpinBox clamps what setValue gives it, so the extreme rows also fail if a control's range
    // is narrower than the values here.
    void choiceReachesTheTargetAndTheNextRun_data() {
        QTest::addColumn<tftp_settings>("chosen");
        QTest::addColumn<bool>("ok");
        QTest::addRow("fast, OK") << tftp_settings::fast() << true;
        QTest::addRow("largest blocks alone, OK") << make(65464, 0, false, 0, 10) << true;
        QTest::addRow("window and resends, OK") << make(0, 4, true, 100, 255) << true;
        QTest::addRow("smallest values, OK") << make(8, 1, false, 0, 1) << true;
        QTest::addRow("fast, Cancel") << tftp_settings::fast() << false;
    }

    void choiceReachesTheTargetAndTheNextRun() {
        QFETCH(tftp_settings, chosen);
        QFETCH(bool, ok);
        {
            // The first dialog lives only in this block, so the checks after it can see nothing
            // but what was stored.
            CDlgUploadFirmware dlg(nullptr);
            // The handler is armed before the click, since the click may not return until the
            // advanced dialog has closed.
            on_next_modal([&](QWidget* w) {
                fill(w, chosen);
                if (auto* d = qobject_cast<QDialog*>(w)) ok ? d->accept() : d->reject();
            });
            QTest::mouseClick(dlg.findChild<QPushButton*>(QStringLiteral("btnAdvanced")), Qt::LeftButton);
            QVERIFY(pump_until([] { return QApplication::activeModalWidget() == nullptr; }, 5000));
            QCOMPARE(dlg.m_target.settings, ok ? chosen : tftp_settings{});
        }
        // The next dialog, as in the next run, starts from what was chosen.
        QCOMPARE(CDlgUploadAdvanced::Load(), ok ? chosen : tftp_settings{});
        CDlgUploadFirmware again(nullptr);
        QCOMPARE(again.m_target.settings, ok ? chosen : tftp_settings{});
    }

    void fastAndPlainButtonsFillTheControls() {
        CDlgUploadAdvanced adv(nullptr, {});
        QTest::mouseClick(adv.findChild<QPushButton*>(QStringLiteral("btnFast")), Qt::LeftButton);
        QCOMPARE(adv.Settings(), tftp_settings::fast());
        // Plain is pressed after Fast so that it has values to undo.
        QTest::mouseClick(adv.findChild<QPushButton*>(QStringLiteral("btnPlain")), Qt::LeftButton);
        QCOMPARE(adv.Settings(), tftp_settings{});
    }

    void damagedStoreGivesThePlainTransfer_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addRow("block size 7") << "upload/blksize" << QVariant(7);
        QTest::addRow("block size 70000") << "upload/blksize" << QVariant(70000);
        QTest::addRow("window 70000") << "upload/windowsize" << QVariant(70000);
        QTest::addRow("retries 500") << "upload/retries" << QVariant(500);
        QTest::addRow("timeout 0") << "upload/timeout" << QVariant(0);
        QTest::addRow("timeout text") << "upload/timeout" << QVariant(QStringLiteral("soon"));
    }

    // One bad value discards the others too: the store holds the fast settings with a single key
    // damaged, and the result must be the complete plain set, not a mixture. The temporary
    // QSettings needs no sync, as objects on one location in a process share their values.
    void damagedStoreGivesThePlainTransfer() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        CDlgUploadAdvanced::Save(tftp_settings::fast());
        QSettings().setValue(key, value);
        QCOMPARE(CDlgUploadAdvanced::Load(), tftp_settings{});
    }
};

QTEST_MAIN(UploadAdvancedTest)
#include "upload_advanced_test.moc"
