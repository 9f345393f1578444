/*
 * Two dialogs that gather what an operation on many devices needs and start nothing themselves.
 * The upload dialog checks its file when accepted, and its caller reads the choices through the
 * getters. The plan dialog reads a CSV file in LoadPlan, compares its rows with the site and the
 * local addresses, and shows the outcome in a preview and a list. Its rows, unreadable lines and
 * conflicts are shared state: whatever changes them must call UpdateApply, which alone decides
 * whether Apply can be pressed.
 */
#include "ui/DlgCampaignSetup.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "ui/DlgUploadAdvanced.h"
#include "ui/app_settings.h"
#include "ui/dialog_fields.h"

namespace {

// The devices that share an address, listed under the setup: MACs and
// addresses only, yet shown as plain text like all that comes from the network.
QLabel* SharedNote(QWidget* parent, const QStringList& shared) {
    // One line of text per entry of shared. The parent given here owns the label, so the caller
    // only has to place it in a layout.
    auto* note = new QLabel(shared.join(QLatin1Char('\n')), parent);
    note->setObjectName(QStringLiteral("labelShared"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    return note;
}

}  // namespace

// ---- Upload firmware to N devices ----

CDlgUploadMany::CDlgUploadMany(QWidget* parent, int devices, const QStringList& shared) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgUploadMany"));
    setWindowTitle(QStringLiteral("Upload firmware to %1 devices").arg(devices));
    // Loaded before the Advanced button is added below, since AddButton is given these settings.
    m_settings = CDlgUploadAdvanced::Load();

    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("editFile"));
    auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    m_reboot = new QCheckBox(QStringLiteral("&Reboot each device first"), this);
    m_reboot->setObjectName(QStringLiteral("checkReboot"));
    m_parallel = new QSpinBox(this);
    m_parallel->setObjectName(QStringLiteral("spinParallel"));
    // At least one device has to be at work, so zero cannot be entered; the box starts at 8 and
    // holds typed values within 1 to 256, so Parallel() needs no check of its own.
    m_parallel->setRange(1, 256);
    m_parallel->setValue(8);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("labelProblem"));
    m_problem->setWordWrap(true);

    auto* form = new QFormLayout;
    auto* fileLabel = new QLabel(QStringLiteral("Firmware &file:"), this);
    fileLabel->setBuddy(m_file);
    m_file->setMinimumWidth(36 * fontMetrics().averageCharWidth());
    form->addRow(fileLabel, fileRow);
    form->addRow(QString(), m_reboot);
    form->addRow(QStringLiteral("Devices at &once:"), m_parallel);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* upload = box->addButton(QStringLiteral("&Upload"), QDialogButtonBox::AcceptRole);
    upload->setObjectName(QStringLiteral("btnUploadMany"));
    upload->setDefault(true);
    auto* buttons = new QHBoxLayout;
    CDlgUploadAdvanced::AddButton(this, buttons, browse, m_settings);
    buttons->addStretch(1);
    buttons->addWidget(box);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    // Without shared addresses no label is made, so the layout keeps no empty gap for it.
    if (!shared.isEmpty()) layout->addWidget(SharedNote(this, shared));
    layout->addWidget(m_problem);
    layout->addLayout(buttons);

    // Goes to this class's accept, which may refuse and leave the dialog open; the button box
    // itself closes nothing.
    connect(box, &QDialogButtonBox::accepted, this, &CDlgUploadMany::accept);
    connect(box, &QDialogButtonBox::rejected, this, &CDlgUploadMany::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f =
            QFileDialog::getOpenFileName(this, QStringLiteral("Firmware file"), StartOfFileDialog(m_file->text()));
        // An empty name means that the file dialog was cancelled; the path entered before then
        // stays.
        if (!f.isEmpty()) m_file->setText(f);
    });
    // The firmware of the last upload, as the one-device dialog offers it:
    // a series of sites usually takes the same image.
    m_file->setText(AppSettings()->value(QStringLiteral("upload/file")).toString());
}

QString CDlgUploadMany::FileName() const { return m_file->text(); }
bool CDlgUploadMany::RebootFirst() const { return m_reboot->isChecked(); }
int CDlgUploadMany::Parallel() const { return m_parallel->value(); }

// Lets the dialog end only with a file that can be read now. Otherwise it names the problem, puts
// the focus back on the entry and stays open, with nothing stored.
void CDlgUploadMany::accept() {
    const QFileInfo info(m_file->text());
    // isFile() turns down folders and paths that do not exist. The empty entry is tested apart
    // because it gets a message of its own, one without a path.
    if (m_file->text().isEmpty() || !info.isFile() || !info.isReadable()) {
        m_problem->setText(m_file->text().isEmpty() ? QStringLiteral("Choose the firmware file.")
                                                    : QStringLiteral("Cannot read %1.").arg(m_file->text()));
        m_file->setFocus();
        return;
    }
    const auto settings = AppSettings();
    // Stored only after the checks, so a mistyped path does not replace the last usable one. The
    // constructor fills the entry from upload/file the next time.
    settings->setValue(QStringLiteral("upload/file"), m_file->text());
    settings->setValue(QStringLiteral("upload/folder"), info.absolutePath());
    QDialog::accept();
}

