/*
 * Builds the advanced upload settings dialog in code, moves a tftp_settings between memory and its
 * controls, and keeps it in the registry. An upload dialog calls Load for its starting options,
 * AddButton for the button, and OnButton for the click; OnButton runs this dialog on a copy and,
 * after OK, hands the choice back and calls Save. Inside, Show writes settings into the controls
 * and Read does the reverse. The kFields table ties each number's entry to its range for the
 * arrows and for Read alike.
 */
#include "DlgUploadAdvanced.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "app/upload_options.h"
#include "net/tftp_wire.h"
#include "resource.h"
#include "win_controls.h"

namespace {

// A dialog template in memory needs words for menu, class and title right after the DLGTEMPLATE;
// the three zeros mean no menu, the standard class and an empty title. The control count is 0 as
// well, since OnInitDialog makes the controls.
const made_frame kAdvancedTemplate = {
    {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 0, 230, 151}, 0, 0, 0};

// Load and Save share this path; changing it would leave choices already stored unread.
constexpr const wchar_t* UPLOAD_KEY = L"Software\\Pelodrix\\upload";

struct number_field {
    int id, min, max;
};
// The order matters: OnInitDialog places the rows and Read assigns the results by index, 0 block
// size, 1 window, 2 resends, 3 timeout.
constexpr number_field kFields[] = {{IDC_ADV_BLKSIZE, TFTP_BLKSIZE_MIN, TFTP_BLKSIZE_MAX},
                                    {IDC_ADV_WINDOWSIZE, TFTP_WINDOWSIZE_MIN, TFTP_WINDOWSIZE_MAX},
                                    {IDC_ADV_RETRIES, 0, TFTP_RETRIES_MAX},
                                    {IDC_ADV_TIMEOUT, TFTP_TIMEOUT_MIN, TFTP_TIMEOUT_MAX}};

// An entry for a number with its arrows, at row `y`.
void NumberField(HWND dialog, const number_field& f, int y) {
    const RECT at = DialogUnits(120, y, 50, 13);
    HWND edit = MakeChild(dialog, L"EDIT", f.id, WS_TABSTOP | ES_NUMBER, "", WS_EX_CLIENTEDGE, &at);
    // UDS_NOTHOUSANDS keeps the entry to plain digits, 1428 rather than 1,428. The range set below
    // binds the arrows alone, so a typed number can lie outside it until Read clamps it.
    HWND spin = MakeChild(dialog, UPDOWN_CLASSW, 0, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS);
    ::SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    ::SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(f.min), f.max);
}

}  // namespace

CDlgUploadAdvanced::CDlgUploadAdvanced(HWND parent, const tftp_settings& settings)
    : dialog_base(&kAdvancedTemplate.frame, parent), m_settings(settings) {}

