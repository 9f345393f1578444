/*
 * Shows a running operation on many devices in a dialog built at run time: a list with a row per
 * target, a summary, a note about the last export and three buttons. It keeps no results of its
 * own; rows, summary and button states are worked out anew from the runner whenever Refresh or
 * UpdateSummary is called. The dialog refuses to close while the runner is running, and an export
 * writes whatever the runner's report holds at that moment.
 */
#include "DlgCampaign.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cctype>

#include "app/campaign_view.h"
#include "net/file_write.h"
#include "resource.h"
#include "win_controls.h"

namespace {

// The zeros after the frame are the words a dialog template must end with: no menu, the standard
// dialog class and an empty title. The title is set when the dialog opens.
const made_frame kCampaignTemplate = {
    {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 0, 480, 210}, 0, 0, 0};

// Where an export is offered: beside the last one, else in the user's home.
std::wstring ExportStart(const std::string& last) {
    if (!last.empty()) return Wide(last);
    wchar_t home[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", home, MAX_PATH);
    // The call gives 0 when the variable is unset and the size needed when the buffer is too
    // short, so both cases fall back to the bare file name.
    return n > 0 && n < MAX_PATH ? std::wstring(home) + L"\\report.json" : L"report.json";
}

}  // namespace

// The runner is held by reference and must outlive the dialog.
CDlgCampaign::CDlgCampaign(HWND parent, campaign_runner& runner, std::string title, std::uint64_t total_bytes,
                           std::vector<std::string> names)
    : dialog_base(&kCampaignTemplate.frame, parent), m_runner(runner), m_title(std::move(title)),
      m_totalBytes(total_bytes), m_names(std::move(names)) {}

BOOL CDlgCampaign::OnInitDialog() {
    ::SetWindowTextW(m_hWnd, Wide(m_title).c_str());
    m_list = MakeChild(m_hWnd, WC_LISTVIEWW, IDC_CAMPAIGN_LIST,
                       WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER);
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT);
    m_summary = MakeChild(m_hWnd, L"STATIC", IDC_CAMPAIGN_SUMMARY, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    m_exported = MakeChild(m_hWnd, L"STATIC", IDC_CAMPAIGN_EXPORTED, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
    m_cancel = MakeChild(m_hWnd, L"BUTTON", IDC_CAMPAIGN_CANCEL, WS_TABSTOP | BS_PUSHBUTTON, "Cancel");
    m_export = MakeChild(m_hWnd, L"BUTTON", IDC_CAMPAIGN_EXPORT, WS_TABSTOP | BS_PUSHBUTTON, "Export report...");
    m_close = MakeChild(m_hWnd, L"BUTTON", IDCLOSE, WS_TABSTOP | BS_PUSHBUTTON, "Close");
    // The columns come before the rows, because Refresh fills a cell in each of them.
    MakeColumns();
    for (std::size_t i = 0; i < m_runner.Count(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        // The row starts empty because setting an item's text works only on a row that exists;
        // Refresh then fills it.
        item.pszText = const_cast<wchar_t*>(L"");
        ListView_InsertItem(m_list, &item);
        Refresh(i);
    }
    OnSize();
    UpdateSummary();
    ::SetFocus(m_cancel);
    // FALSE keeps the focus set here; TRUE would let the dialog manager choose the control.
    return FALSE;
}

// Columns wide enough for what they will hold, not for the empty cells they
// start with; the reason takes what is left.
void CDlgCampaign::MakeColumns() {
    const int pad = ListView_GetStringWidth(m_list, L"nnnn");
    for (int c = 0; c < campaign_column_count; ++c) {
        std::wstring heading = Wide(campaign_headings[static_cast<std::size_t>(c)]);
        // The wider of the heading and the longest expected text decides. With a heading of 60
        // pixels, a text of 90 and a pad of 28, the column gets 118.
        const int wide = std::max(ListView_GetStringWidth(m_list, heading.c_str()),
                                  ListView_GetStringWidth(m_list, Wide(campaign_widest[static_cast<std::size_t>(c)]).c_str()));
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = c == campaign_col_reason ? 200 : wide + pad;
        col.pszText = heading.data();
        col.iSubItem = c;
        ListView_InsertColumn(m_list, c, &col);
    }
}

void CDlgCampaign::Refresh(std::size_t index) {
    // A report that comes before the list is made is dropped without loss, since OnInitDialog
    // fills the rows from the runner's state. A missing name only leaves its cell text without
    // one.
    if (m_list == nullptr || index >= m_runner.Count()) return;
    const campaign_row cells = campaign_cells(index < m_names.size() ? m_names[index] : std::string(),
                                              m_runner.State(index), m_runner.Result(index), m_runner.Running(),
                                              m_totalBytes);
    for (int c = 0; c < campaign_column_count; ++c) {
        std::wstring text = Wide(cells[static_cast<std::size_t>(c)]);
        ListView_SetItemText(m_list, static_cast<int>(index), c, text.data());
    }
}

void CDlgCampaign::UpdateSummary() {
    if (m_summary == nullptr) return;
    ::SetWindowTextW(m_summary, Wide(campaign_summary(m_runner)).c_str());
    ::EnableWindow(m_cancel, m_runner.Running() && !m_runner.CancelAsked());
    ::EnableWindow(m_close, !m_runner.Running());
    // Disabling Cancel while it has the focus leaves no control focused and the keyboard dead, so
    // Close takes over. A focus on the list or another button is left alone.
    if (!m_runner.Running() && ::GetFocus() == nullptr) ::SetFocus(m_close);
}

// The list takes the room; the summary and the export's note under it, the
// buttons at the bottom right.
void CDlgCampaign::OnSize() {
    // Not a real rectangle: a margin of 7, a button width of 60 and a height of 14, turned from
    // dialog units into pixels in one call.
    RECT u{7, 7, 60, 14};
    ::MapDialogRect(m_hWnd, &u);
    const int margin = u.left, bw = u.right, bh = u.bottom;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    const int w = rc.right - 2 * margin;
    const int buttons_y = rc.bottom - margin - bh;
    // Worked from the bottom up, with room for two text lines. For a margin of 14, a height of 28
    // and a client height of 420, the buttons start at 378 and the text at 308, and the list is
    // 280 high, which leaves a margin above the text.
    const int text_y = buttons_y - margin - 2 * bh;
    ::MoveWindow(m_list, margin, margin, w, text_y - 2 * margin, TRUE);
    ::MoveWindow(m_summary, margin, text_y, w, bh, TRUE);
    ::MoveWindow(m_exported, margin, text_y + bh, w, bh, TRUE);
    ::MoveWindow(m_cancel, rc.right - 3 * (margin + bw), buttons_y, bw, bh, TRUE);
    ::MoveWindow(m_export, rc.right - 2 * (margin + bw), buttons_y, bw, bh, TRUE);
    ::MoveWindow(m_close, rc.right - margin - bw, buttons_y, bw, bh, TRUE);
}

void CDlgCampaign::OnExport() {
    std::vector<wchar_t> file(32768, L'\0');
    const std::wstring start = ExportStart(m_lastExport);
    // copy() adds no terminator; the buffer is filled with zeros and its last character is never
    // written, so the text stays terminated.
    start.copy(file.data(), std::min(start.size(), file.size() - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = L"JSON files (*.json)\0*.json\0";
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = L"Export report";
    ofn.lpstrDefExt = L"json";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    // Also false when the user cancels: the last path and the note stay as they were.
    if (!::GetSaveFileNameW(&ofn)) return;
    // Remembered before the write, so the next export starts from this path even if this write
    // fails.
    m_lastExport = Utf8(file.data());
    std::string error;
    // Written whole, then put in the file's place: never half a report.
    if (write_file_atomically(m_lastExport, m_runner.ReportJson(), error))
        ::SetWindowTextW(m_exported, Wide("Report written to " + m_lastExport).c_str());
    else if (!error.empty())  // "cannot write PATH: why", as a sentence
        ::SetWindowTextW(m_exported, Wide(static_cast<char>(std::toupper(static_cast<unsigned char>(error[0]))) + error.substr(1)).c_str());
}

bool CDlgCampaign::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_CAMPAIGN_CANCEL:
        m_runner.Cancel();
        // Greys out Cancel at once when the runner has noted the request, without waiting for its
        // next report.
        UpdateSummary();
        return true;
    case IDC_CAMPAIGN_EXPORT: OnExport(); return true;
    // While devices are at work the view stays: Cancel ends them first, so
    // that nothing runs out of sight.
    case IDCLOSE:
    // Enter and Escape can arrive as IDOK and IDCANCEL. They follow the rule for Close, and are
    // consumed even while the runner is busy so that no default handling ends the dialog.
    case IDOK:
    case IDCANCEL:
        if (!m_runner.Running()) EndDialog(IDCLOSE);
        return true;
    default: return false;
    }
}

bool CDlgCampaign::OnMessage(UINT msg, WPARAM, LPARAM, INT_PTR&) {
    if (msg == WM_SIZE) OnSize();
    return msg == WM_SIZE;
}
