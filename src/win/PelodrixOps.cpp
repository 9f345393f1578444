// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' events.
#include <cstring>

#include "Dialogs.h"
#include "PelodrixDlg.h"
#include "net/device_text.h"
#include "net/device.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"

namespace {

// A status text from its printf format with the target for %s.
std::string StatusWith(const char* format, const std::string& target) {
    std::string text = format;
    if (const std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, target);
    return text;
}

// Names the selected device in a Reboot or Set IP target. A device that
// answered without a MAC can be reached only at its address.
void TargetDevice(reboot_target& target, const device& device) {
    const mac_bytes mac = device.mac;
    std::memcpy(target.mac, mac.data(), mac.size());
    target.ip = device.ip.host();
    if (!device.has_mac()) target.across_router = 1;
}

// Sends the reboot request the dialog named and says how it went: the
// Reboot flow, until the locator words it.
std::string SendReboot(const reboot_target& t) {
    const bool by_ip = t.across_router != 0;
    const std::uint32_t device_ip = ipv4::from_host(t.ip).net();
    reboot_command cmd;
    const int nResult = by_ip ? cmd.send_by_ip(0, device_ip) : cmd.send_by_mac(t.mac);
    const std::string target = by_ip ? ipv4_text(device_ip) : mac_format(t.mac);
    return StatusWith(nResult == 0 ? STATUS_REBOOT_SENT : STATUS_REBOOT_ERROR, target);
}

// The upload's end as the window shows it: a full bar after a complete
// transfer, an empty one otherwise; until the locator words it.
flow_text UploadDoneText(upload_outcome outcome) {
    const bool ok = outcome == upload_outcome::ok;
    return {ok ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR, std::nullopt, ok ? 100 : 0};
}

}  // namespace

void CPelodrixDlg::OnReboot() {
    const device* pInfo = SelectedDevice();
    CDlgReboot dlg(m_hWnd);
    if (pInfo != nullptr) TargetDevice(dlg.m_target, *pInfo);
    if (dlg.DoModal() != IDOK) return;
    m_strStatus = SendReboot(dlg.m_target);
    UpdateData();
}

void CPelodrixDlg::OnSetIP() {
    const device* pInfo = SelectedDevice();
    CDlgSetIPAddresses dlg(m_hWnd);
    if (pInfo != nullptr) {
        TargetDevice(dlg.m_target, *pInfo);
        dlg.m_target.new_ip = dlg.m_target.ip;  // offered as the new address
    }
    dlg.m_target.subnet = 0xFFFFFF00;  // 255.255.255.0
    if (dlg.DoModal() != IDOK) return;

    SetBarPos(0);
    const setip_target& t = dlg.m_target;
    setip_command cmd{.by_ip = t.across_router != 0, .ip = t.ip, .new_ip = t.new_ip, .subnet = t.subnet,
                      .gateway = t.gateway, .use_dhcp = t.use_dhcp != 0};
    std::memcpy(cmd.mac, t.mac, sizeof cmd.mac);
    // Sent, the buttons are locked by the locator's busy state.
    const setip_send_result sent = m_locator->SendSetIP(cmd);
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
    const device* pInfo = SelectedDevice();
    CDlgUploadFirmware dlg(m_hWnd);
    dlg.m_target.ip = pInfo != nullptr ? pInfo->ip.host() : m_uploadAddr;
    const INT_PTR nResult = dlg.DoModal();

    std::string notice;
    if (dlg.m_target.reboot != 0) notice = m_locator->RebootBeforeUpload(dlg.m_target.ip);
    m_uploadAddr = dlg.m_target.ip;
    if (nResult != IDOK) return;

    const int nStart = m_locator->StartUpload(dlg.m_target.ip, dlg.m_target.port, dlg.m_target.file_name, {});
    SetBarPos(0);
    if (nStart != 0) ShowFlowText(locator::UploadStartFailedText(dlg.m_target.ip, notice));
    UpdateData();
}

void CPelodrixDlg::OnUploadStart() {
    m_strStatus = STATUS_UPLOADING;
    UpdateData();
}

void CPelodrixDlg::OnUploadProgress(int percent) {
    SetBarPos(percent);
    UpdateData();
}

void CPelodrixDlg::OnUploadDone(upload_outcome outcome) {
    ShowFlowText(UploadDoneText(outcome));
    UpdateData();
}