BOOL CDlgUploadAdvanced::OnInitDialog() {
    ::SetWindowTextW(m_hWnd, L"Advanced upload settings");
    const RECT checks[] = {DialogUnits(7, 8, 110, 10), DialogUnits(7, 25, 110, 10), DialogUnits(7, 42, 200, 10)};
    // Controls are made in tab order, each box right before its number.
    MakeChild(m_hWnd, L"BUTTON", IDC_ADV_BLKSIZE_ON, WS_TABSTOP | BS_AUTOCHECKBOX, "Ask for a block size of", 0, &checks[0]);
    NumberField(m_hWnd, kFields[0], 6);
    MakeChild(m_hWnd, L"BUTTON", IDC_ADV_WINDOWSIZE_ON, WS_TABSTOP | BS_AUTOCHECKBOX, "Ask for a window of", 0, &checks[1]);
    NumberField(m_hWnd, kFields[1], 23);
    MakeChild(m_hWnd, L"BUTTON", IDC_ADV_TSIZE, WS_TABSTOP | BS_AUTOCHECKBOX, "Tell the server the file's size", 0, &checks[2]);
    const RECT labels[] = {DialogUnits(7, 60, 110, 8), DialogUnits(7, 77, 110, 8)};
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX, "Resend unanswered blocks up to", 0, &labels[0]);
    NumberField(m_hWnd, kFields[2], 58);
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX, "Wait for each answer at most", 0, &labels[1]);
    NumberField(m_hWnd, kFields[3], 75);
    const RECT units[] = {DialogUnits(174, 8, 50, 8), DialogUnits(174, 25, 50, 8), DialogUnits(174, 77, 50, 8)};
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX, "bytes", 0, &units[0]);
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX, "blocks", 0, &units[1]);
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX, "s", 0, &units[2]);
    const RECT note = DialogUnits(7, 94, 216, 32);
    MakeChild(m_hWnd, L"STATIC", IDC_STATIC, SS_NOPREFIX,
              "Without these the upload sends 512-byte blocks one at a time and resends nothing. "
              "With resends, the wait follows the measured round trip and doubles after each "
              "unanswered resend, up to the time set here.",
              0, &note);
    const RECT buttons[] = {DialogUnits(7, 130, 40, 14), DialogUnits(51, 130, 40, 14), DialogUnits(129, 130, 45, 14),
                            DialogUnits(178, 130, 45, 14)};
    MakeChild(m_hWnd, L"BUTTON", IDC_ADV_FAST, WS_TABSTOP | BS_PUSHBUTTON, "Fast", 0, &buttons[0]);
    MakeChild(m_hWnd, L"BUTTON", IDC_ADV_PLAIN, WS_TABSTOP | BS_PUSHBUTTON, "Plain", 0, &buttons[1]);
    MakeChild(m_hWnd, L"BUTTON", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, "OK", 0, &buttons[2]);
    MakeChild(m_hWnd, L"BUTTON", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, "Cancel", 0, &buttons[3]);
    // Needs the controls to exist. The entries are still empty here, so Show fills in the block
    // size and the window even when both options are off.
    Show(m_settings);
    ::SetFocus(Item(IDOK));
    // FALSE because the focus is already set, on OK; TRUE would let the dialog manager move it to
    // the first control.
    return FALSE;
}

// A box left unticked keeps the value it showed, ready for the next tick.
void CDlgUploadAdvanced::Show(const tftp_settings& s) {
    // Supplies the number beside an unticked box whose entry is still empty. Read goes through all
    // four entries, ticked or not, so none may start out blank.
    const tftp_settings fast = tftp_settings::fast();
    SetChecked(IDC_ADV_BLKSIZE_ON, s.blksize != 0);
    // A block size of 0 means the option is off and is not shown as a number. With 1428 in the
    // entry, settings with blksize 0 untick the box and leave the 1428 standing.
    if (s.blksize != 0 || ItemText(IDC_ADV_BLKSIZE).empty()) SetUInt(IDC_ADV_BLKSIZE, static_cast<std::uint32_t>(s.blksize != 0 ? s.blksize : fast.blksize));
    SetChecked(IDC_ADV_WINDOWSIZE_ON, s.windowsize != 0);
    if (s.windowsize != 0 || ItemText(IDC_ADV_WINDOWSIZE).empty())
        SetUInt(IDC_ADV_WINDOWSIZE, static_cast<std::uint32_t>(s.windowsize != 0 ? s.windowsize : fast.windowsize));
    SetChecked(IDC_ADV_TSIZE, s.tsize ? 1 : 0);
    SetUInt(IDC_ADV_RETRIES, static_cast<std::uint32_t>(s.retries));
    SetUInt(IDC_ADV_TIMEOUT, static_cast<std::uint32_t>(s.timeout));
    // Setting a check from code sends no BN_CLICKED, so the entries have to be greyed or freed
    // here.
    UpdateEnabled();
}

