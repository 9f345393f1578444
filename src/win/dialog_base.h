// A dialog made from a template of the program's resources and run modally
// (DialogBoxParamW). Its window procedure hands each message to the object
// that asked for the dialog; a subclass answers the messages it handles.
// The helpers read and write controls as the dialogs' values are kept:
// texts in UTF-8, addresses in host order, flags as 0 or 1.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

class dialog_base {
public:
    dialog_base(int idd, HWND parent) : m_idd(idd), m_hParent(parent) {}
    // A dialog made at run time from a template in memory, which outlives it.
    dialog_base(const DLGTEMPLATE* made, HWND parent) : m_idd(0), m_made(made), m_hParent(parent) {}
    virtual ~dialog_base() = default;
    dialog_base(const dialog_base&) = delete;
    dialog_base& operator=(const dialog_base&) = delete;

    // Makes the dialog and runs it until it ends: its result, or -1 when it
    // could not be made.
    INT_PTR DoModal();
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    // TRUE: the dialog manager gives the focus to the first tab stop.
    virtual BOOL OnInitDialog() { return TRUE; }
    // WM_COMMAND of control or command `id`; true when handled. OK and
    // Cancel end the dialog with their own identifier.
    virtual bool OnCommand(int id, int code);
    // Any other message; true when handled, with its result in `result`.
    virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result);

    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    std::string ItemText(int id) const;
    void SetItemText(int id, std::string_view utf8);
    int Checked(int id) const;
    void SetChecked(int id, int on);
    // An IP address control's address, host order; 0.0.0.0 when blank.
    std::uint32_t IPAddress(int id) const;
    void SetIPAddress(int id, std::uint32_t host);
    void EnableItem(int id, bool enable) { ::EnableWindow(Item(id), enable ? TRUE : FALSE); }
    // The entry as an unsigned decimal number, read as data exchange reads
    // one: blanks, then digits up to the first other character. When there
    // is no number the user is told "Enter a positive integer.", the focus
    // goes to the entry with its text selected, and the result is false.
    bool ReadUInt(int id, std::uint32_t& value);
    void SetUInt(int id, std::uint32_t value);
    // A message box owned by this dialog, captioned "Error".
    void ShowError(std::string_view text, UINT icon = MB_ICONERROR);

    HWND m_hWnd = nullptr;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

    int m_idd;
    const DLGTEMPLATE* m_made = nullptr;
    HWND m_hParent;
};

// Makes every IP address control of `dialog` take a pasted address whole
// (address_paste.cpp); each dialog does so once it is made.
void AcceptAddressPastes(HWND dialog);

// The number at the start of `text` as ReadUInt reads it; false when none.
// Past 4294967295 it stays there.
bool ParseUInt(std::wstring_view text, std::uint32_t& value);
