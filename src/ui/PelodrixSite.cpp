// The window's memory of the site: after each scan, the marks on what changed
// since the last scan of the same subnets and on devices outside their
// interface's subnet, the devices not heard this time (greyed), and the row
// menu's "Forget this site".
#include <QDateTime>
#include <QStringList>

#include <map>
#include <unordered_map>

#include "net/device_text.h"
#include "net/device.h"
#include "net/doctor.h"
#include "net/site_memory.h"
#include "ui/DeviceTableModel.h"
#include "ui/PelodrixDlg.h"

namespace {

QString utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The doctor's hint for each device whose address lies outside the subnet of
// the interface that heard it.
std::unordered_map<device_key, std::string> outside_subnet_hints(const std::vector<const device*>& devices,
                                                              const std::vector<ipv4_addr_row>& addresses) {
    std::vector<doctor_interface> interfaces;
    for (const ipv4_addr_row& row : addresses) {
        doctor_interface i;
        i.name = row.ifname;
        i.ifindex = row.ifindex;
        i.address = row.addr;
        i.prefix = row.prefix;
        i.up = true;
        i.scanned = true;
        interfaces.push_back(std::move(i));
    }
    // One device at a time: the doctor's look across devices (shared
    // addresses, which the address column marks already) grows with the
    // square of their number, and a site can hold tens of thousands.
    std::unordered_map<device_key, std::string> hints;
    for (const device* d : devices)
        for (const doctor_device& dev : doctor_devices({*d}, interfaces))
            if (!dev.in_subnet) hints.emplace(d->key(), dev.hint);
    return hints;
}

}  // namespace

void CPelodrixDlg::ShowSiteMarks() {
    const site_scan_outcome& site = m_controller->SiteScan();
    std::vector<const device*> devices;
    devices.reserve(static_cast<std::size_t>(m_devices->HeardCount()));
    for (int row = 0; row < m_devices->HeardCount(); ++row) devices.push_back(m_devices->Record(row));

    std::unordered_map<device_key, std::vector<device_mark>> marks;
    std::vector<gone_device> gone;
    if (!site.changes.empty()) {
        std::map<std::string, device_key> by_key;
        for (const device* d : devices) by_key.emplace(site_device_key(site_record_of(*d, {}, 0)), d->key());
        for (const site_change& c : site.changes) {
            if (c.kind == site_change_kind::disappeared) {
                gone_device g;
                // A record edited by hand so that it no longer reads is
                // still listed, by what of it does read.
                device_of(c.device, g.record);
                const QDateTime seen = QDateTime::fromSecsSinceEpoch(c.device.last_seen);
                // The badge stays short so that the name beside it shows.
                g.mark = {QStringLiteral("not heard"),
                          QStringLiteral("not heard in this scan; last seen %1")
                              .arg(seen.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                          QColor(0x90, 0x90, 0x90)};
                g.note = QStringLiteral(" (last seen %1)").arg(seen.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
                gone.push_back(std::move(g));
                continue;
            }
            const auto it = by_key.find(site_device_key(c.device));
            if (it == by_key.end()) continue;
            std::vector<device_mark>& on = marks[it->second];
            switch (c.kind) {
                case site_change_kind::appeared:
                    // The first scan of a site has nothing to compare with.
                    if (site.known)
                        on.push_back({QStringLiteral("new"), QStringLiteral("new since the last scan of this site"),
                                      QColor(0x2e, 0x8b, 0x3e)});
                    break;
                case site_change_kind::moved:
                    on.push_back({QStringLiteral("moved"), QStringLiteral("moved from %1").arg(utf8(c.old_ip)),
                                  QColor(0x1f, 0x5f, 0xbf)});
                    break;
                case site_change_kind::renamed:
                    on.push_back({QStringLiteral("renamed"),
                                  QStringLiteral("renamed from \"%1\"").arg(utf8(c.old_name)),
                                  QColor(0x7b, 0x3f, 0xa8)});
                    break;
                case site_change_kind::disappeared: break;
            }
            if (on.empty()) marks.erase(it->second);
        }
    }
    for (const auto& [key, hint] : outside_subnet_hints(devices, m_controller->ScanAddresses()))
        marks[key].push_back({QStringLiteral("outside subnet"), utf8(hint), QColor(0xd0, 0x7a, 0x10)});
    m_devices->SetSiteMarks(std::move(marks), std::move(gone));

    // Trouble with the memory file does not change the scan's outcome: it is
    // told once, beside it.
    if (!site.warnings.empty()) {
        QStringList lines;
        if (!StatusDetail().isEmpty()) lines << StatusDetail();
        for (const std::string& w : site.warnings) lines << QStringLiteral("Warning: %1").arg(utf8(w));
        SetStatusDetail(lines.join(QLatin1Char('\n')));
    }
}

bool CPelodrixDlg::CanForgetSite() const {
    return !m_controller->SiteScan().site.empty() && !OperationRunning();
}

void CPelodrixDlg::ForgetSite() {
    if (!CanForgetSite()) return;
    const QString site = utf8(m_controller->SiteScan().site);
    const site_forget_outcome o = m_controller->ForgetSite();
    if (o.ok) m_devices->ClearSiteMarks();
    QStringList lines;
    for (const std::string& w : o.warnings) lines << QStringLiteral("Warning: %1").arg(utf8(w));
    if (o.ok)
        lines << (o.known ? QStringLiteral("Forgot the devices of this site (%1).").arg(site)
                          : QStringLiteral("Nothing remembered of this site (%1).").arg(site));
    SetStatusDetail(lines.join(QLatin1Char('\n')));
}
