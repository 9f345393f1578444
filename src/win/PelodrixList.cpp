// The main window's device table: the filter box above it, the order of a
// heading click with its arrow, the selection that stays on its devices
// through a filter and a rescan, and the row menu's copy entries.
#include <windows.h>

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "PelodrixDlg.h"
#include "app/site_marks.h"
#include "net/columns.h"
#include "resource.h"
#include "win_text.h"

namespace {

const std::vector<site_mark> no_marks;

// The filter's fold: Windows' own lower case, which knows Unicode.
std::string WindowsFold(std::string_view text) {
    std::wstring wide = Wide(text);
    if (!wide.empty()) ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Utf8(wide);
}

// The fold of each text met since the rows last changed: between two scans
// the cells stay as they are, so a key in the filter box folds the filter
// alone (each fold is two conversions and a call into the system).
std::unordered_map<std::string, std::string> g_folds;

std::string CachedFold(std::string_view text) {
    auto it = g_folds.find(std::string(text));
    if (it == g_folds.end()) it = g_folds.emplace(std::string(text), WindowsFold(text)).first;
    return it->second;
}

// Dialog units to pixels in this window.
RECT Units(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, x + w, y + h};
    ::MapDialogRect(dialog, &r);
    return r;
}

// A second click on a heading that comes soon after the first is a
// double-click to the header, which the list does not pass on: it is a
// click all the same, posted to the window as the list posts its own.
LRESULT CALLBACK HeadingClicksProc(HWND list, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR) {
    if (msg == WM_NOTIFY) {
        const auto& hdr = *reinterpret_cast<const NMHEADERW*>(lParam);
        if (hdr.hdr.hwndFrom == ListView_GetHeader(list) && hdr.hdr.code == HDN_ITEMDBLCLICKW && hdr.iButton == 0) {
            NMLISTVIEW click{};
            click.hdr = {list, static_cast<UINT_PTR>(::GetDlgCtrlID(list)), LVN_COLUMNCLICK};
            click.iItem = -1;
            click.iSubItem = hdr.iItem;
            ::SendMessageW(::GetParent(list), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
        }
    }
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(list, &HeadingClicksProc, id);
    return ::DefSubclassProc(list, msg, wParam, lParam);
}

// Down in the filter box goes on into the list, selecting the first row
// when none is selected.
LRESULT CALLBACK FilterDownProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR list_) {
    if (msg == WM_KEYDOWN && wParam == VK_DOWN && ::GetKeyState(VK_CONTROL) >= 0 && ::GetKeyState(VK_SHIFT) >= 0 &&
        ::GetKeyState(VK_MENU) >= 0) {
        HWND list = reinterpret_cast<HWND>(list_);
        ::SendMessageW(::GetParent(edit), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
        if (ListView_GetSelectedCount(list) == 0 && ListView_GetItemCount(list) > 0) {
            ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            ListView_EnsureVisible(list, 0, FALSE);
        }
        return 0;
    }
    if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(edit, &FilterDownProc, id);
    return ::DefSubclassProc(edit, msg, wParam, lParam);
}

}  // namespace

void CPelodrixDlg::SetUpList() {
    // Sortable headings and several rows at once: the template's list has neither.
    const LONG_PTR style = ::GetWindowLongPtrW(m_listDevices, GWL_STYLE);
    ::SetWindowLongPtrW(m_listDevices, GWL_STYLE, style & ~static_cast<LONG_PTR>(LVS_NOSORTHEADER | LVS_SINGLESEL));
    HWND header = ListView_GetHeader(m_listDevices);
    ::SetWindowLongPtrW(header, GWL_STYLE, ::GetWindowLongPtrW(header, GWL_STYLE) | HDS_BUTTONS);
    ::SetWindowSubclass(m_listDevices, &HeadingClicksProc, 1, 0);
    MakeFilterBox();
}

void CPelodrixDlg::MakeFilterBox() {
    // Above the list, which gives it its top: the list's left and width, an
    // entry's height and a gap.
    RECT list{};
    ::GetWindowRect(m_listDevices, &list);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&list), 2);
    const RECT box = Units(m_hWnd, 0, 0, 0, 13);
    const RECT below = Units(m_hWnd, 0, 0, 0, 13 + 4);
    m_editFilter = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                     list.left, list.top, list.right - list.left, box.bottom, m_hWnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_FILTER_DEVICES)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(m_editFilter, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), FALSE);
    ::SendMessageW(m_editFilter, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Wide(FILTER_PLACEHOLDER_TEXT).c_str()));
    ::SetWindowSubclass(m_editFilter, &FilterDownProc, 1, reinterpret_cast<DWORD_PTR>(m_listDevices));
    // In the tab order just before the list.
    ::SetWindowPos(m_editFilter, ::GetWindow(m_listDevices, GW_HWNDPREV), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const int top = list.top + below.bottom;
    ::MoveWindow(m_listDevices, list.left, top, list.right - list.left, list.bottom - top, TRUE);
}

