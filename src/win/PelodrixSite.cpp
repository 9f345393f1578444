// The main window's memory of the site: after each scan, the marks on what
// changed since the last scan of the same subnets and on devices outside
// their interface's subnet, each in its colour, and the devices not heard
// this time greyed after the others, which cannot be selected.
#include <windows.h>

#include <commctrl.h>

#include "PelodrixDlg.h"
#include "app/site_marks.h"

namespace {

COLORREF Colour(site_mark_kind kind) {
    const mark_color c = site_mark_color(kind);
    return RGB(c.r, c.g, c.b);
}

}  // namespace

void CPelodrixDlg::ShowSiteMarks() {
    std::vector<const device*> records;
    records.reserve(m_rows.size());
    for (const device& d : m_rows) records.push_back(&d);
    site_marks found = site_marks_of(m_locator->SiteScan(), records, m_locator->ScanAddresses());
    m_marks.clear();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!found.on[i].empty()) m_marks[records[i]->key()] = std::move(found.on[i]);
    m_gone = std::move(found.gone);
}

const site_gone* CPelodrixDlg::RowGone(int row) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (row < 0 || !ListView_GetItem(m_listDevices, &item) || item.lParam >= 0) return nullptr;
    const auto j = static_cast<std::size_t>(-1 - item.lParam);
    return j < m_gone.size() ? &m_gone[j] : nullptr;
}

// A device not heard is listed, never chosen for an operation.
bool CPelodrixDlg::RefusesSelection(const NMLISTVIEW& change) const {
    if ((change.uChanged & LVIF_STATE) == 0 || (change.uNewState & LVIS_SELECTED) == 0) return false;
    return change.iItem >= 0 && RowGone(change.iItem) != nullptr;
}

// The first column in the colour of its first mark; a row not heard grey.
INT_PTR CPelodrixDlg::OnListDraw(NMLVCUSTOMDRAW& draw) const {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
    if (draw.nmcd.dwDrawStage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) return CDRF_DODEFAULT;
    const int row = static_cast<int>(draw.nmcd.dwItemSpec);
    draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
    if (RowGone(row) != nullptr) {
        draw.clrText = Colour(site_mark_kind::not_heard);
    } else if (draw.iSubItem == 0) {
        const device* d = RowDevice(row);
        const auto marks = d != nullptr ? m_marks.find(d->key()) : m_marks.end();
        if (marks != m_marks.end() && !marks->second.empty()) draw.clrText = Colour(marks->second.front().kind);
    }
    return CDRF_NEWFONT;
}
