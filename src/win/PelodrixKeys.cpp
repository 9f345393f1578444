// The main window's keys: the focus starts on Scan; Enter presses the push
// button that has the focus and does nothing elsewhere; Escape never ends
// the window (in the filter box it empties the box); Ctrl+F goes to the
// filter box. The close box, Alt+F4 and Quit end it.
#include <windows.h>

#include "PelodrixDlg.h"
#include "resource.h"

namespace {

// The window whose Ctrl+F the dialog loop's hook looks for: one main window
// at a time.
HHOOK g_findHook = nullptr;
HWND g_findWindow = nullptr;
void (*g_findCall)(HWND) = nullptr;

LRESULT CALLBACK FindKeyHook(int code, WPARAM wParam, LPARAM lParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_DIALOGBOX && msg->message == WM_KEYDOWN && msg->wParam == 'F' &&
        ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0 && g_findWindow != nullptr &&
        (msg->hwnd == g_findWindow || ::IsChild(g_findWindow, msg->hwnd))) {
        g_findCall(g_findWindow);
        return TRUE;
    }
    return ::CallNextHookEx(g_findHook, code, wParam, lParam);
}

bool IsPushButton(HWND hwnd) {
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    const LONG_PTR type = ::GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
    return ::lstrcmpiW(cls, L"Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

}  // namespace

void CPelodrixDlg::SetUpKeys() {
    // The focus on Scan, through the dialog manager so that Scan is the
    // default button as well.
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_btnScan), TRUE);
    g_findWindow = m_hWnd;
    g_findCall = [](HWND hwnd) { ::SendMessageW(hwnd, WM_FIND_DEVICES, 0, 0); };
    g_findHook = ::SetWindowsHookExW(WH_MSGFILTER, &FindKeyHook, nullptr, ::GetCurrentThreadId());
}

void CPelodrixDlg::EndKeys() {
    if (g_findHook != nullptr) ::UnhookWindowsHookEx(g_findHook);
    g_findHook = nullptr;
    g_findWindow = nullptr;
}

void CPelodrixDlg::OnEnter() {
    HWND focus = ::GetFocus();
    if (focus != nullptr && ::GetParent(focus) == m_hWnd && IsPushButton(focus) && ::IsWindowEnabled(focus))
        ::SendMessageW(focus, BM_CLICK, 0, 0);
}

void CPelodrixDlg::OnEscape() {
    if (::GetFocus() == m_editFilter) ::SetWindowTextW(m_editFilter, L"");
}