void CPelodrixDlg::FillList() {
    g_folds.clear();
    m_bFilling = true;
    ::SendMessageW(m_listDevices, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(m_listDevices);
    int next = 0;
    for (const LPARAM param : WantedRows())
        if (InsertParam(next, param) >= 0) ++next;
    ::SendMessageW(m_listDevices, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_listDevices, nullptr, TRUE);
    m_bFilling = false;
    UpdateSelectionLabels();
}

// Only the rows the filter now hides go, and only those it shows again are
// made: the rows that stay keep their place and their selection. Both
// lists are in the sort's order, which a filter does not change.
void CPelodrixDlg::UpdateListRows() {
    const std::vector<LPARAM> wanted = WantedRows();
    const std::unordered_set<LPARAM> keep(wanted.begin(), wanted.end());
    m_bFilling = true;
    ::SendMessageW(m_listDevices, WM_SETREDRAW, FALSE, 0);
    // Rows go one by one at a cost each: when most go, all go at once.
    const int rows = ListView_GetItemCount(m_listDevices);
    int kept = 0;
    for (int r = 0; r < rows; ++r) kept += static_cast<int>(keep.count(RowParam(r)));
    if (kept < rows / 2) ListView_DeleteAllItems(m_listDevices);
    for (int r = rows - 1; kept >= rows / 2 && r >= 0; --r)
        if (keep.count(RowParam(r)) == 0) ListView_DeleteItem(m_listDevices, r);
    int row = 0;
    for (const LPARAM param : wanted) {
        if (row < ListView_GetItemCount(m_listDevices) && RowParam(row) == param) ++row;
        else if (InsertParam(row, param) >= 0) ++row;
    }
    ::SendMessageW(m_listDevices, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_listDevices, nullptr, TRUE);
    m_bFilling = false;
    UpdateSelectionLabels();
}

// The rows the filter keeps, in the sort's order, each as its lParam: the
// devices heard, then those not heard.
std::vector<LPARAM> CPelodrixDlg::WantedRows() const {
    const std::string filter = ItemText(IDC_FILTER_DEVICES);
    std::vector<LPARAM> out;
    for (const std::size_t i : listed_rows(m_rows, filter, m_sort, &CachedFold)) out.push_back(static_cast<LPARAM>(i));
    std::vector<device> gone;
    for (const site_gone& g : m_gone) gone.push_back(g.record);
    for (const std::size_t j : listed_rows(gone, filter, m_sort, &CachedFold)) out.push_back(GoneParam(j));
    return out;
}

// The row of `param` made at `at`, selected when its device is.
int CPelodrixDlg::InsertParam(int at, LPARAM param) {
    if (param < 0) {
        const auto j = static_cast<std::size_t>(-1 - param);
        return InsertRow(at, m_gone[j].record, param, {m_gone[j].mark}, m_gone[j].note);
    }
    const device& d = m_rows[static_cast<std::size_t>(param)];
    const auto marks = m_marks.find(d.key());
    const int row = InsertRow(at, d, param, marks != m_marks.end() ? marks->second : no_marks, {});
    if (row >= 0 && std::find(m_selected.begin(), m_selected.end(), d.key()) != m_selected.end())
        ListView_SetItemState(m_listDevices, row, LVIS_SELECTED, LVIS_SELECTED);
    return row;
}

LPARAM CPelodrixDlg::RowParam(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    return ListView_GetItem(m_listDevices, &item) ? item.lParam : LPARAM{0};
}

// A row at `at` with its cells, the marks before the first one's text.
int CPelodrixDlg::InsertRow(int at, const device& d, LPARAM param, const std::vector<site_mark>& marks,
                            const std::string& note) {
    std::wstring name = Wide(site_marked_text(marks, display_cell(device_columns[0], d), note));
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = name.data();
    item.lParam = param;
    const int row = ListView_InsertItem(m_listDevices, &item);
    for (std::size_t c = 1; row >= 0 && c < device_columns.size(); ++c) {
        std::wstring cell = Wide(display_cell(device_columns[c], d));
        ListView_SetItemText(m_listDevices, row, static_cast<int>(c), cell.data());
    }
    return row;
}

void CPelodrixDlg::OnColumnClick(int column) {
    m_sort = sort_after_click(m_sort, column);
    ShowSortArrow();
    FillList();
}

void CPelodrixDlg::ShowSortArrow() {
    HWND header = ListView_GetHeader(m_listDevices);
    for (int i = 0; i < static_cast<int>(device_columns.size()); ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!Header_GetItem(header, i, &item)) continue;
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == m_sort.column) item.fmt |= m_sort.ascending ? HDF_SORTUP : HDF_SORTDOWN;
        Header_SetItem(header, i, &item);
    }
}

