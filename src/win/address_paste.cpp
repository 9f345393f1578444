// A paste into any field of an IP address control (SysIPAddress32): a whole
// dotted address fills all four fields, one number goes into the field as
// the control takes typed digits, anything else is refused with a beep. The
// rule is the one every window follows (app/device_view.h).
#include <windows.h>

#include <commctrl.h>

#include "app/device_view.h"
#include "dialog_base.h"
#include "win_text.h"

namespace {

std::wstring ClipboardText(HWND owner) {
    std::wstring text;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(owner)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT))
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = p;
            ::GlobalUnlock(data);
        }
    ::CloseClipboard();
    return text;
}

// True when the paste is done here; false: the field pastes as it does.
bool PasteIntoAddress(HWND field) {
    const address_paste paste = paste_into_address(Utf8(ClipboardText(field)));
    HWND control = ::GetParent(field);
    switch (paste.what) {
    case address_paste::whole_address:
        ::SendMessageW(control, IPM_SETADDRESS, 0, static_cast<LPARAM>(paste.address));
        ::SendMessageW(control, IPM_SETFOCUS, 3, 0);
        // The control's owner hears of the change as of one typed.
        ::SendMessageW(::GetParent(control), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(control), EN_CHANGE),
                       reinterpret_cast<LPARAM>(control));
        return true;
    case address_paste::one_number: return false;
    case address_paste::refused: break;
    }
    ::MessageBeep(MB_OK);
    return true;
}

LRESULT CALLBACK AddressFieldProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    // Ctrl+V as a character: pasted here, whatever the control does with
    // characters that are not digits.
    if (msg == WM_CHAR && wParam == 0x16) {
        ::SendMessageW(hwnd, WM_PASTE, 0, 0);
        return 0;
    }
    if (msg == WM_PASTE && PasteIntoAddress(hwnd)) return 0;
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, &AddressFieldProc, id);
    return ::DefSubclassProc(hwnd, msg, wParam, lParam);
}

BOOL CALLBACK SubclassAddressFields(HWND child, LPARAM) {
    wchar_t cls[32] = {};
    ::GetClassNameW(child, cls, 32);
    if (::lstrcmpiW(cls, WC_IPADDRESSW) != 0) return TRUE;
    for (HWND field = ::GetWindow(child, GW_CHILD); field != nullptr; field = ::GetWindow(field, GW_HWNDNEXT))
        ::SetWindowSubclass(field, &AddressFieldProc, 1, 0);
    return TRUE;
}

}  // namespace

void AcceptAddressPastes(HWND dialog) { ::EnumChildWindows(dialog, &SubclassAddressFields, 0); }
