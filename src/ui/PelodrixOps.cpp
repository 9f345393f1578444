// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' messages.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>

#include "net/device_text.h"
#include "net/device.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "net/ipv4.h"
#include "platform/socket.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/PelodrixDlg.h"
#include "ui_main_window.h"

namespace {

// A status text from its printf format with the target for %s.
QString StatusWith(const char* format, const std::string& target) {
    QString text = QString::fromLatin1(format);
    return text.replace(QStringLiteral("%s"), QString::fromStdString(target));
}

// Names the selected device in a Reboot or Set IP target. A device that
// answered without a MAC can be reached only at its address; a broadcast
// naming MAC 00:00:00:00:00:00 reaches nobody.
void TargetDevice(reboot_target& target, const device& d) {
    std::memcpy(target.mac, d.mac.data(), d.mac.size());
    target.ip = d.ip.host();
    if (!d.has_mac()) target.across_router = 1;
}

}  // namespace

void CPelodrixDlg::ConnectOperations() {
    connect(m_ui->btnReboot, &QPushButton::clicked, this, &CPelodrixDlg::OnReboot);
    connect(m_ui->btnSetIP, &QPushButton::clicked, this, &CPelodrixDlg::OnSetIP);
    connect(m_ui->btnUpload, &QPushButton::clicked, this, &CPelodrixDlg::OnUploadFirmware);
}

void CPelodrixDlg::OnReboot() {
    if (SelectedDevices().size() > 1) return RebootMany();
    const device* pInfo = SelectedDevice();
    CDlgReboot dlg(this);
    if (pInfo != nullptr) TargetDevice(dlg.m_target, *pInfo);
    if (dlg.exec() != QDialog::Accepted) return;
    SetStatusDetail({});

    const bool by_ip = dlg.m_target.across_router != 0;
    const std::uint32_t device_ip = ipv4::from_host(dlg.m_target.ip).net();
    reboot_command cmd;
    const worker_result sent = by_ip ? cmd.send_by_ip(0, device_ip) : cmd.send_by_mac(dlg.m_target.mac);
    const std::string target = by_ip ? ipv4_text(device_ip) : mac_format(dlg.m_target.mac);
    m_strStatus = StatusWith(sent.ok ? STATUS_REBOOT_SENT : STATUS_REBOOT_ERROR, target);
    if (!sent.ok) SetStatusDetail(QString::fromStdString(sent.reason));
    UpdateData(false);
}

void CPelodrixDlg::OnSetIP() {
    if (SelectedDevices().size() > 1) return ApplyPlan();
    const device* pInfo = SelectedDevice();
    CDlgSetIPAddresses dlg(this);
    if (pInfo != nullptr) {
        TargetDevice(dlg.m_target, *pInfo);
        dlg.m_target.new_ip = dlg.m_target.ip;  // offered as the new address
        dlg.m_device = *pInfo;
    }
    // Every device of the registry, whatever the table's filter shows: a new
    // address must be checked against all devices found.
    const device_registry& registry = m_controller->Devices();
    dlg.m_listed.assign(registry.begin(), registry.end());
    dlg.m_target.subnet = 0xFFFFFF00;  // 255.255.255.0
    if (dlg.exec() != QDialog::Accepted) return;
    SetStatusDetail({});

    m_ui->progress->setRange(0, 100);
    SetBarPos(0);
    const setip_target& t = dlg.m_target;
    setip_command cmd{.by_ip = t.across_router != 0, .ip = t.ip, .new_ip = t.new_ip, .subnet = t.subnet,
                      .gateway = t.gateway, .use_dhcp = t.use_dhcp != 0};
    std::memcpy(cmd.mac, t.mac, sizeof(cmd.mac));
    const setip_send_result sent = m_controller->SendSetIP(cmd);
    if (!sent.sent)
        m_strStatus = QString::fromStdString(sent.status);
    else
        EnableButtons(false);
    UpdateData(false);
}

void CPelodrixDlg::OnUploadFirmware() {
    if (SelectedDevices().size() > 1) return UploadMany();
    const device* pInfo = SelectedDevice();
    CDlgUploadFirmware dlg(this);
    dlg.m_target.ip = pInfo != nullptr ? pInfo->ip.host() : m_uploadAddr;
    const int nResult = dlg.exec();

    QString notice;
    if (dlg.m_target.reboot != 0) notice = QString::fromStdString(m_controller->RebootBeforeUpload(dlg.m_target.ip));
    m_uploadAddr = dlg.m_target.ip;

    if (nResult != QDialog::Accepted) return;
    m_rebootNotice = notice;
    SetStatusDetail(notice);
    const worker_result started =
        m_controller->StartUpload(dlg.m_target.ip, dlg.m_target.port, dlg.m_target.file_name, dlg.m_target.settings);
    m_ui->progress->setRange(0, 100);
    SetBarPos(0);
    if (!started.ok) {
        ShowFlowText(PelodrixController::UploadStartFailedText(dlg.m_target.ip, notice.toStdString()));
    } else {
        m_uploadFile = dlg.m_target.file_name;
        m_uploadTotal = QFileInfo(dlg.m_target.file_name).size();
        m_uploadClock.start();
        SetUploadRunning(true);
        EnableButtons(false);
    }
    UpdateData(false);
}

