/*
 * Edits the options of a TFTP upload and keeps them in QSettings. SetSettings and Settings
 * translate between a tftp_settings and the controls, where an unticked block size or window box
 * stands for 0. Load and Save do the same between a tftp_settings and the store, through the key
 * list of upload_options. AddButton joins the two halves: it gives another dialog a button that
 * opens this one and, on OK, updates that dialog's settings and saves them.
 */
#include "ui/DlgUploadAdvanced.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include "app/upload_options.h"
#include "ui/screen_fit.h"

namespace {

// The range must be set before the value, since a new QSpinBox runs from 0 to 99 and clamps: 512
// set first would become 99 and stay there after the range was widened.
QSpinBox* spin(QWidget* parent, const char* name, int min, int max, int value) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

}  // namespace

CDlgUploadAdvanced::CDlgUploadAdvanced(QWidget* pParent, const tftp_settings& settings) : QDialog(pParent) {
    setObjectName(QStringLiteral("CDlgUploadAdvanced"));
    setWindowTitle(QStringLiteral("Advanced upload settings"));
    // The two optional sizes start from the fast preset, so that ticking a box that was loaded as
    // 0 offers a working value instead of the bottom of the range.
    const tftp_settings fast = tftp_settings::fast();
    m_chkBlksize = check(this, "chkBlksize", QStringLiteral("Ask for a block size of"));
    m_spinBlksize = spin(this, "spinBlksize", TFTP_BLKSIZE_MIN, TFTP_BLKSIZE_MAX, fast.blksize);
    m_spinBlksize->setSuffix(QStringLiteral(" bytes"));
    m_chkWindowsize = check(this, "chkWindowsize", QStringLiteral("Ask for a window of"));
    m_spinWindowsize = spin(this, "spinWindowsize", TFTP_WINDOWSIZE_MIN, TFTP_WINDOWSIZE_MAX, fast.windowsize);
    m_spinWindowsize->setSuffix(QStringLiteral(" blocks"));
    m_chkTsize = check(this, "chkTsize", QStringLiteral("Tell the server the file's size"));
    m_spinRetries = spin(this, "spinRetries", 0, TFTP_RETRIES_MAX, 0);
    m_spinTimeout = spin(this, "spinTimeout", TFTP_TIMEOUT_MIN, TFTP_TIMEOUT_MAX, TFTP_ANSWER_TIMEOUT);
    m_spinTimeout->setSuffix(QStringLiteral(" s"));

    auto* form = new QFormLayout;
    form->addRow(m_chkBlksize, m_spinBlksize);
    form->addRow(m_chkWindowsize, m_spinWindowsize);
    form->addRow(m_chkTsize);
    form->addRow(QStringLiteral("Resend unanswered blocks up to"), m_spinRetries);
    form->addRow(QStringLiteral("Wait for each answer at most"), m_spinTimeout);

    auto* note = new QLabel(
        QStringLiteral("Without these the upload sends 512-byte blocks one at a time and resends nothing. "
                       "With resends, the wait follows the measured round trip and doubles after each "
                       "unanswered resend, up to the time set here."),
        this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Buttons with the action and reset roles emit neither accepted nor rejected, so these two
    // refill the controls and leave the dialog open.
    auto* btnFast = buttons->addButton(QStringLiteral("Fast"), QDialogButtonBox::ActionRole);
    btnFast->setObjectName(QStringLiteral("btnFast"));
    auto* btnPlain = buttons->addButton(QStringLiteral("Plain"), QDialogButtonBox::ResetRole);
    btnPlain->setObjectName(QStringLiteral("btnPlain"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btnFast, &QPushButton::clicked, this, [this] { SetSettings(tftp_settings::fast()); });
    connect(btnPlain, &QPushButton::clicked, this, [this] { SetSettings({}); });
    // Listens to toggled, which also fires when SetSettings changes a box from code, so the
    // presets update the spin boxes too.
    for (QCheckBox* c : {m_chkBlksize, m_chkWindowsize})
        connect(c, &QCheckBox::toggled, this, &CDlgUploadAdvanced::UpdateEnabled);

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(note);
    top->addWidget(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);
    KeepOnScreen(this);
    // Runs last because it touches the check boxes and spin boxes created above.
    SetSettings(settings);
}

void CDlgUploadAdvanced::UpdateEnabled() {
    m_spinBlksize->setEnabled(m_chkBlksize->isChecked());
    m_spinWindowsize->setEnabled(m_chkWindowsize->isChecked());
}

// The number in a disabled spin box is ignored: with the block size box clear and 1024 still
// showing, blksize comes out as 0.
tftp_settings CDlgUploadAdvanced::Settings() const {
    tftp_settings s;
    s.blksize = m_chkBlksize->isChecked() ? m_spinBlksize->value() : 0;
    s.windowsize = m_chkWindowsize->isChecked() ? m_spinWindowsize->value() : 0;
    s.tsize = m_chkTsize->isChecked();
    s.retries = m_spinRetries->value();
    s.timeout = m_spinTimeout->value();
    return s;
}

void CDlgUploadAdvanced::SetSettings(const tftp_settings& settings) {
    // A box left unticked keeps the value it showed, ready for the next tick.
    m_chkBlksize->setChecked(settings.blksize != 0);
    if (settings.blksize != 0) m_spinBlksize->setValue(settings.blksize);
    m_chkWindowsize->setChecked(settings.windowsize != 0);
    if (settings.windowsize != 0) m_spinWindowsize->setValue(settings.windowsize);
    m_chkTsize->setChecked(settings.tsize);
    m_spinRetries->setValue(settings.retries);
    m_spinTimeout->setValue(settings.timeout);
    // Needed even with the toggled connections, because setChecked emits nothing when the state
    // stays the same: a new dialog given a blksize of 0 would otherwise leave that spin box
    // enabled beside a clear box.
    UpdateEnabled();
}

tftp_settings CDlgUploadAdvanced::Load() {
    QSettings store;
    // Called back with a key and the fallback to use when the store lacks it; the answer is an int
    // even for a yes/no option.
    return upload_options_from([&store](const char* key, int fallback) {
        const QVariant v = store.value(QString::fromLatin1(key), fallback);
        // A yes/no comes back from the settings file as its word.
        return v.typeId() == QMetaType::QString && (v.toString() == QLatin1String("true") ||
                                                    v.toString() == QLatin1String("false"))
                   ? (v.toBool() ? 1 : 0)
                   : v.toInt();
    });
}

void CDlgUploadAdvanced::Save(const tftp_settings& settings) {
    QSettings store;
    for (const upload_option_entry& e : upload_options_entries(settings)) {
        // Flags are stored as booleans, which Load turns back into 1 or 0; other options are
        // stored as plain numbers.
        if (e.flag)
            store.setValue(QString::fromLatin1(e.key), e.value != 0);
        else
            store.setValue(QString::fromLatin1(e.key), e.value);
    }
}

// The click handler keeps a reference to `settings`, so that object must live as long as the
// button can be clicked. The button belongs to pDialog, and a member of that dialog meets this.
QPushButton* CDlgUploadAdvanced::AddButton(QDialog* pDialog, QBoxLayout* row, QWidget* pTabAfter,
                                           tftp_settings& settings) {
    auto* btn = new QPushButton(QStringLiteral("Advanced..."), pDialog);
    btn->setObjectName(QStringLiteral("btnAdvanced"));
    // Keeps Enter from opening this dialog in place of the default button of pDialog.
    btn->setAutoDefault(false);
    row->insertWidget(0, btn);
    // Last in the tab chain: the dialog's own order stays as it was.
    QWidget::setTabOrder(pTabAfter, btn);
    QObject::connect(btn, &QPushButton::clicked, pDialog, [pDialog, &settings] {
        CDlgUploadAdvanced dlg(pDialog, settings);
        // Cancel leaves both the caller's settings and the store as they were. After OK the
        // options are saved at once, whether or not pDialog is accepted later.
        if (dlg.exec() != QDialog::Accepted) return;
        settings = dlg.Settings();
        Save(settings);
    });
    return btn;
}
