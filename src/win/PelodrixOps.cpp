// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' events.
#include <filesystem>
#include <system_error>

#include "Dialogs.h"
#include "PelodrixDlg.h"
#include "net/device_text.h"
#include "net/device.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/file.h"
#include "resource.h"

namespace {

// Why a firmware file cannot be opened for reading; empty when it can.
std::string CannotRead(const std::string& file) {
    unsigned kind = 0;
    int error = 0;
    const unique_file f(open_regular_file(file, kind, error));
    if (f) return {};
    return error != 0 ? std::generic_category().message(error) : "not a regular file";
}

}  // namespace

void CPelodrixDlg::OnReboot() {
    if (SelectedDevices().size() > 1) {
        RebootMany();
        return;
    }
    const device* pInfo = SelectedDevice();
    CDlgReboot dlg(m_hWnd);
    if (pInfo != nullptr) target_device(dlg.m_target, *pInfo);
    if (dlg.DoModal() != IDOK) return;
    ShowFlowText(reboot_flow(reboot_request_of(dlg.m_target)));
    UpdateData();
}

void CPelodrixDlg::OnSetIP() {
    const device* pInfo = SelectedDevice();
    CDlgSetIPAddresses dlg(m_hWnd);
    dlg.m_target = setip_target_for(pInfo);
    if (pInfo != nullptr) dlg.m_device = *pInfo;
    // Every device found, whatever the filter shows: a new address is
    // checked against all of them.
    const device_registry& registry = m_locator->Devices();
    dlg.m_listed.assign(registry.begin(), registry.end());
    if (dlg.DoModal() != IDOK) return;

    SetBarPos(0);
    // Sent, the buttons are locked by the locator's busy state.
    const setip_send_result sent = m_locator->SendSetIP(setip_command_of(dlg.m_target));
    if (!sent.sent) m_strStatus = sent.status;
    UpdateData();
}

void CPelodrixDlg::OnSetIPStart() {
    ShowFlowText(locator::SetIPStartText());
    UpdateData();
}

void CPelodrixDlg::OnSetIPProgress(int percent) {
    SetBarPos(percent);
    UpdateData();
}

// The locator has closed the request and, after a confirmation, started
// the rescan's timer.
void CPelodrixDlg::OnSetIPDone(setip_outcome outcome) {
    ShowFlowText(m_locator->SetIPDoneText(outcome));
    UpdateData();
}

void CPelodrixDlg::OnUploadFirmware() {
    if (SelectedDevices().size() > 1) {
        UploadMany();
        return;
    }
    const device* pInfo = SelectedDevice();
    CDlgUploadFirmware dlg(m_hWnd);
    dlg.m_target.ip = pInfo != nullptr ? pInfo->ip.host() : m_uploadAddr;
    const INT_PTR nResult = dlg.DoModal();

    std::string notice;
    if (dlg.m_target.reboot != 0) notice = m_locator->RebootBeforeUpload(dlg.m_target.ip);
    m_uploadAddr = dlg.m_target.ip;
    if (nResult != IDOK) return;
    // Offered again by an upload to several devices: a series of sites
    // usually takes the same image.
    m_uploadFile = dlg.m_target.file_name;

    ShowFlowText(m_uploadFlow.Confirmed(notice));
    const worker_result started = m_locator->StartUpload(dlg.m_target.ip, dlg.m_target.port, dlg.m_target.file_name,
                                                           dlg.m_target.settings);
    if (!started.ok) {
        ShowFlowText(locator::UploadStartFailedText(dlg.m_target.ip, notice));
    } else {
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8_path(dlg.m_target.file_name), ec);
        m_uploadFlow.Started(dlg.m_target.file_name, ec ? 0 : static_cast<std::uint64_t>(size));
    }
    ApplyEnabled();
    UpdateData();
}

// In Upload firmware's place, shown while a transfer of this window runs.
void CPelodrixDlg::MakeCancelUpload() {
    RECT r{};
    ::GetWindowRect(m_btnUpload, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    m_btnCancelUpload = ::CreateWindowExW(0, L"BUTTON", L"Cancel upload", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, r.left,
                                          r.top, r.right - r.left, r.bottom - r.top, m_hWnd,
                                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_CANCEL_UPLOAD)),
                                          ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(m_btnCancelUpload, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), FALSE);
    // In the tab order where Upload firmware is.
    ::SetWindowPos(m_btnCancelUpload, m_btnUpload, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CPelodrixDlg::OnCancelUpload() {
    if (!m_locator->CancelUpload()) return;
    m_uploadFlow.CancelAsked();
    ApplyEnabled();
    ShowFlowText(m_uploadFlow.Cancelling());
    UpdateData();
}

void CPelodrixDlg::OnUploadStart() {
    ShowFlowText(upload_flow::Uploading());
    UpdateData();
}

void CPelodrixDlg::OnUploadProgress(int percent) {
    ShowFlowText(m_uploadFlow.Progress(percent, m_uploadFlow.Running(), m_locator->UploadBytes(), m_uploadFlow.Seconds()));
    UpdateData();
}

void CPelodrixDlg::OnUploadDone(upload_outcome outcome) {
    const bool was_running = m_uploadFlow.Running();
    const double seconds = m_uploadFlow.Seconds();
    m_uploadFlow.Ended();
    ApplyEnabled();
    ShowFlowText(m_uploadFlow.Done(outcome, m_locator->UploadResult(), was_running, m_locator->UploadBytes(), seconds,
                                   CannotRead));
    UpdateData();
}
