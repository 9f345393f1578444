// The main window's size: it can be resized, the list takes the room and
// the buttons, status line and bar keep their places at the edges. Its size
// and the list's column widths are remembered under
// HKEY_CURRENT_USER\Software\Pelodrix, with the sorted column and its
// direction, and taken again at the next start when
// they still fit the screen.
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "PelodrixDlg.h"
#include "net/columns.h"
#include "resource.h"
#include "win_text.h"

namespace {

constexpr const wchar_t* MEMORY_KEY = L"Software\\Pelodrix";
constexpr const wchar_t* VALUE_WIDTH = L"WindowWidth";
constexpr const wchar_t* VALUE_HEIGHT = L"WindowHeight";
constexpr const wchar_t* VALUE_DPI = L"WindowDpi";
constexpr const wchar_t* VALUE_COLUMNS = L"ColumnWidths";
constexpr const wchar_t* VALUE_SORT_COLUMN = L"SortColumn";
constexpr const wchar_t* VALUE_SORT_ORDER = L"SortOrder";

int ScreenDpi(HWND hwnd) {
    HDC dc = ::GetDC(hwnd);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
    ::ReleaseDC(hwnd, dc);
    return dpi;
}

bool ReadDword(HKEY key, const wchar_t* name, DWORD& value) {
    DWORD size = sizeof value;
    return ::RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) {
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// "120,80,..." as widths, nothing when it is not one positive width a column.
std::vector<int> ParseWidths(const std::wstring& text) {
    std::vector<int> widths;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(L',', at), text.size());
        const std::wstring part = text.substr(at, comma - at);
        if (part.empty() || part.size() > 5 || part.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
        widths.push_back(std::stoi(part));
        at = comma + 1;
    }
    if (widths.size() != device_columns.size()) return {};
    for (const int w : widths)
        if (w <= 0) return {};
    return widths;
}

}  // namespace

void CPelodrixDlg::MakeResizable() {
    // The template's frame is fixed: a sizing border and a maximize box are
    // added here, the client area kept at the template's size.
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_templateClient = {client.right, client.bottom};
    const LONG_PTR style = ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, style);
    RECT outer = client;
    ::AdjustWindowRectEx(&outer, static_cast<DWORD>(style), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)));
    m_leastWindow = {outer.right - outer.left, outer.bottom - outer.top};
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, m_leastWindow.cx, m_leastWindow.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Each control's anchors: the list grows both ways and the filter box
    // across; the right-hand column moves right, Quit to the bottom right,
    // the status line and the bar down, widening with the window.
    m_anchors.clear();
    RECT list{};
    ::GetWindowRect(m_listDevices, &list);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        const int id = ::GetDlgCtrlID(child);
        const bool right = r.left >= list.right;
        const bool bottom = id == IDC_STATUS || id == IDC_PROGRESS || id == IDC_QUIT;
        const bool grows = id == IDC_LIST_DEVICES;
        const bool across = grows || id == IDC_FILTER_DEVICES || id == IDC_STATUS || id == IDC_PROGRESS;
        m_anchors.push_back({child, r, right, bottom, across, grows});
    }
}

void CPelodrixDlg::OnSize() {
    if (m_anchors.empty()) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (client.right == 0 && client.bottom == 0) return;  // minimized
    const int dx = client.right - m_templateClient.cx, dy = client.bottom - m_templateClient.cy;
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(m_anchors.size()));
    for (const anchored& a : m_anchors) {
        const int x = a.at.left + (a.move_x ? dx : 0), y = a.at.top + (a.move_y ? dy : 0);
        const int w = a.at.right - a.at.left + (a.grow_x ? dx : 0), h = a.at.bottom - a.at.top + (a.grow_y ? dy : 0);
        if (moves != nullptr) moves = ::DeferWindowPos(moves, a.hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves != nullptr) ::EndDeferWindowPos(moves);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CPelodrixDlg::OnMinMaxInfo(MINMAXINFO& info) const {
    if (m_leastWindow.cx == 0) return;
    info.ptMinTrackSize = {m_leastWindow.cx, m_leastWindow.cy};
}

void CPelodrixDlg::LoadWindowMemory() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, MEMORY_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD w = 0, h = 0, dpi = 0;
    // A size kept at another scale, or larger than the screen's work area, is not taken.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (ReadDword(key, VALUE_WIDTH, w) && ReadDword(key, VALUE_HEIGHT, h) && ReadDword(key, VALUE_DPI, dpi) &&
        static_cast<int>(dpi) == ScreenDpi(m_hWnd) && static_cast<LONG>(w) >= m_leastWindow.cx &&
        static_cast<LONG>(h) >= m_leastWindow.cy && static_cast<LONG>(w) <= work.right - work.left &&
        static_cast<LONG>(h) <= work.bottom - work.top) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, static_cast<int>(w), static_cast<int>(h),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    wchar_t text[128] = {};
    DWORD size = sizeof text;
    if (::RegGetValueW(key, nullptr, VALUE_COLUMNS, RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS) {
        const std::vector<int> widths = ParseWidths(text);
        for (std::size_t i = 0; i < widths.size(); ++i)
            ListView_SetColumnWidth(m_listDevices, static_cast<int>(i), widths[i]);
    }
    // The order of the last run, shown by its arrow before the first scan.
    DWORD column = 0, order = 0;
    if (ReadDword(key, VALUE_SORT_COLUMN, column) && ReadDword(key, VALUE_SORT_ORDER, order)) {
        m_sort = sort_from_store({static_cast<int>(column), static_cast<int>(order)},
                                 static_cast<int>(device_columns.size()));
        ShowSortArrow();
    }
    ::RegCloseKey(key);
}

void CPelodrixDlg::SaveWindowMemory() const {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, MEMORY_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // The size it has when neither minimized nor maximized.
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    if (::GetWindowPlacement(m_hWnd, &place)) {
        WriteDword(key, VALUE_WIDTH, static_cast<DWORD>(place.rcNormalPosition.right - place.rcNormalPosition.left));
        WriteDword(key, VALUE_HEIGHT, static_cast<DWORD>(place.rcNormalPosition.bottom - place.rcNormalPosition.top));
        WriteDword(key, VALUE_DPI, static_cast<DWORD>(ScreenDpi(m_hWnd)));
    }
    std::wstring widths;
    for (int i = 0; i < static_cast<int>(device_columns.size()); ++i)
        widths += (i == 0 ? L"" : L",") + std::to_wstring(ListView_GetColumnWidth(m_listDevices, i));
    ::RegSetValueExW(key, VALUE_COLUMNS, 0, REG_SZ, reinterpret_cast<const BYTE*>(widths.c_str()),
                     static_cast<DWORD>((widths.size() + 1) * sizeof(wchar_t)));
    // No column is kept as 0xFFFFFFFF.
    const stored_sort sort = sort_to_store(m_sort);
    WriteDword(key, VALUE_SORT_COLUMN, static_cast<DWORD>(sort.column));
    WriteDword(key, VALUE_SORT_ORDER, static_cast<DWORD>(sort.order));
    ::RegCloseKey(key);
}
