// The main window's operations on several selected devices: Reboot N
// devices, Upload firmware to N devices and Apply IP plan, each run by the
// campaign runner and shown in the campaign view.
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include "app/campaign_view.h"
#include "net/columns.h"
#include "net/device.h"
#include "platform/addr_table.h"
#include "ui/DeviceSortProxy.h"
#include "ui/DlgCampaign.h"
#include "ui/DlgCampaignSetup.h"
#include "ui/PelodrixDlg.h"
#include "ui/campaign_runner.h"
#include "ui_main_window.h"

namespace {

// Each target's name as the window lists its device (by MAC, or by address
// for one without), through the rule for text from the network; blank for a
// device the window does not list.
QStringList names_of(const std::vector<op_target>& targets, const device_registry& registry) {
    QStringList names;
    for (const op_target& t : targets) {
        const device* d = registry.find(device_key(t.mac, t.ip));
        names << (d != nullptr ? QString::fromStdString(display_cell(column_of("name"), *d)) : QString());
    }
    return names;
}

// Every device the window lists, where it answered.
op_heard listed_devices(const device_registry& registry) {
    op_heard heard;
    for (const device& d : registry) heard.push_back(op_target::of(d));
    return heard;
}

}  // namespace

std::vector<const device*> CPelodrixDlg::SelectedDevices() const {
    std::vector<const device*> out;
    QModelIndexList rows = m_ui->listDevices->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows)
        if (const device* d = m_sorted->Record(i.row())) out.push_back(d);
    return out;
}

bool CPelodrixDlg::CampaignRunning() const { return m_campaign != nullptr && m_campaign->Running(); }

void CPelodrixDlg::UpdateSelectionLabels() {
    const operation_labels labels = operation_labels_for(SelectedDevices().size(), false);
    m_ui->btnReboot->setText(QString::fromStdString(labels.reboot));
    m_ui->btnSetIP->setText(QString::fromStdString(labels.setip));
    m_ui->btnUpload->setText(QString::fromStdString(labels.upload));
}

void CPelodrixDlg::StartCampaign(std::vector<op_target> targets, op_job job, op_settings settings,
                                 const QString& title, std::uint64_t total_bytes, bool rescan_after) {
    if (OperationRunning()) {
        SetStatusDetail(QString::fromLatin1(OPERATION_BUSY_TEXT));
        return;
    }
    const QStringList names = names_of(targets, m_controller->Devices());
    if (m_campaign == nullptr) m_campaign = new CampaignRunner(this);
    if (m_campaignView != nullptr) {
        m_campaignView->hide();
        m_campaignView->deleteLater();
        m_campaignView = nullptr;
    }
    // The runner's old signals go nowhere now.
    disconnect(m_campaign, &CampaignRunner::finished, this, nullptr);
    if (!m_campaign->Start(std::move(targets), std::move(job), std::move(settings), make_scan_verifier(),
                           listed_devices(m_controller->Devices()))) {
        SetStatusDetail(QString::fromLatin1(CAMPAIGN_NOT_STARTED_TEXT));
        return;
    }
    EnableButtons(false);
    const std::size_t n = m_campaign->Count();
    SetStatusDetail(QString::fromStdString(campaign_started_text(title.toStdString(), n)));
    m_campaignView = new CDlgCampaign(this, m_campaign, title, total_bytes, names);
    connect(m_campaign, &CampaignRunner::finished, this, [this, title, rescan_after] {
        SetStatusDetail(QString::fromStdString(campaign_ended_text(title.toStdString(), m_campaignView->Summary().toStdString())));
        EnableButtons(!OperationRunning());
        // New addresses show once the list is scanned again.
        if (rescan_after && !OperationRunning() && !m_bClosing) OnScan();
    });
    m_campaignView->show();
}

void CPelodrixDlg::RebootMany() {
    const auto devices = SelectedDevices();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Reboot"),
                    QStringLiteral("Reboot %1 devices?").arg(devices.size()), QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
    std::vector<op_target> targets;
    for (const device* d : devices) targets.push_back(op_target::of(*d));
    StartCampaign(std::move(targets), make_reboot_job(), op_settings{}, QStringLiteral("Reboot"), 0, false);
}

void CPelodrixDlg::UploadMany() {
    const auto devices = SelectedDevices();
    std::vector<op_target> targets;
    for (const device* d : devices) targets.push_back(op_target::of(*d));
    // Addresses that more than one device answers at get nothing: said
    // before Upload is pressed.
    QStringList shared;
    const op_job probe = make_upload_job({}, {}, TFTP_DEFAULT_PORT, false);
    const op_heard heard = listed_devices(m_controller->Devices());
    for (const std::string& line : shared_address_warnings(targets, heard, probe.by_address))
        shared << QString::fromStdString(line);
    CDlgUploadMany dlg(this, static_cast<int>(devices.size()), shared);
    if (dlg.exec() != QDialog::Accepted) return;
    op_settings settings;
    settings.parallel = dlg.Parallel();
    const QString file = dlg.FileName();
    StartCampaign(std::move(targets),
                  make_upload_job(QFile::encodeName(file).toStdString(), dlg.m_settings, TFTP_DEFAULT_PORT, dlg.RebootFirst()),
                  settings, QStringLiteral("Upload firmware"), static_cast<std::uint64_t>(QFileInfo(file).size()),
                  false);
}

void CPelodrixDlg::ApplyPlan() {
    // The plan is checked against every device the scan found.
    std::vector<op_target> site = listed_devices(m_controller->Devices());
    std::vector<ipv4_addr_row> local;
    read_ipv4_addr_table(local);
    CDlgApplyPlan dlg(this, site, std::move(local));
    if (dlg.exec() != QDialog::Accepted || dlg.Rows().empty()) return;
    std::vector<op_target> targets;
    for (const plan_row& r : dlg.Rows()) {
        op_target t{r.mac, ipv4()};
        for (const op_target& s : site)
            if (s.mac == r.mac) t.ip = s.ip;
        targets.push_back(t);
    }
    StartCampaign(std::move(targets), make_setip_job(dlg.Rows()), op_settings{}, QStringLiteral("Apply IP plan"), 0,
                  true);
}
