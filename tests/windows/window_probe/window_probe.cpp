// window_probe.exe: what a running window of another program is made of, as
// the window tests under Wine read it. For the top-level window with the
// caption given it prints, one line each:
//   origin X Y            the client area's top left on the screen, pixels
//   client W H            the client area's size, pixels
//   base X Y              dialog base units of template ID of EXE
//   control ID CLASS X Y W H FLAGS TEXT
//                         each direct child in z-order (which is the tab
//                         order), client pixels; FLAGS: t tab stop, d
//                         disabled, c checked, - none
// It waits up to 20 s for the window. Usage:
//   window_probe.exe CAPTION EXE TEMPLATE_ID
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The copy handles nothing.
INT_PTR CALLBACK QuietProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Base units of the template as this system lays it out: a copy of it made
// here, never shown (the template's own WS_VISIBLE is taken off, so that the
// copy takes the focus from nobody), measured with MapDialogRect.
bool BaseUnits(const wchar_t* exe, int id, RECT& units) {
    HMODULE mod = ::LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (mod == nullptr) return false;
    HRSRC res = ::FindResourceW(mod, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));  // RT_DIALOG
    const void* data = res != nullptr ? ::LockResource(::LoadResource(mod, res)) : nullptr;
    if (data == nullptr) return false;
    // DLGTEMPLATEEX: version, signature 0xFFFF, help id, extended style, style.
    std::vector<DWORD> copy((::SizeofResource(mod, res) + 3) / 4, 0);
    std::memcpy(copy.data(), data, ::SizeofResource(mod, res));
    copy[3] &= ~static_cast<DWORD>(WS_VISIBLE);
    HWND dialog = ::CreateDialogIndirectParamW(mod, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), nullptr,
                                               &QuietProc, 0);
    if (dialog == nullptr) return false;
    units = {0, 0, 4, 8};
    ::MapDialogRect(dialog, &units);
    ::DestroyWindow(dialog);
    return true;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM parent_) {
    HWND parent = reinterpret_cast<HWND>(parent_);
    if (::GetParent(child) != parent) return TRUE;
    wchar_t cls[64] = {};
    ::GetClassNameW(child, cls, 64);
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
    std::string flags;
    if ((style & WS_TABSTOP) != 0) flags += 't';
    if (!::IsWindowEnabled(child)) flags += 'd';
    if (std::wcscmp(cls, L"Button") == 0 && ::SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED) flags += 'c';
    if (flags.empty()) flags = "-";
    // Asked of the control itself, which keeps an entry's text (the
    // caption the system keeps may be another).
    wchar_t text[512] = {};
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &length);
    std::printf("control %d %s %ld %ld %ld %ld %s %s\n", ::GetDlgCtrlID(child) & 0xFFFF, Utf8(cls).c_str(), r.left,
                r.top, r.right - r.left, r.bottom - r.top, flags.c_str(), Utf8(text).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_probe.exe CAPTION EXE TEMPLATE_ID\n");
        return 2;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_INTERNET_CLASSES};
    ::InitCommonControlsEx(&controls);
    HWND window = nullptr;
    for (int i = 0; i < 200 && window == nullptr; ++i) {
        window = ::FindWindowW(nullptr, argv[1]);
        if (window == nullptr) ::Sleep(100);
    }
    if (window == nullptr) {
        std::fprintf(stderr, "no window \"%s\"\n", Utf8(argv[1]).c_str());
        return 1;
    }
    RECT units{};
    if (!BaseUnits(argv[2], static_cast<int>(std::wcstol(argv[3], nullptr, 10)), units)) {
        std::fprintf(stderr, "cannot lay out template %s of %s\n", Utf8(argv[3]).c_str(), Utf8(argv[2]).c_str());
        return 1;
    }
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    RECT client{};
    ::GetClientRect(window, &client);
    std::printf("origin %ld %ld\nclient %ld %ld\nbase %ld %ld\n", origin.x, origin.y, client.right, client.bottom,
                units.right, units.bottom);
    ::EnumChildWindows(window, &PrintChild, reinterpret_cast<LPARAM>(window));
    return 0;
}
