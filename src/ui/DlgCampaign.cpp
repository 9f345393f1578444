#include "ui/DlgCampaign.h"

#include "ops/op_report.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "ui/campaign_runner.h"

CDlgCampaign::CDlgCampaign(QWidget* parent, CampaignRunner* runner, const QString& title, std::uint64_t total_bytes,
                           const QStringList& names)
    : QDialog(parent), m_runner(runner), m_totalBytes(total_bytes) {
    setObjectName(QStringLiteral("dlgCampaign"));
    setWindowTitle(title);
    setModal(false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);

    m_table = new QTableWidget(static_cast<int>(runner->Count()), column_count, this);
    m_table->setObjectName(QStringLiteral("campaignTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("MAC address"),
                                        QStringLiteral("IP address"), QStringLiteral("State"),
                                        QStringLiteral("Progress"), QStringLiteral("Outcome"),
                                        QStringLiteral("Verified"), QStringLiteral("Reason")});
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

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_runner->Cancel();
        m_cancel->setEnabled(false);
        UpdateSummary();
    });
    connect(m_export, &QPushButton::clicked, this, &CDlgCampaign::OnExport);
    connect(m_close, &QPushButton::clicked, this, &CDlgCampaign::reject);
    connect(runner, &CampaignRunner::targetChanged, this, [this](int i) {
        Refresh(i);
        UpdateSummary();
    });
    connect(runner, &CampaignRunner::finished, this, &CDlgCampaign::UpdateSummary);
    // The names do not change while it runs: set once.
    for (int i = 0; i < static_cast<int>(runner->Count()); ++i) {
        m_table->setItem(i, col_name, new QTableWidgetItem(i < names.size() ? names[i] : QString()));
        Refresh(i);
    }
    FitColumns();
    UpdateSummary();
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
    const char* const widest[column_count] = {"nnnnnnnnnnnnnnnnnnnn", "00:00:00:00:00:00", "255.255.255.255",
                                              "not started", "1023.99 KiB (100%)", "cancelled", "Verified", ""};
    for (int c = 0; c < col_reason; ++c) {
        const int heading = fm.horizontalAdvance(m_table->horizontalHeaderItem(c)->text());
        m_table->setColumnWidth(c, qMax(heading, fm.horizontalAdvance(QString::fromLatin1(widest[c]))) + pad);
    }
}

QString CDlgCampaign::StateText(int state) { return QString::fromLatin1(op_state_name(static_cast<op_state>(state))); }

QString CDlgCampaign::StateText(op_state state, const op_result& result) {
    const bool never_started = result.started == std::chrono::system_clock::time_point{};
    if (state == op_state::done && never_started) return QStringLiteral("not started");
    return StateText(static_cast<int>(state));
}

void CDlgCampaign::Refresh(int index) {
    if (index < 0 || index >= m_table->rowCount()) return;
    const op_result& r = m_runner->Result(static_cast<std::size_t>(index));
    const op_state state = m_runner->State(static_cast<std::size_t>(index));
    const bool ended = state == op_state::done || state == op_state::verifying || state == op_state::verified ||
                       !m_runner->Running();
    QString progress;
    if (r.bytes > 0 || (ended && m_totalBytes > 0)) {
        progress = QLocale::c().formattedDataSize(static_cast<qint64>(r.bytes));
        if (m_totalBytes > 0)
            progress += QStringLiteral(" (%1%)").arg(qMin<std::uint64_t>(100, r.bytes * 100 / m_totalBytes));
    }
    // Blank until the device has been looked for: "no" means looked for
    // and not found.
    QString verified;
    if (state == op_state::verified) verified = r.verified ? QStringLiteral("yes") : QStringLiteral("no");
    const QString cells[column_count] = {
        m_table->item(index, col_name) != nullptr ? m_table->item(index, col_name)->text() : QString(),
        r.target.has_mac() ? QString::fromStdString(mac_format(r.target.mac)) : QString(),
        r.target.ip.is_zero() ? QString() : QString::fromStdString(ipv4_text(r.target.ip.net())),
        StateText(state, r),
        progress,
        ended ? QString::fromLatin1(op_outcome_name(r.outcome)) : QString(),
        verified,
        QString::fromStdString(r.reason),
    };
    for (int c = 0; c < column_count; ++c) {
        QTableWidgetItem* item = m_table->item(index, c);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            m_table->setItem(index, c, item);
        }
        if (item->text() != cells[c]) item->setText(cells[c]);
    }
}

QString CDlgCampaign::Summary() const { return m_summary->text(); }

QString CDlgCampaign::ExportNote() const { return m_exported->text(); }

void CDlgCampaign::UpdateSummary() {
    op_tally tally;
    std::size_t unverified = 0;
    const std::size_t n = m_runner->Count();
    tally.total = n;
    for (std::size_t i = 0; i < n; ++i) {
        const op_state s = m_runner->State(i);
        const op_result& r = m_runner->Result(i);
        if (s == op_state::running || s == op_state::progress) ++tally.running;
        if (s == op_state::done || s == op_state::verifying || s == op_state::verified) tally.add_ended(r);
        unverified += m_runner->Verifies() && r.outcome == op_outcome::ok && !r.verified;
    }
    QString text;
    if (m_runner->Running()) {
        // Cancelled and held-back devices have ended too, but are not done.
        text = QStringLiteral("%1 of %2 done, %3 running, %4 failed")
                   .arg(tally.done)
                   .arg(n)
                   .arg(tally.running)
                   .arg(tally.failed);
        if (tally.cancelled > 0) text += QStringLiteral(", %1 cancelled").arg(tally.cancelled);
        if (tally.not_started > 0) text += QStringLiteral(", %1 not started").arg(tally.not_started);
        if (m_runner->CancelAsked()) text += QStringLiteral(" (cancelling)");
    } else {
        text = QStringLiteral("%1 %2: %3 ok, %4")
                   .arg(n)
                   .arg(n == 1 ? QStringLiteral("device") : QStringLiteral("devices"))
                   .arg(tally.ok)
                   .arg(QString::fromStdString(op_not_ok_text(tally)));
        if (m_runner->Verifies()) text += QStringLiteral(", %1 ok but not seen again").arg(unverified);
        if (m_runner->CancelAsked()) text += QStringLiteral(" (cancelled)");
        // A wave that failed held back the rest: say why it stopped.
        static const std::string held_back = "not started: wave ";
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& why = m_runner->Result(i).reason;
            if (m_runner->Result(i).outcome != op_outcome::skipped || why.rfind(held_back, 0) != 0) continue;
            text += QStringLiteral("; stopped: ") + QString::fromStdString(why.substr(std::string("not started: ").size()));
            break;
        }
    }
    m_summary->setText(text);
    m_cancel->setEnabled(m_runner->Running() && !m_runner->CancelAsked());
    m_close->setEnabled(!m_runner->Running());
}

bool CDlgCampaign::ExportReport(const QString& path, QString& error) const {
    // Written whole under a temporary name that then replaces the file: a
    // full disk or a crash leaves the old report, never half a new one.
    QSaveFile out(path);
    const std::string json = m_runner->ReportJson();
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