// ---- Apply IP plan ----

namespace {

QString ip_cell(const ipv4& a) { return QString::fromStdString(ipv4_text(a.net())); }

}  // namespace

// Takes both lists by value and moves them in, so the dialog has its own to compare with each plan
// that is loaded, however often the user chooses another.
CDlgApplyPlan::CDlgApplyPlan(QWidget* parent, std::vector<op_target> site, std::vector<ipv4_addr_row> local)
    : QDialog(parent), m_site(std::move(site)), m_local(std::move(local)) {
    setObjectName(QStringLiteral("dlgApplyPlan"));
    setWindowTitle(QStringLiteral("Apply IP plan"));

    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("editPlan"));
    m_file->setMinimumWidth(36 * fontMetrics().averageCharWidth());
    auto* choose = new QPushButton(QStringLiteral("&Choose plan..."), this);
    choose->setObjectName(QStringLiteral("btnChoosePlan"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Plan (CSV):"), this));
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(choose);

    m_preview = new QTableWidget(0, 7, this);
    m_preview->setObjectName(QStringLiteral("planPreview"));
    m_preview->setHorizontalHeaderLabels({QStringLiteral("Line"), QStringLiteral("MAC address"),
                                          QStringLiteral("New IP address"), QStringLiteral("Subnet mask"),
                                          QStringLiteral("Gateway"), QStringLiteral("DHCP"),
                                          QStringLiteral("Conflicts")});
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->verticalHeader()->hide();
    m_preview->horizontalHeader()->setStretchLastSection(true);
    m_preview->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_preview->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_preview->setWordWrap(false);
    m_conflictList = new QListWidget(this);
    m_conflictList->setObjectName(QStringLiteral("listConflicts"));
    m_conflictList->setMaximumHeight(120);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("labelProblem"));
    m_problem->setWordWrap(true);
    // A typed path and the file's own text: shown as they are, never as markup.
    m_problem->setTextFormat(Qt::PlainText);
    m_anyway = new QCheckBox(QStringLiteral("Apply &anyway"), this);
    m_anyway->setObjectName(QStringLiteral("checkApplyAnyway"));

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_apply = box->addButton(QStringLiteral("&Apply"), QDialogButtonBox::AcceptRole);
    m_apply->setObjectName(QStringLiteral("btnApplyPlan"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_anyway);
    buttons->addStretch(1);
    buttons->addWidget(box);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fileRow);
    layout->addWidget(m_preview, 1);
    layout->addWidget(new QLabel(QStringLiteral("Conflicts:"), this));
    layout->addWidget(m_conflictList);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);
    resize(760, 460);

    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Unlike the upload dialog, this one has no checks left for accept: UpdateApply has already
    // kept Apply off while the plan may not be applied.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(choose, &QPushButton::clicked, this, &CDlgApplyPlan::Choose);
    // A typed path is read as a chosen one once the typing is done (Enter,
    // or the focus moving on); until then nothing of the old plan applies.
    connect(m_file, &QLineEdit::textEdited, this, [this] {
        // textEdited comes only from typing, not from setText, so LoadPlan can write the path into
        // the entry without wiping its own work. Empty rows turn Apply off, and they also tell the
        // handler below that the path is still to be read.
        m_rows.clear();
        m_conflicts.clear();
        UpdateApply();
    });
    connect(m_file, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also comes when the focus leaves an entry that was not changed. Rows
        // still present mean that the plan shown belongs to this path, so it is not read and
        // compared a second time.
        if (m_rows.empty() && !m_file->text().trimmed().isEmpty()) LoadPlan(m_file->text().trimmed());
    });
    connect(m_anyway, &QCheckBox::toggled, this, &CDlgApplyPlan::UpdateApply);
    // No plan has been read yet, so this starts the dialog with Apply off.
    UpdateApply();
}

// The entry is a child widget, destroyed by the base class after this class's members are gone. If
// it loses the focus on the way, it can emit editingFinished, and the handler would then use the
// destroyed m_rows; cutting the connections first prevents that.
CDlgApplyPlan::~CDlgApplyPlan() { m_file->disconnect(this); }