const device* CPelodrixDlg::RowDevice(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (row < 0 || !ListView_GetItem(m_listDevices, &item)) return nullptr;
    const auto index = static_cast<std::size_t>(item.lParam);
    return index < m_rows.size() ? &m_rows[index] : nullptr;
}

std::vector<device_key> CPelodrixDlg::ListedKeys(bool selected_only) const {
    std::vector<device_key> keys;
    const int rows = ListView_GetItemCount(m_listDevices);
    for (int row = 0; row < rows; ++row) {
        const device* d = RowDevice(row);
        if (d != nullptr && (!selected_only || ListView_GetItemState(m_listDevices, row, LVIS_SELECTED) != 0))
            keys.push_back(d->key());
    }
    return keys;
}

// A choice of the user's replaces the devices that the filter hides; with
// nothing chosen they stay.
void CPelodrixDlg::OnSelectionChanged() {
    if (m_bFilling) return;
    UpdateSelectionLabels();
    const std::vector<device_key> chosen = ListedKeys(true);
    if (!chosen.empty()) {
        m_selected = chosen;
        return;
    }
    const std::vector<device_key> listed = ListedKeys(false);
    std::erase_if(m_selected, [&listed](const device_key& k) {
        return std::find(listed.begin(), listed.end(), k) != listed.end();
    });
}

void CPelodrixDlg::OnFilterChanged() { UpdateListRows(); }

void CPelodrixDlg::FocusFilter() {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(m_editFilter), TRUE);
    ::SendMessageW(m_editFilter, EM_SETSEL, 0, -1);
}

bool CPelodrixDlg::OnListNotify(const NMHDR& hdr, INT_PTR& result) {
    if (hdr.hwndFrom != m_listDevices) return false;
    if (hdr.code == LVN_COLUMNCLICK) {
        OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(hdr).iSubItem);
        return true;
    }
    if (hdr.code == LVN_ITEMCHANGED && (reinterpret_cast<const NMLISTVIEW&>(hdr).uChanged & LVIF_STATE) != 0) {
        OnSelectionChanged();
        return true;
    }
    if (hdr.code == LVN_ITEMCHANGING) {
        result = RefusesSelection(reinterpret_cast<const NMLISTVIEW&>(hdr)) ? TRUE : FALSE;
        return true;
    }
    if (hdr.code == NM_CUSTOMDRAW) {
        result = OnListDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&hdr)));
        return true;
    }
    return false;
}

void CPelodrixDlg::ShowRowMenu(LPARAM at) {
    POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (at == -1) {  // the keyboard's menu key: at the selected row
        RECT r{};
        const int row = ListView_GetNextItem(m_listDevices, -1, LVNI_SELECTED);
        if (row >= 0 && ListView_GetItemRect(m_listDevices, row, &r, LVIR_LABEL)) p = {r.left, r.bottom};
        ::ClientToScreen(m_listDevices, &p);
    } else {
        // A click outside the selection selects that row alone.
        LVHITTESTINFO hit{};
        hit.pt = p;
        ::ScreenToClient(m_listDevices, &hit.pt);
        const int row = ListView_SubItemHitTest(m_listDevices, &hit);
        if (row >= 0 && (ListView_GetItemState(m_listDevices, row, LVIS_SELECTED) & LVIS_SELECTED) == 0) {
            ListView_SetItemState(m_listDevices, -1, 0, LVIS_SELECTED);
            ListView_SetItemState(m_listDevices, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    window_state state;
    state.row = SelectedDevice() != nullptr;
    const UINT copy = enabled_in(state).copy ? MF_ENABLED : MF_GRAYED;
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING | copy, IDM_COPY_MAC, Wide(MENU_COPY_MAC_TEXT).c_str());
    ::AppendMenuW(menu, MF_STRING | copy, IDM_COPY_IP, Wide(MENU_COPY_IP_TEXT).c_str());
    const int chosen = static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, m_hWnd, nullptr));
    ::DestroyMenu(menu);
    if (chosen == IDM_COPY_MAC) CopyCell(column_of("mac"));
    if (chosen == IDM_COPY_IP) CopyCell(column_of("ip"));
}

// The cell of the first selected row on the clipboard, as UTF-16 text.
void CPelodrixDlg::CopyCell(const device_column& column) {
    if (const device* d = SelectedDevice()) CopyToClipboard(m_hWnd, Wide(display_cell(column, *d)));
}
