// The main window's operation flows: Reboot, Set IP addresses and Upload
// firmware, with the handlers of the set-IP and upload workers' messages.
#include <QPushButton>

#include "net/device_list.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/messages.h"
#include "ui/PelodrixDlg.h"
#include "ui/controls.h"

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

void CPelodrixDlg::OnReboot() {}
void CPelodrixDlg::OnSetIP() {}
void CPelodrixDlg::OnUploadFirmware() {}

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
    if (lParam == SETIP_OK) {
        m_strStatus = QString::fromLatin1(STATUS_SETIP_OK);
        SetTimer(IDT_RESCAN, 2000);
    } else {
        m_strStatus = QString::fromLatin1(STATUS_SETIP_ERROR);
    }
    m_progress->SetPos(100);
    EnableButtons(true);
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
    m_progress->SetPos(100);
    m_strStatus = QString::fromLatin1(lParam != 0 ? STATUS_UPLOAD_ERROR : STATUS_UPLOAD_OK);
    EnableButtons(true);
    UpdateData(false);
    return 0;
}
