// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' messages.
#include <QFile>
#include <QPushButton>
#include <QThread>

#include <arpa/inet.h>

#include <cstring>

#include "net/device_list.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/messages.h"
#include "ui/DlgReboot.h"
#include "ui/DlgSetIPAddresses.h"
#include "ui/DlgUploadFirmware.h"
#include "ui/PelodrixDlg.h"
#include "ui/controls.h"
#include "ui/resource.h"

namespace {

// A status text from its printf format with the target for %s.
QString StatusWith(const char* format, const std::string& target) {
    QString text = QString::fromLatin1(format);
    return text.replace(QStringLiteral("%s"), QString::fromStdString(target));
}

}  // namespace

void CPelodrixDlg::ConnectOperations() {
    connect(m_btnReboot, &QPushButton::clicked, this, &CPelodrixDlg::OnReboot);
    connect(m_btnSetIP, &QPushButton::clicked, this, &CPelodrixDlg::OnSetIP);
    connect(m_btnUpload, &QPushButton::clicked, this, &CPelodrixDlg::OnUploadFirmware);
}

device_info* CPelodrixDlg::SelectedDevice() const {
    const int nItem = m_listDevices->GetFirstSelectedItem();
    if (nItem < 0) return nullptr;
    return reinterpret_cast<device_info*>(m_listDevices->GetItemData(nItem));
}

void CPelodrixDlg::OnReboot() {
    const device_info* pInfo = SelectedDevice();
    CDlgReboot dlg(this);
    if (pInfo != nullptr) {
        std::memcpy(dlg.m_target.mac, pInfo->mac, 6);
        dlg.m_target.ip = ntohl(pInfo->device_ip);
    }
    if (dlg.DoModal() != IDOK) return;

    reboot_command cmd;
    int nResult;
    std::string target;
    if (dlg.m_target.across_router != 0) {
        const std::uint32_t device_ip = htonl(dlg.m_target.ip);
        nResult = cmd.send_by_ip(0, device_ip);
        target = ipv4_text(device_ip);
    } else {
        nResult = cmd.send_by_mac(dlg.m_target.mac);
        target = mac_format(dlg.m_target.mac);
    }
    m_strStatus = StatusWith(nResult == 0 ? STATUS_REBOOT_SENT : STATUS_REBOOT_ERROR, target);
    UpdateData(false);
}

void CPelodrixDlg::OnSetIP() {
    const device_info* pInfo = SelectedDevice();
    CDlgSetIPAddresses dlg(this);
    if (pInfo != nullptr) {
        std::memcpy(dlg.m_target.mac, pInfo->mac, 6);
        dlg.m_target.ip = ntohl(pInfo->device_ip);
        dlg.m_target.new_ip = dlg.m_target.ip;  // offered as the new address
    }
    dlg.m_target.subnet = 0xFFFFFF00;  // 255.255.255.0
    if (dlg.DoModal() != IDOK) return;

    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    const setip_target& t = dlg.m_target;
    int nResult;
    std::string target;
    if (t.across_router != 0) {
        const std::uint32_t device_ip = htonl(t.ip);
        nResult = m_pSetIP->send_by_ip(GetSafeHwnd(), 0, device_ip, htonl(t.new_ip), htonl(t.subnet),
                                       htonl(t.gateway), t.use_dhcp);
        target = ipv4_text(device_ip);
    } else {
        nResult = m_pSetIP->send_by_mac(GetSafeHwnd(), t.mac, htonl(t.new_ip), htonl(t.subnet), htonl(t.gateway),
                                        t.use_dhcp);
        target = mac_format(t.mac);
    }
    if (nResult != 0) {
        m_strStatus = StatusWith(STATUS_SETIP_SEND_ERROR, target);
    } else {
        m_bSetIPWaiting = true;
        EnableButtons(false);
    }
    UpdateData(false);
}

void CPelodrixDlg::OnUploadFirmware() {
    const device_info* pInfo = SelectedDevice();
    CDlgUploadFirmware dlg(this);
    dlg.m_target.ip = pInfo != nullptr ? ntohl(pInfo->device_ip) : m_uploadAddr;
    const int nResult = dlg.DoModal();

    if (dlg.m_target.reboot != 0) {
        reboot_command cmd;
        cmd.send_by_ip(0, htonl(dlg.m_target.ip));
        // The device needs a moment after the reboot request before its TFTP
        // server answers; the window waits without handling anything.
        QThread::msleep(300);
    }
    m_uploadAddr = dlg.m_target.ip;

    if (nResult != IDOK) return;
    const QByteArray file = QFile::encodeName(dlg.m_target.file_name);
    const int nStart = m_pUpload->start(GetSafeHwnd(), htonl(dlg.m_target.ip), htons(dlg.m_target.port), file.constData(),
                                        dlg.m_target.settings);
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    if (nStart != 0) {
        m_strStatus = StatusWith(STATUS_UPLOAD_START_ERROR, ipv4_text(htonl(dlg.m_target.ip)));
    } else {
        m_bUploading = true;
        EnableButtons(false);
    }
    UpdateData(false);
}

long CPelodrixDlg::OnSetIPStart(std::uintptr_t, std::intptr_t) {
    m_strStatus = QString::fromLatin1(STATUS_SETIP_WAITING);
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnSetIPProgress(std::uintptr_t, std::intptr_t lParam) {
    m_progress->SetPos(static_cast<int>(lParam));
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnSetIPDone(std::uintptr_t, std::intptr_t lParam) {
    m_pSetIP->close();
    m_bSetIPWaiting = false;
    if (lParam == SETIP_OK) {
        m_strStatus = QString::fromLatin1(STATUS_SETIP_OK);
        SetTimer(IDT_RESCAN, 2000);
    } else {
        m_strStatus = QString::fromLatin1(STATUS_SETIP_ERROR);
    }
    m_progress->SetPos(100);
    EnableButtons(!OperationRunning());
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnUploadStart(std::uintptr_t, std::intptr_t) {
    m_strStatus = QString::fromLatin1(STATUS_UPLOADING);
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnUploadProgress(std::uintptr_t, std::intptr_t lParam) {
    m_progress->SetPos(static_cast<int>(lParam));
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnUploadDone(std::uintptr_t, std::intptr_t lParam) {
    m_bUploading = false;
    m_progress->SetPos(100);
    m_strStatus = QString::fromLatin1(lParam != 0 ? STATUS_UPLOAD_ERROR : STATUS_UPLOAD_OK);
    EnableButtons(!OperationRunning());
    UpdateData(false);
    return 0;
}
