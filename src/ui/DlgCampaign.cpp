/*
 * Shows the progress of a CampaignRunner in a table and writes its report to a file. The runner
 * holds all the state; the view asks it again whenever it signals, so Refresh rewrites one row and
 * UpdateSummary the counting line and the buttons. Row i stands for target i throughout, which is
 * why the table is never sorted or resized here. The device names are the exception: they live
 * only in the table's first column, and Refresh reads them back from there. Closing is refused
 * while the runner is at work.
 */
#include "ui/DlgCampaign.h"

#include "app/campaign_view.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/campaign_runner.h"

CDlgCampaign::CDlgCampaign(QWidget* parent, CampaignRunner* runner, const QString& title, std::uint64_t total_bytes,
                           const QStringList& names)
    : QDialog(parent), m_runner(runner), m_totalBytes(total_bytes) {
    setObjectName(QStringLiteral("dlgCampaign"));
    setWindowTitle(title);
    setModal(false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    // The number of rows is fixed here, from the runner's count at this moment; Refresh ignores an
    // index beyond it.
    m_table = new QTableWidget(static_cast<int>(runner->Count()), column_count, this);
    m_table->setObjectName(QStringLiteral("campaignTable"));
    QStringList headings;
    for (const std::string& h : campaign_headings) headings << QString::fromStdString(h);
    m_table->setHorizontalHeaderLabels(headings);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("campaignSummary"));
    // A path the user chose and the system's reason: plain text.
    m_exported = new QLabel(this);
    m_exported->setObjectName(QStringLiteral("campaignExported"));
    m_exported->setTextFormat(Qt::PlainText);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("btnCampaignCancel"));
    m_export = new QPushButton(QStringLiteral("Export report..."), this);
    m_export->setObjectName(QStringLiteral("btnCampaignExport"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("btnCampaignClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_summary);
    buttons->addWidget(m_exported, 1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_export);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);

    // Cancelling is a request and does not close the view: Close comes on only once the runner no
    // longer reports Running().
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_runner->Cancel();
        m_cancel->setEnabled(false);
        UpdateSummary();
    });
    connect(m_export, &QPushButton::clicked, this, &CDlgCampaign::OnExport);
    connect(m_close, &QPushButton::clicked, this, &CDlgCampaign::reject);
    // With this view as the context, the connection ends when the view is destroyed, so a runner
    // that lives longer does not call into it.
    connect(runner, &CampaignRunner::targetChanged, this, [this](int i) {
        Refresh(i);
        UpdateSummary();
    });
    // Counts once more at the end of the run; with Running() false by then, this turns Close on
    // and Cancel off.
    connect(runner, &CampaignRunner::finished, this, &CDlgCampaign::UpdateSummary);
    // The names do not change while it runs: set once.
    for (int i = 0; i < static_cast<int>(runner->Count()); ++i) {
        // The name has to be in place before Refresh, which passes the cell's text to
        // campaign_cells and would otherwise take it as blank. A list shorter than the targets
        // leaves the remaining names empty.
        m_table->setItem(i, col_name, new QTableWidgetItem(i < names.size() ? names[i] : QString()));
        Refresh(i);
    }
    FitColumns();
    UpdateSummary();
    // At least 860 wide, and otherwise the fitted columns plus 200. The header's length is only
    // meaningful after FitColumns has set the widths, so this comes last.
    resize(qMax(860, m_table->horizontalHeader()->length() + 200), 420);
}

void CDlgCampaign::FitColumns() {
    // Columns wide enough for what they will hold, not for the empty cells
    // they start with; one line per row, as in the main window. A name
    // longer than twenty letters is cut short with an ellipsis.
    const QFontMetrics fm = m_table->fontMetrics();
    const int pad = 4 * fm.averageCharWidth();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fm.height() + 6);
    // Stops before col_reason: the last section stretches over the space left, so a width set for
    // it would not hold.
    for (int c = 0; c < col_reason; ++c) {
        const int heading = fm.horizontalAdvance(m_table->horizontalHeaderItem(c)->text());
        // The wider of the heading and the column's sample text in campaign_widest, so neither is
        // cut; the padding of four average characters leaves room for the cell margins.
        m_table->setColumnWidth(c, qMax(heading, fm.horizontalAdvance(QString::fromStdString(campaign_widest[static_cast<std::size_t>(c)]))) + pad);
    }
}