void CDlgApplyPlan::Choose() {
    const QString f = QFileDialog::getOpenFileName(this, QStringLiteral("IP plan"), StartOfFileDialog(m_file->text()),
                                                   QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (!f.isEmpty()) LoadPlan(f);
}

void CDlgApplyPlan::keyPressEvent(QKeyEvent* e) {
    // Enter in the plan's entry reads the plan; it must not press Apply on
    // the plan read before.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // The entry handles Enter first, emitting editingFinished, and then passes the key on to the
    // dialog. By now the plan may just have been loaded and Apply turned on, so QDialog's handler
    // could press a button before the user has seen the preview.
    if (enter && m_file->hasFocus()) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Replaces the plan shown with the one at path. True means that the file could be read as a plan,
// not that it can be applied: it may still have conflicts or unreadable lines. False leaves no
// rows, an empty preview and the reason in m_problem.
bool CDlgApplyPlan::LoadPlan(const QString& path) {
    m_file->setText(path);
    // Everything of the previous plan goes before the file is opened, so a failure at any later
    // step cannot leave old rows beside the new path.
    m_rows.clear();
    m_rowErrors.clear();
    m_conflicts.clear();
    m_preview->setRowCount(0);
    m_conflictList->clear();
    m_problem->clear();
    QFile in(path);
    std::string error;
    if (!in.open(QIODevice::ReadOnly)) {
        error = "cannot read it: " + in.errorString().toStdString();
    } else {
        const QByteArray text = in.readAll();
        // Two kinds of failure come back: error concerns the plan as a whole and ends the load
        // below, while plan.errors holds single lines and lets the other rows stand. The view
        // points into text, which has to live until the call returns.
        ip_plan plan = read_ip_plan(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), error);
        m_rows = std::move(plan.rows);
        m_rowErrors = std::move(plan.errors);
        // A file with nothing but unreadable lines is no error here: its lines are listed with
        // their reasons, and Apply stays off because there are no rows.
        if (error.empty() && m_rows.empty() && m_rowErrors.empty()) error = "the plan lists no device";
    }
    if (!error.empty()) {
        // The reader may have returned rows along with an error; they are dropped so that
        // UpdateApply keeps Apply off.
        m_rows.clear();
        m_problem->setText(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error)));
        UpdateApply();
        return false;
    }
    // Has to come before FillPreview, which puts each conflict's text into the row with the same
    // line number.
    m_conflicts = plan_conflicts(m_rows, m_site, m_local);
    FillPreview();
    for (const plan_row_error& e : m_rowErrors)
        m_conflictList->addItem(
            QStringLiteral("line %1: %2 (cannot be read)").arg(e.line).arg(QString::fromStdString(e.text)));
    for (const plan_conflict& c : m_conflicts)
        m_conflictList->addItem(QStringLiteral("line %1: %2 (%3)")
                                    .arg(c.line)
                                    .arg(QString::fromStdString(c.text), QString::fromLatin1(plan_conflict_name(c.kind))));
    if (m_conflicts.empty() && m_rowErrors.empty()) m_conflictList->addItem(QStringLiteral("None"));
    UpdateApply();
    return true;
}

// Every line of the plan in its order: a row with its conflicts, or a row
// that cannot be read with why.
void CDlgApplyPlan::FillPreview() {
    m_preview->setRowCount(static_cast<int>(m_rows.size() + m_rowErrors.size()));
    std::size_t r = 0, e = 0;
    for (int i = 0; i < m_preview->rowCount(); ++i) {
        QString cells[7];
        // The test for used-up rows comes first, so m_rows[r] is not read past its end. The other
        // branch is just as bounded: the loop runs once per entry of both lists, so when no
        // unreadable line is left, a row is.
        if (e < m_rowErrors.size() && (r == m_rows.size() || m_rowErrors[e].line < m_rows[r].line)) {
            const plan_row_error& bad = m_rowErrors[e++];
            cells[0] = QString::number(bad.line);
            cells[6] = QStringLiteral("Cannot be read: %1").arg(QString::fromStdString(bad.text));
        } else {
            const plan_row& row = m_rows[r++];
            QStringList mine;
            for (const plan_conflict& c : m_conflicts)
                if (c.line == row.line) mine << QString::fromStdString(c.text);
            // A row with DHCP gets its addresses from the network, so its three address cells stay
            // blank. Several conflicts on one line are joined with spaces into the last cell.
            const QString filled[7] = {QString::number(row.line), QString::fromStdString(mac_format(row.mac)),
                                       row.dhcp ? QString() : ip_cell(row.new_ip), row.dhcp ? QString() : ip_cell(row.mask),
                                       row.dhcp ? QString() : ip_cell(row.gateway),
                                       row.dhcp ? QStringLiteral("yes") : QStringLiteral("no"), mine.join(QStringLiteral(" "))};
            std::copy(std::begin(filled), std::end(filled), std::begin(cells));
        }
        for (int c = 0; c < 7; ++c) m_preview->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    // The conflicts' column takes the rest, so that no row grows tall.
    for (int c = 0; c < 6; ++c) m_preview->resizeColumnToContents(c);
}

bool CDlgApplyPlan::ApplyEnabled() const { return m_apply->isEnabled(); }

// Apply needs at least one row, and either a plan without conflicts and unreadable lines or the
// tick in "Apply anyway". Three rows and one unreadable line need the tick; no rows at all keep
// Apply off even with it.
void CDlgApplyPlan::UpdateApply() {
    const bool clean = m_conflicts.empty() && m_rowErrors.empty();
    m_anyway->setEnabled(!clean);
    m_apply->setEnabled(!m_rows.empty() && (clean || m_anyway->isChecked()));
}
