// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' messages.
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "net/device_text.h"
#include "net/device.h"
#include "net/mac_text.h"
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

// The row menu triggers the same three handlers, so a check placed inside a handler covers both
// the buttons and the menu.
void CPelodrixDlg::ConnectOperations() {
    connect(m_ui->btnReboot, &QPushButton::clicked, this, &CPelodrixDlg::OnReboot);
    connect(m_ui->btnSetIP, &QPushButton::clicked, this, &CPelodrixDlg::OnSetIP);
    connect(m_ui->btnUpload, &QPushButton::clicked, this, &CPelodrixDlg::OnUploadFirmware);
}

void CPelodrixDlg::OnReboot() {
    // With several rows selected the many-device flow takes over; SelectedDevice() would give just
    // the first of them.
    if (SelectedDevices().size() > 1) return RebootMany();
    const device* pInfo = SelectedDevice();
    CDlgReboot dlg(this);
    // With no device selected the dialog opens on its own default target.
    if (pInfo != nullptr) target_device(dlg.m_target, *pInfo);
    if (dlg.exec() != QDialog::Accepted) return;
    ShowFlowText(reboot_flow(reboot_request_of(dlg.m_target)));
    UpdateData(false);
}

void CPelodrixDlg::OnSetIP() {
    if (SelectedDevices().size() > 1) return ApplyPlan();
    const device* pInfo = SelectedDevice();
    CDlgSetIPAddresses dlg(this);
    dlg.m_target = setip_target_for(pInfo);
    // The dialog gets its data before exec(), which runs an event loop: the table can change while
    // the dialog is open, so pInfo must not be used after it.
    if (pInfo != nullptr) dlg.m_device = *pInfo;
    // Every device of the registry, whatever the table's filter shows: a new
    // address must be checked against all devices found.
    const device_registry& registry = m_controller->Devices();
    dlg.m_listed.assign(registry.begin(), registry.end());
    if (dlg.exec() != QDialog::Accepted) return;
    SetStatusDetail({});

    m_ui->progress->setRange(0, 100);
    SetBarPos(0);
    const setip_send_result sent = m_controller->SendSetIP(setip_command_of(dlg.m_target));
    // A request that was not sent leaves the buttons as they are and shows the reason as status.
    // One that was sent turns them off until OnSetIPDone().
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
    // Without a selected device the dialog proposes the address it held when it was last closed.
    dlg.m_target.ip = pInfo != nullptr ? pInfo->ip.host() : m_uploadAddr;
    const int nResult = dlg.exec();

    std::string notice;
    // This stands before the check of the result: a reboot flagged in the dialog's target is
    // requested, and the address kept for next time, even when no upload follows.
    if (dlg.m_target.reboot != 0) notice = m_controller->RebootBeforeUpload(dlg.m_target.ip);
    m_uploadAddr = dlg.m_target.ip;

    if (nResult != QDialog::Accepted) return;
    m_ui->progress->setRange(0, 100);
    ShowFlowText(m_uploadFlow.Confirmed(notice));
    const worker_result started =
        m_controller->StartUpload(dlg.m_target.ip, dlg.m_target.port, dlg.m_target.file_name, dlg.m_target.settings);
    if (!started.ok) {
        // The failure text replaces the one shown by Confirmed(), so the reboot notice is passed
        // in again to stay visible.
        ShowFlowText(PelodrixController::UploadStartFailedText(dlg.m_target.ip, notice));
    } else {
        // The size is held at 0 or above before the cast, because a negative value would wrap to a
        // huge unsigned one: -1 would become 18446744073709551615.
        m_uploadFlow.Started(dlg.m_target.file_name.toStdString(),
                             static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(dlg.m_target.file_name).size())));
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
    // The state is asked for, not assumed: the buttons stay off if some operation is still running
    // at this point.
    EnableButtons(!OperationRunning());
    UpdateData(false);
}

// Applies just the parts of the text that are set. A missing detail leaves the old one, while a
// present but empty detail clears it; a negative bar leaves the bar where it is. So a text with
// keep_status, no detail, no diagnose and bar 40 moves the bar and nothing else.
void CPelodrixDlg::ShowFlowText(const flow_text& text) {
    if (!text.keep_status) m_strStatus = QString::fromStdString(text.status);
    if (text.detail) SetStatusDetail(QString::fromStdString(*text.detail));
    if (text.bar >= 0) SetBarPos(text.bar);
    if (text.diagnose) OfferDiagnose(*text.diagnose);
}

void CPelodrixDlg::OnUploadStart() {
    ShowFlowText(upload_flow::Uploading());
    UpdateData(false);
}

void CPelodrixDlg::OnUploadProgress(int percent) {
    ShowFlowText(m_uploadFlow.Progress(percent, m_controller->m_bUploading, m_controller->UploadBytes(),
                                       m_uploadFlow.Seconds()));
    UpdateData(false);
}

void CPelodrixDlg::OnUploadDone(upload_outcome done, const tftp_xfer_result& result, bool was_running) {
    // The flow learns of the end before its closing text is built and the buttons are enabled,
    // since EnabledNow() asks it whether an upload is running.
    m_uploadFlow.Ended();
    ShowFlowText(m_uploadFlow.Done(done, result, was_running, m_controller->UploadBytes(), m_uploadFlow.Seconds(),
                                   [](const std::string& name) {
                                       // Tells the flow whether the file can be opened for reading
                                       // now: an empty string means yes, anything else is the
                                       // system's reason. The file closes again when f goes out of
                                       // scope.
                                       QFile f(QString::fromStdString(name));
                                       return f.open(QIODevice::ReadOnly) ? std::string()
                                                                          : f.errorString().toStdString();
                                   }));
    EnableButtons(!OperationRunning());
    UpdateData(false);
}

void CPelodrixDlg::OnCancelUpload() {
    // When the controller has nothing to cancel, neither the flow nor the window changes.
    if (!m_controller->CancelUpload()) return;
    // The request is noted before ApplyEnabled(), because EnabledNow() takes cancel_asked from the
    // flow. The upload's end is still handled by OnUploadDone().
    m_uploadFlow.CancelAsked();
    ApplyEnabled();
    ShowFlowText(m_uploadFlow.Cancelling());
}