// The number is cast without a range check, so it must be a value of op_state.
QString CDlgCampaign::StateText(int state) { return QString::fromLatin1(op_state_name(static_cast<op_state>(state))); }

QString CDlgCampaign::StateText(op_state state, const op_result& result) {
    return QString::fromStdString(campaign_state_text(state, result));
}

// Asks the runner for the target's present state and result and sets the whole row from them, so
// it can be called at any time and as often as needed.
void CDlgCampaign::Refresh(int index) {
    if (index < 0 || index >= m_table->rowCount()) return;
    const QTableWidgetItem* name = m_table->item(index, col_name);
    const campaign_row cells =
        campaign_cells(name != nullptr ? name->text().toStdString() : std::string(),
                       m_runner->State(static_cast<std::size_t>(index)), m_runner->Result(static_cast<std::size_t>(index)),
                       m_runner->Running(), m_totalBytes);
    for (int c = 0; c < column_count; ++c) {
        const QString text = QString::fromStdString(cells[static_cast<std::size_t>(c)]);
        QTableWidgetItem* item = m_table->item(index, c);
        // Cells other than the name are created by the first refresh of their row; the table owns
        // them from setItem on. Later refreshes reuse them and set only texts that differ, which
        // spares the table needless change signals and repaints.
        if (item == nullptr) {
            item = new QTableWidgetItem;
            m_table->setItem(index, c, item);
        }
        if (item->text() != text) item->setText(text);
    }
}

QString CDlgCampaign::Summary() const { return m_summary->text(); }

QString CDlgCampaign::ExportNote() const { return m_exported->text(); }

void CDlgCampaign::UpdateSummary() {
    std::vector<op_state> states;
    for (std::size_t i = 0; i < m_runner->Count(); ++i) states.push_back(m_runner->State(i));
    m_summary->setText(QString::fromStdString(campaign_summary(
        states, m_runner->Results(), {m_runner->Running(), m_runner->CancelAsked(), m_runner->Verifies()})));
    // Cancel is on only while the runner works and has not been asked to stop; Close is on only
    // when it does not work. The two are therefore never on together.
    m_cancel->setEnabled(m_runner->Running() && !m_runner->CancelAsked());
    m_close->setEnabled(!m_runner->Running());
}

bool CDlgCampaign::ExportReport(const QString& path, QString& error) const {
    // Written whole under a temporary name that then replaces the file: a
    // full disk or a crash leaves the old report, never half a new one.
    QSaveFile out(path);
    const std::string json = m_runner->ReportJson();
    // The order matters: a failed open or a short write stops the chain before commit(), and the
    // target file is replaced only by commit(). That call can fail too, so its result counts as
    // well.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(json.data(), static_cast<qint64>(json.size())) != static_cast<qint64>(json.size()) || !out.commit()) {
        error = out.errorString();
        return false;
    }
    return true;
}

void CDlgCampaign::OnExport() {
    // Offered in the user's home, or beside the report this view wrote last:
    // never in whatever folder the program was started from.
    const QDir folder = m_lastExport.isEmpty() ? QDir::home() : QFileInfo(m_lastExport).dir();
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export report"),
                                                      folder.filePath(QStringLiteral("report.json")),
                                                      QStringLiteral("JSON files (*.json)"));
    if (path.isEmpty()) return;
    // Kept before the write is tried, so the next export starts in the folder chosen here even if
    // this one fails.
    m_lastExport = path;
    QString error;
    if (ExportReport(path, error))
        m_exported->setText(QStringLiteral("Report written to %1").arg(path));
    else
        m_exported->setText(QStringLiteral("Cannot write %1: %2").arg(path, error));
}

void CDlgCampaign::reject() {
    // While devices are at work the view stays: Cancel ends them first, so
    // that nothing runs out of sight.
    if (m_runner->Running()) return;
    QDialog::reject();
}
