// window_probe.exe: what a running window of another program is made of, as
// the window tests under Wine read it. For the top-level window with the
// caption given it prints, one line each:
//   origin X Y            the client area's top left on the screen, pixels
//   client W H            the client area's size, pixels
//   base X Y              dialog base units of template ID of EXE
//   control ID CLASS X Y W H FLAGS TEXT
//                         each direct child in z-order (which is the tab
//                         order), client pixels; FLAGS: t tab stop, d
//                         disabled, c checked, f has the focus, - none
//   column I W SORT TEXT  after a list view: each heading, its width in
//                         pixels and its sort arrow (up, down or -)
//   row I FLAGS CELLS     after a list view: each row, FLAGS s selected or
//                         -, its cells separated by tabs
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

// A list view's headings and rows. Its items are asked for through memory
// in its own process, where the list writes its answers.
class remote_block {
public:
    explicit remote_block(HWND owner) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(owner, &pid);
        process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_ != nullptr) base_ = static_cast<char*>(::VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    }
    ~remote_block() {
        if (base_ != nullptr) ::VirtualFreeEx(process_, base_, 0, MEM_RELEASE);
        if (process_ != nullptr) ::CloseHandle(process_);
    }
    bool ok() const { return base_ != nullptr; }
    // A structure at the start, the text buffer after it.
    template <class T> T* put(T value) {
        ::WriteProcessMemory(process_, base_, &value, sizeof value, nullptr);
        return reinterpret_cast<T*>(base_);
    }
    template <class T> T get() const {
        T value{};
        ::ReadProcessMemory(process_, base_, &value, sizeof value, nullptr);
        return value;
    }
    wchar_t* text() const { return reinterpret_cast<wchar_t*>(base_ + 1024); }
    std::string read_text() const {
        wchar_t buffer[text_chars] = {};
        ::ReadProcessMemory(process_, text(), buffer, sizeof buffer - sizeof(wchar_t), nullptr);
        return Utf8(buffer);
    }
    static constexpr int text_chars = 512;

private:
    static constexpr SIZE_T size = 1024 + text_chars * sizeof(wchar_t);
    HANDLE process_ = nullptr;
    char* base_ = nullptr;
};

void PrintList(HWND list) {
    remote_block remote(list);
    if (!remote.ok()) return;
    HWND header = reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < columns; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT | HDI_WIDTH | HDI_TEXT;
        item.pszText = remote.text();
        item.cchTextMax = remote_block::text_chars;
        ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.put(item)));
        item = remote.get<HDITEMW>();
        const char* sort = (item.fmt & HDF_SORTUP) != 0 ? "up" : (item.fmt & HDF_SORTDOWN) != 0 ? "down" : "-";
        std::printf("column %d %d %s %s\n", i, item.cxy, sort, remote.read_text().c_str());
    }
    const int rows = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows; ++r) {
        const bool selected = ::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(r), LVIS_SELECTED) != 0;
        std::string cells;
        for (int c = 0; c < columns; ++c) {
            LVITEMW item{};
            item.iSubItem = c;
            item.pszText = remote.text();
            item.cchTextMax = remote_block::text_chars;
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(remote.put(item)));
            cells += (c == 0 ? "" : "\t") + remote.read_text();
        }
        std::printf("row %d %s %s\n", r, selected ? "s" : "-", cells.c_str());
    }
}

// The control that has the keyboard focus in the window's thread.
HWND g_focus = nullptr;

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
    if (g_focus != nullptr && (child == g_focus || ::IsChild(child, g_focus))) flags += 'f';
    if (flags.empty()) flags = "-";
    // Asked of the control itself, which keeps an entry's text (the
    // caption the system keeps may be another).
    wchar_t text[512] = {};
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(child, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &length);
    std::printf("control %d %s %ld %ld %ld %ld %s %s\n", ::GetDlgCtrlID(child) & 0xFFFF, Utf8(cls).c_str(), r.left,
                r.top, r.right - r.left, r.bottom - r.top, flags.c_str(), Utf8(text).c_str());
    if (std::wcscmp(cls, WC_LISTVIEWW) == 0) PrintList(child);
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
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &gui)) g_focus = gui.hwndFocus;
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    RECT client{};
    ::GetClientRect(window, &client);
    std::printf("origin %ld %ld\nclient %ld %ld\nbase %ld %ld\n", origin.x, origin.y, client.right, client.bottom,
                units.right, units.bottom);
    ::EnumChildWindows(window, &PrintChild, reinterpret_cast<LPARAM>(window));
    return 0;
}