// Each number as its arrows allow it.
bool CDlgUploadAdvanced::Read(tftp_settings& s) {
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t v = 0;
        // Every number is read before `s` is touched, so a failure leaves the caller's settings
        // whole.
        if (!ReadUInt(kFields[i].id, v)) return false;
        // Clamped while still unsigned: 4000000000 goes to the maximum, whereas cast to int first
        // it would turn negative and land on the minimum.
        values[i] = static_cast<int>(std::clamp<std::uint32_t>(v, static_cast<std::uint32_t>(kFields[i].min),
                                                               static_cast<std::uint32_t>(kFields[i].max)));
    }
    // An unticked box is stored as 0, so the number beside it lasts only as long as the dialog;
    // the next opening shows the fast value instead.
    s.blksize = Checked(IDC_ADV_BLKSIZE_ON) != 0 ? values[0] : 0;
    s.windowsize = Checked(IDC_ADV_WINDOWSIZE_ON) != 0 ? values[1] : 0;
    s.tsize = Checked(IDC_ADV_TSIZE) != 0;
    s.retries = values[2];
    s.timeout = values[3];
    return true;
}

void CDlgUploadAdvanced::UpdateEnabled() {
    // Works from a click handler because an automatic check box has already changed its state when
    // BN_CLICKED arrives.
    EnableItem(IDC_ADV_BLKSIZE, Checked(IDC_ADV_BLKSIZE_ON) != 0);
    EnableItem(IDC_ADV_WINDOWSIZE, Checked(IDC_ADV_WINDOWSIZE_ON) != 0);
}

bool CDlgUploadAdvanced::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_ADV_BLKSIZE_ON:
    case IDC_ADV_WINDOWSIZE_ON: UpdateEnabled(); return true;
    case IDC_ADV_FAST: Show(tftp_settings::fast()); return true;
    case IDC_ADV_PLAIN: Show({}); return true;
    case IDOK:
        // When an entry cannot be read, the dialog stays open and m_settings keeps its old values.
        if (Read(m_settings)) EndDialog(IDOK);
        return true;
    default: return dialog_base::OnCommand(id, code);
    }
}

tftp_settings CDlgUploadAdvanced::Load() {
    HKEY key = nullptr;
    // Without the key, as before the first Save, the default settings apply.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, UPLOAD_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    // The callback reads through `key`, so the handle is closed only after upload_options_from has
    // returned.
    const tftp_settings s = upload_options_from([key](const char* name, int fallback) {
        const std::string full(name);
        DWORD value = 0, size = sizeof value;
        // For "upload/blksize" the slash is at 6, so the name starts at 7. A name without a slash
        // is taken whole, since npos + 1 wraps to 0.
        const std::wstring leaf = Wide(full.substr(full.find('/') + 1));
        // A value that is missing or is not a DWORD gives the fallback for that one option; the
        // others are still read.
        if (::RegGetValueW(key, nullptr, leaf.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
            return fallback;
        return static_cast<int>(value);
    });
    ::RegCloseKey(key);
    return s;
}

// "upload/blksize" is the value blksize of the key upload under the program's key.
void CDlgUploadAdvanced::Save(const tftp_settings& settings) {
    HKEY key = nullptr;
    // Opens the key or makes it. If that fails nothing is stored, but the choice still holds for
    // the upload at hand, since OnButton has already handed it over.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, UPLOAD_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (const upload_option_entry& e : upload_options_entries(settings)) {
        const std::string full(e.key);
        const std::wstring leaf = Wide(full.substr(full.find('/') + 1));
        const DWORD value = static_cast<DWORD>(e.value);
        ::RegSetValueExW(key, leaf.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    ::RegCloseKey(key);
}

// The click reaches `dialog` as IDC_ADVANCED, and its OnCommand must pass it on to OnButton.
void CDlgUploadAdvanced::AddButton(HWND dialog, RECT units) {
    MakeChild(dialog, L"BUTTON", IDC_ADVANCED, WS_TABSTOP | BS_PUSHBUTTON, "Advanced...", 0, &units);
}

void CDlgUploadAdvanced::OnButton(HWND dialog, tftp_settings& settings) {
    CDlgUploadAdvanced dlg(dialog, settings);
    // The dialog worked on its own copy, so Cancel leaves both `settings` and the registry as they
    // were.
    if (dlg.DoModal() != IDOK) return;
    settings = dlg.m_settings;
    Save(settings);
}
