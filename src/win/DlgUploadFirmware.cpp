// The Upload firmware using TFTP dialog, and the About box.
#include <windows.h>

#include <commdlg.h>

#include <vector>

#include "Dialogs.h"
#include "DlgUploadAdvanced.h"
#include "net/device_text.h"
#include "net/tftp_upload.h"
#include "platform/file.h"
#include "resource.h"
#include "win_text.h"

CDlgUploadFirmware::CDlgUploadFirmware(HWND parent) : dialog_base(IDD_DLG_UPLOAD_FIRMWARE, parent) {}

// Values travel from m_target into the members and from there, by ShowValues, into the controls;
// OnUploadClicked takes them back the same way.
BOOL CDlgUploadFirmware::OnInitDialog() {
    m_dwRemoteIP = m_target.ip;
    m_nPort = m_target.port;
    m_bSendReboot = m_target.reboot;
    m_strFileName = m_target.file_name;
    // Port 0 means that none was given.
    if (m_nPort == 0) m_nPort = TFTP_DEFAULT_PORT;
    // Ticked every time the dialog opens.
    m_bSendReboot = 1;
    ShowValues();
    // Left of Upload, last in the tab order: the template's own order stays.
    m_target.settings = CDlgUploadAdvanced::Load();
    CDlgUploadAdvanced::AddButton(m_hWnd, RECT{7, 114, 53, 128});
    return TRUE;
}

bool CDlgUploadFirmware::OnCommand(int id, int code) {
    if (id == IDC_BROWSE && code == BN_CLICKED) {
        OnBrowseClicked();
        return true;
    }
    if (id == IDC_UPLOAD && code == BN_CLICKED) {
        OnUploadClicked();
        return true;
    }
    if (id == IDC_ADVANCED && code == BN_CLICKED) {
        // Writes straight into m_target, unlike the other fields, which reach it only on Upload;
        // an Advanced choice is therefore kept even if this dialog is then cancelled.
        CDlgUploadAdvanced::OnButton(m_hWnd, m_target.settings);
        return true;
    }
    return dialog_base::OnCommand(id, code);
}

// The port comes first as the one field that can fail: on false the reboot flag, the address and
// the file name have not been touched.
bool CDlgUploadFirmware::ReadControls() {
    if (!ReadUInt(IDC_UPLOAD_PORT, m_nPort)) return false;
    m_bSendReboot = Checked(IDC_SEND_REBOOT);
    m_dwRemoteIP = IPAddress(IDC_UPLOAD_REMOTE_IP);
    m_strFileName = ItemText(IDC_FILE_NAME);
    return true;
}

void CDlgUploadFirmware::ShowValues() {
    SetUInt(IDC_UPLOAD_PORT, m_nPort);
    SetChecked(IDC_SEND_REBOOT, m_bSendReboot);
    SetIPAddress(IDC_UPLOAD_REMOTE_IP, m_dwRemoteIP);
    SetItemText(IDC_FILE_NAME, m_strFileName);
}

void CDlgUploadFirmware::OnBrowseClicked() {
    // What was typed so far survives the copy back below; with a port that
    // cannot be read there is nothing safe to copy back.
    if (!ReadControls()) return;
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring pattern = L"*.bin";
    // copy adds no terminator; the zeros that fill the buffer provide it. A pattern in place of a
    // name makes the file dialog list only matching files, so no filter is set.
    pattern.copy(file.data(), pattern.size());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    // On Cancel the name read from the entry above stays.
    if (::GetOpenFileNameW(&ofn)) m_strFileName = Utf8(file.data());
    ShowValues();
}

void CDlgUploadFirmware::OnUploadClicked() {
    if (!ReadControls()) return;
    // Blanks around a pasted name would make the file check below fail. The trimmed name is also
    // the one handed on.
    m_strFileName = std::string(trim_blanks(m_strFileName));
    unsigned kind = 0;
    std::uint64_t size = 0;
    if (m_strFileName.empty() || file_kind(m_strFileName, kind, size) != 0) {
        ShowError("Please enter correct file name.", MB_ICONINFORMATION);
        return;
    }
    // m_target is filled only once the port and the file have passed, so a refused attempt leaves
    // these four fields unchanged.
    m_target.ip = m_dwRemoteIP;
    m_target.port = static_cast<std::uint16_t>(m_nPort & 0xFFFF);
    m_target.reboot = m_bSendReboot;
    m_target.file_name = m_strFileName;
    EndDialog(IDOK);
}

// ---- About Pelodrix ----

CAboutDlg::CAboutDlg(HWND parent) : dialog_base(IDD_ABOUTBOX, parent) {}

BOOL CAboutDlg::OnInitDialog() {
    // The literals join at compile time, so PELODRIX_VERSION must itself be a string literal.
    m_strVersion = "Quorvatin locator - Pelodrix, Version " PELODRIX_VERSION;
    SetItemText(IDC_VERSION, m_strVersion);
    return TRUE;
}
