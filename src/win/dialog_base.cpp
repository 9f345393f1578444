/*
 * Runs a modal dialog for an object. DoModal passes the object as the creation parameter,
 * DialogProc stores it in the window at WM_INITDIALOG, and later messages go through it to the
 * virtual OnCommand and OnMessage. The control helpers reach their controls through m_hWnd, so
 * they need a live window: a subclass copies its entries out before the dialog is gone.
 */
#include "dialog_base.h"

#include <commctrl.h>

#include <algorithm>

#include "win_text.h"

namespace {
constexpr const char* TEXT_ENTER_POSITIVE_INTEGER = "Enter a positive integer.";
}  // namespace

// On false `value` is left as it was. "  42x" gives 42; "-5" and blanks alone give false.
bool ParseUInt(std::wstring_view text, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i == text.size() || text[i] < L'0' || text[i] > L'9') return false;
    std::uint64_t v = 0;
    // Clamping at each digit keeps v * 10 + 9 far inside 64 bits, so a long entry cannot wrap:
    // "99999999999" ends as 4294967295.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(text[i] - L'0'), 0xFFFFFFFFu);
    value = static_cast<std::uint32_t>(v);
    return true;
}

INT_PTR dialog_base::DoModal() {
    if (m_made != nullptr)
        return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), m_made, m_hParent, &DialogProc,
                                         reinterpret_cast<LPARAM>(this));
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_idd), m_hParent, &DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK dialog_base::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<dialog_base*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        self = reinterpret_cast<dialog_base*>(lParam);
        ::SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        // Set before OnInitDialog, whose helpers need the handle.
        self->m_hWnd = hWnd;
        // Reaches the controls that exist by now, before OnInitDialog can make more.
        AcceptAddressPastes(hWnd);
        return self->OnInitDialog();
    }
    // Some messages, WM_SETFONT among them, arrive before WM_INITDIALOG, while no object is stored
    // yet.
    if (self == nullptr) return FALSE;
    if (msg == WM_COMMAND) return self->OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    INT_PTR result = 0;
    const bool handled = self->OnMessage(msg, wParam, lParam, result);
    // Cleared after OnMessage, so that a subclass handling this last message still has its window.
    if (msg == WM_NCDESTROY) self->m_hWnd = nullptr;
    if (!handled) return FALSE;
    // These few give their result as the procedure's own.
    if (msg == WM_QUERYDRAGICON || msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLORDLG) return result;
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

// Escape and the close box arrive as IDCANCEL too. An override passes on what it does not handle,
// or these stop closing the dialog.
bool dialog_base::OnCommand(int id, int) {
    if (id != IDOK && id != IDCANCEL) return false;
    EndDialog(id);
    return true;
}

bool dialog_base::OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

std::string dialog_base::ItemText(int id) const {
    HWND item = Item(id);
    // One more for the terminator, which the resize to the copied length then drops: "abc" takes 4
    // and keeps 3.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(item)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
    return Utf8(text);
}

void dialog_base::SetItemText(int id, std::string_view utf8) { ::SetWindowTextW(Item(id), Wide(utf8).c_str()); }

int dialog_base::Checked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED ? 1 : 0; }

void dialog_base::SetChecked(int id, int on) { ::CheckDlgButton(m_hWnd, id, on != 0 ? BST_CHECKED : BST_UNCHECKED); }

std::uint32_t dialog_base::IPAddress(int id) const {
    DWORD address = 0;
    ::SendMessageW(Item(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return address;
}

void dialog_base::SetIPAddress(int id, std::uint32_t host) { ::SendMessageW(Item(id), IPM_SETADDRESS, 0, host); }

bool dialog_base::ReadUInt(int id, std::uint32_t& value) {
    if (ParseUInt(Wide(ItemText(id)), value)) return true;
    ::MessageBoxW(m_hWnd, Wide(TEXT_ENTER_POSITIVE_INTEGER).c_str(), L"Error", MB_OK | MB_ICONEXCLAMATION);
    ::SetFocus(Item(id));
    ::SendMessageW(Item(id), EM_SETSEL, 0, -1);
    return false;
}

void dialog_base::SetUInt(int id, std::uint32_t value) { SetItemText(id, std::to_string(value)); }

void dialog_base::ShowError(std::string_view text, UINT icon) {
    ::MessageBoxW(m_hWnd, Wide(text).c_str(), L"Error", MB_OK | icon);
}
