#include "ui/DeviceSortProxy.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "net/device_text.h"
#include "net/proto.h"
#include "ui/DeviceTableModel.h"

namespace {

std::uint64_t mac_value(const device_info& d) {
    std::uint64_t v = 0;
    for (const std::uint8_t b : d.mac) v = (v << 8) | b;
    return v;
}

// Names and types compare as the table shows them (trimmed), ignoring
// ASCII case; the bytes themselves break ties so the order is total.
int compare_field(const char (&a)[256], const char (&b)[256]) {
    const std::string_view ta = trim_blanks(std::string_view(a, ::strnlen(a, sizeof a)));
    const std::string_view tb = trim_blanks(std::string_view(b, ::strnlen(b, sizeof b)));
    const std::size_t n = std::min(ta.size(), tb.size());
    if (const int c = ::strncasecmp(ta.data(), tb.data(), n); c != 0) return c;
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    return ta.compare(tb);
}

}  // namespace

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

void DeviceSortProxy::SetDevices(DeviceTableModel* model) {
    devices_ = model;
    setSourceModel(model);
}

void DeviceSortProxy::SetFilterText(const QString& text) {
    if (text == filter_) return;
    filter_ = text;
    invalidateRowsFilter();
}

const device_info* DeviceSortProxy::Record(int row) const {
    if (devices_ == nullptr) return nullptr;
    return devices_->Record(mapToSource(index(row, 0)).row());
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const device_info* a = devices_->Record(left.row());
    const device_info* b = devices_->Record(right.row());
    if (a == nullptr || b == nullptr) return false;
    switch (left.column()) {
        case DeviceTableModel::col_name: return compare_field(a->name, b->name) < 0;
        case DeviceTableModel::col_type: return compare_field(a->type, b->type) < 0;
        case DeviceTableModel::col_iface: return ntohl(a->iface_ip) < ntohl(b->iface_ip);
        case DeviceTableModel::col_mac: return mac_value(*a) < mac_value(*b);
        case DeviceTableModel::col_ip: return ntohl(a->device_ip) < ntohl(b->device_ip);
        default: return false;
    }
}

bool DeviceSortProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (filter_.isEmpty()) return true;
    const device_info* d = devices_ != nullptr ? devices_->Record(source_row) : nullptr;
    if (d == nullptr) return false;
    for (const int c : {DeviceTableModel::col_name, DeviceTableModel::col_type, DeviceTableModel::col_mac,
                        DeviceTableModel::col_ip})
        if (DeviceTableModel::CellText(*d, c).contains(filter_, Qt::CaseInsensitive)) return true;
    // A MAC is found however it was typed: 02:71:02, 02-71-02 or 027102.
    QString digits = filter_;
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    if (digits.isEmpty()) return false;
    for (const QChar c : digits)
        if (c.unicode() > 0x7F || std::isxdigit(static_cast<unsigned char>(c.unicode())) == 0) return false;
    QString mac = DeviceTableModel::CellText(*d, DeviceTableModel::col_mac);
    return mac.remove(QLatin1Char(':')).contains(digits, Qt::CaseInsensitive);
}
