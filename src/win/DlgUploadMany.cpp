/*
 * Asks for one firmware file and the way to send it to several devices. The caller constructs the
 * dialog, may preset the public members, runs it, and reads the same members back after OK.
 * OnInitDialog builds the controls from those members, and OnUpload checks the entries and writes
 * them back just before closing. The transfer options take a separate path: they are loaded on
 * construction and changed at once by the Advanced button.
 */
#include "DlgUploadMany.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>

#include "DlgUploadAdvanced.h"
#include "platform/file.h"
#include "resource.h"
#include "win_controls.h"

namespace {

// An empty frame with a control count of 0, followed by the words for no menu, the standard class
// and an empty title.
const made_frame kUploadManyTemplate = {
    {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 0, 250, 118}, 0, 0, 0};

// Puts the break between lines only: "a" and "b" give "a\r\nb", and an empty list gives an empty
// text.
std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += (out.empty() ? "" : "\r\n") + l;
    return out;
}

}  // namespace

// The stored options are loaded here, so m_settings is usable even if Advanced is never pressed.
CDlgUploadMany::CDlgUploadMany(HWND parent, std::size_t devices, std::vector<std::string> shared)
    : dialog_base(&kUploadManyTemplate.frame, parent), m_settings(CDlgUploadAdvanced::Load()), m_devices(devices),
      m_shared(std::move(shared)) {}

BOOL CDlgUploadMany::OnInitDialog() {
    ::SetWindowTextW(m_hWnd, Wide("Upload firmware to " + std::to_string(m_devices) + " devices").c_str());
    // One rectangle for each control, in the order in which they are made below.
    const RECT at[] = {DialogUnits(7, 9, 60, 8),   DialogUnits(70, 7, 120, 13), DialogUnits(195, 6, 48, 14),
                       DialogUnits(70, 24, 170, 10), DialogUnits(7, 41, 60, 8), DialogUnits(70, 39, 40, 13),
                       DialogUnits(7, 56, 236, 24), DialogUnits(7, 80, 236, 10), DialogUnits(139, 97, 50, 14),
                       DialogUnits(193, 97, 50, 14)};
    // The letter marked in a label moves the focus to the next control that takes it, so each
    // label must be made right before its entry.
    MakeChild(m_hWnd, L"STATIC", IDC_MANY_LABEL_FILE, 0, "Firmware &file:", 0, &at[0]);
    MakeChild(m_hWnd, L"EDIT", IDC_MANY_FILE, WS_TABSTOP | ES_AUTOHSCROLL, m_file, WS_EX_CLIENTEDGE, &at[1]);
    MakeChild(m_hWnd, L"BUTTON", IDC_MANY_BROWSE, WS_TABSTOP | BS_PUSHBUTTON, "&Browse...", 0, &at[2]);
    MakeChild(m_hWnd, L"BUTTON", IDC_MANY_REBOOT, WS_TABSTOP | BS_AUTOCHECKBOX, "&Reboot each device first", 0, &at[3]);
    MakeChild(m_hWnd, L"STATIC", IDC_MANY_LABEL_PARALLEL, 0, "Devices at &once:", 0, &at[4]);
    HWND parallel = MakeChild(m_hWnd, L"EDIT", IDC_MANY_PARALLEL, WS_TABSTOP | ES_NUMBER, "8", WS_EX_CLIENTEDGE, &at[5]);
    // The order below counts: the position is written into the buddy's text and is held to the
    // range, so buddy and range come first. It replaces the "8" with m_parallel.
    HWND spin = MakeChild(m_hWnd, UPDOWN_CLASSW, 0, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS);
    ::SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(parallel), 0);
    ::SendMessageW(spin, UDM_SETRANGE32, 1, 256);
    ::SendMessageW(spin, UDM_SETPOS32, 0, m_parallel);
    // SS_NOPREFIX shows an ampersand in these lines as it is instead of underlining the next
    // letter.
    MakeChild(m_hWnd, L"STATIC", IDC_MANY_SHARED, SS_NOPREFIX, Joined(m_shared), 0, &at[6]);
    MakeChild(m_hWnd, L"STATIC", IDC_MANY_PROBLEM, SS_NOPREFIX, "", 0, &at[7]);
    MakeChild(m_hWnd, L"BUTTON", IDC_MANY_UPLOAD, WS_TABSTOP | BS_DEFPUSHBUTTON, "&Upload", 0, &at[8]);
    MakeChild(m_hWnd, L"BUTTON", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, "Cancel", 0, &at[9]);
    CDlgUploadAdvanced::AddButton(m_hWnd, DialogUnits(7, 97, 50, 14));
    ::SendMessageW(m_hWnd, DM_SETDEFID, IDC_MANY_UPLOAD, 0);
    ::SetFocus(Item(IDC_MANY_FILE));
    // FALSE keeps the focus on the file entry, where it was just set.
    return FALSE;
}

bool CDlgUploadMany::OnCommand(int id, int code) {
    if (id == IDC_MANY_BROWSE && code == BN_CLICKED) {
        OnBrowse();
        return true;
    }
    if (id == IDC_ADVANCED && code == BN_CLICKED) {
        CDlgUploadAdvanced::OnButton(m_hWnd, m_settings);
        return true;
    }
    // Enter arrives as the default button's id, which DM_SETDEFID made IDC_MANY_UPLOAD; IDOK is
    // what the dialog manager sends when it finds no default button.
    if ((id == IDC_MANY_UPLOAD || id == IDOK) && code == BN_CLICKED) {
        OnUpload();
        return true;
    }
    return dialog_base::OnCommand(id, code);
}

void CDlgUploadMany::OnBrowse() {
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring start = Wide(ItemText(IDC_MANY_FILE));
    // At most 32767 characters are copied, so the last zero stays as the terminator. The file
    // dialog then opens on the name already entered.
    start.copy(file.data(), std::min(start.size(), file.size() - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = L"Firmware file";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    // Cancel leaves the entry as typed; m_file does not change until Upload.
    if (::GetOpenFileNameW(&ofn)) SetItemText(IDC_MANY_FILE, Utf8(file.data()));
}

// A file that cannot be read keeps the dialog open and says so.
void CDlgUploadMany::OnUpload() {
    const std::string file = ItemText(IDC_MANY_FILE);
    unsigned kind = 0;
    int error = 0;
    // Opened only to see that it can be: the handle belongs to a temporary that ends with this
    // statement. An empty name is not tried at all.
    const bool readable = !file.empty() && unique_file(open_regular_file(file, kind, error)) != nullptr;
    if (!readable) {
        SetItemText(IDC_MANY_PROBLEM, file.empty() ? "Choose the firmware file." : "Cannot read " + file + ".");
        ::SetFocus(Item(IDC_MANY_FILE));
        return;
    }
    std::uint32_t parallel = 8;
    // An unreadable count also keeps the dialog open, and no member has been written yet.
    if (!ReadUInt(IDC_MANY_PARALLEL, parallel)) return;
    m_file = file;
    m_rebootFirst = Checked(IDC_MANY_REBOOT) != 0;
    // Typed digits are not bound by the arrows' range: 0 becomes 1 and 999 becomes 256.
    m_parallel = static_cast<int>(std::clamp<std::uint32_t>(parallel, 1, 256));
    EndDialog(IDOK);
}
