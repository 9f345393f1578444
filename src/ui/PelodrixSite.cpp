// The window's memory of the site: after each scan, the marks on what changed
// since the last scan of the same subnets and on devices outside their
// interface's subnet, the devices not heard this time (greyed), and the row
// menu's "Forget this site".
#include <unordered_map>

#include "app/site_marks.h"
#include "ui/DeviceTableModel.h"
#include "ui/PelodrixDlg.h"

namespace {

QString utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor drawn_color(site_mark_kind kind) {
    const mark_color c = site_mark_color(kind);
    return {c.r, c.g, c.b};
}

device_mark drawn(const site_mark& m) { return {utf8(m.text), utf8(m.tip), drawn_color(m.kind)}; }

}  // namespace

void CPelodrixDlg::ShowSiteMarks() {
    const site_scan_outcome& site = m_controller->SiteScan();
    std::vector<const device*> records;
    records.reserve(static_cast<std::size_t>(m_devices->HeardCount()));
    for (int row = 0; row < m_devices->HeardCount(); ++row) records.push_back(m_devices->Record(row));
    const site_marks found = site_marks_of(site, records, m_controller->ScanAddresses());

    std::unordered_map<device_key, std::vector<device_mark>> marks;
    for (std::size_t i = 0; i < records.size(); ++i)
        for (const site_mark& m : found.on[i]) marks[records[i]->key()].push_back(drawn(m));
    std::vector<gone_device> gone;
    for (const site_gone& g : found.gone) gone.push_back({g.record, drawn(g.mark), utf8(g.note)});
    m_devices->SetSiteMarks(std::move(marks), std::move(gone));

    // Trouble with the memory file does not change the scan's outcome: it is
    // told once, beside it.
    if (!site.warnings.empty())
        SetStatusDetail(utf8(site_warnings_text(StatusDetail().toStdString(), site.warnings)));
}

bool CPelodrixDlg::CanForgetSite() const { return EnabledNow().forget_site; }

void CPelodrixDlg::ForgetSite() {
    if (!CanForgetSite()) return;
    const std::string site = m_controller->SiteScan().site;
    m_controller->ForgetSite([this, site](const site_forget_outcome& o) {
        if (o.ok) m_devices->ClearSiteMarks();
        SetStatusDetail(utf8(site_forget_text(o, site)));
    });
}