void CPelodrixDlg::OnSetIPStart() {
    ShowFlowText(PelodrixController::SetIPStartText());
    UpdateData(false);
}

void CPelodrixDlg::OnSetIPProgress(int percent) {
    SetBarPos(percent);
    UpdateData(false);
}

// The controller has closed the request and, after a confirmation, started
// the rescan's timer.
void CPelodrixDlg::OnSetIPDone(setip_outcome outcome) {
    ShowFlowText(m_controller->SetIPDoneText(outcome));
    EnableButtons(!OperationRunning());
    UpdateData(false);
}

void CPelodrixDlg::ShowFlowText(const flow_text& text) {
    m_strStatus = QString::fromStdString(text.status);
    if (text.detail) SetStatusDetail(QString::fromStdString(*text.detail));
    if (text.bar >= 0) SetBarPos(text.bar);
}

void CPelodrixDlg::OnUploadStart() {
    m_strStatus = QString::fromLatin1(STATUS_UPLOADING);
    UpdateData(false);
}

void CPelodrixDlg::OnUploadProgress(int percent) {
    SetBarPos(percent);
    UpdateData(false);
    if (!m_controller->m_bUploading) return;
    const auto sent = static_cast<qint64>(m_controller->UploadBytes());
    const double seconds = static_cast<double>(m_uploadClock.elapsed()) / 1000.0;
    const QLocale c = QLocale::c();
    QString detail = c.formattedDataSize(sent) + QStringLiteral(" of ") + c.formattedDataSize(m_uploadTotal);
    if (seconds > 0.2)
        detail += QStringLiteral(", ") + c.formattedDataSize(static_cast<qint64>(static_cast<double>(sent) / seconds)) +
                  QStringLiteral("/s");
    SetStatusDetail(WithNote(m_rebootNotice, detail));
}

void CPelodrixDlg::OnUploadDone(upload_outcome done, const tftp_xfer_result& result, bool was_running) {
    const bool ok = done == upload_outcome::ok;
    SetUploadRunning(false);
    SetBarPos(ok ? 100 : 0);  // empty after a failure or a cancel
    m_strStatus = QString::fromLatin1(ok ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR);
    QString detail;
    if (done == upload_outcome::file_error) {
        // Say which file and why, as the system tells it.
        QFile f(m_uploadFile);
        detail = m_uploadFile.isEmpty() || f.open(QIODevice::ReadOnly)
                     ? QString::fromStdString(upload_outcome_text(done))
                     : QStringLiteral("Cannot read %1: %2").arg(m_uploadFile, f.errorString());
    } else if (!ok) {
        // The worker knows more than the outcome where it can (such as "no
        // TFTP server at 10.0.0.2:69"), and how long each answer was allowed.
        detail = QString::fromStdString(upload_outcome_text(done, result.reason, result.timeout));
    } else if (was_running) {
        const double seconds = static_cast<double>(m_uploadClock.elapsed()) / 1000.0;
        detail = QStringLiteral("%1 sent in %2 s")
                     .arg(QLocale::c().formattedDataSize(static_cast<qint64>(m_controller->UploadBytes())))
                     .arg(seconds, 0, 'f', 1);
    }
    // A reboot that did not go out before the transfer is said with its outcome.
    if (!detail.isEmpty() || !m_rebootNotice.isEmpty()) SetStatusDetail(WithNote(m_rebootNotice, detail));
    EnableButtons(!OperationRunning());
    UpdateData(false);
}

void CPelodrixDlg::OnCancelUpload() {
    if (!m_controller->CancelUpload()) return;
    m_ui->btnCancelUpload->setEnabled(false);
    SetStatusDetail(WithNote(m_rebootNotice, QStringLiteral("Cancelling the upload ...")));
}

// The controller keeps whether a transfer runs; this is what the window shows of it.
void CPelodrixDlg::SetUploadRunning(bool running) {
    // Cancel takes the Upload firmware button's place while a transfer runs.
    m_ui->btnCancelUpload->setEnabled(running);
    m_ui->btnCancelUpload->setVisible(running);
    m_ui->btnUpload->setVisible(!running);
}
