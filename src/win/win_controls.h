// Controls made at run time in a dialog made at run time: the dialog's font,
// a caption, and the rectangle in dialog units.
#pragma once

#include <windows.h>

#include <string_view>

#include "win_text.h"

// A child control of `dialog` with the dialog's font (its owner's when it
// has none, as a frame made at run time has not) and `text`; placed
// later (MoveWindow) unless `units` is given.
inline HWND MakeChild(HWND dialog, const wchar_t* cls, int id, DWORD style, std::string_view text = {},
                      DWORD ex_style = 0, const RECT* units = nullptr) {
    RECT r{0, 0, 0, 0};
    if (units != nullptr) {
        r = *units;
        ::MapDialogRect(dialog, &r);
    }
    HWND h = ::CreateWindowExW(ex_style, cls, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, dialog,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    LRESULT font = ::SendMessageW(dialog, WM_GETFONT, 0, 0);
    if (font == 0 && ::GetParent(dialog) != nullptr) font = ::SendMessageW(::GetParent(dialog), WM_GETFONT, 0, 0);
    ::SendMessageW(h, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return h;
}

// A rectangle in dialog units from its left, top, width and height.
inline RECT DialogUnits(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// A frame with no controls, in dialog units: they are made when it opens.
struct made_frame {
    DLGTEMPLATE frame;
    WORD menu, window_class, title;
};
