#include "ui/DeviceSortProxy.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/proto.h"
#include "ui/DeviceTableModel.h"

namespace {

std::uint64_t mac_value(const device_info& d) {
    std::uint64_t v = 0;
    for (const std::uint8_t b : d.mac) v = (v << 8) | b;
    return v;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and types compare as the table shows them (trimmed) and as a person
// reads them: runs of digits by their value, so "Device 2" comes before
// "Device 10", and the rest ignoring ASCII case. Where that finds no
// difference, leading zeros, then case, then the bytes decide, so that two
// different texts never compare equal.
int compare_field(const char (&a)[256], const char (&b)[256]) {
    const std::string_view ta = trim_blanks(std::string_view(a, ::strnlen(a, sizeof a)));
    const std::string_view tb = trim_blanks(std::string_view(b, ::strnlen(b, sizeof b)));
    int zeros = 0;  // the first difference in leading zeros of equal numbers
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ta.size() && j < tb.size()) {
        if (is_digit(ta[i]) && is_digit(tb[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < ta.size() && is_digit(ta[ei])) ++ei;
            while (ej < tb.size() && is_digit(tb[ej])) ++ej;
            std::size_t si = i;
            std::size_t sj = j;
            while (si + 1 < ei && ta[si] == '0') ++si;
            while (sj + 1 < ej && tb[sj] == '0') ++sj;
            // Without leading zeros the longer run is the larger number;
            // runs of one length compare digit by digit.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            if (const int c = ta.substr(si, ei - si).compare(tb.substr(sj, ej - sj)); c != 0) return c < 0 ? -1 : 1;
            if (zeros == 0 && si - i != sj - j) zeros = si - i < sj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = fold(ta[i]);
        const char cb = fold(tb[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < ta.size() || j < tb.size()) return i < ta.size() ? 1 : -1;
    if (zeros != 0) return zeros;
    if (const int c = ta.compare(tb); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

template <typename T>
int compare_value(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Rows whose sort column holds the same value keep one order, the same on
// every scan however the answers arrived: by MAC, then by device address,
// then by local interface.
int compare_identity(const device_info& a, const device_info& b) {
    if (const int c = compare_value(mac_value(a), mac_value(b)); c != 0) return c;
    if (const int c = compare_value(ipv4::from_net(a.device_ip), ipv4::from_net(b.device_ip)); c != 0) return c;
    return compare_value(ipv4::from_net(a.iface_ip), ipv4::from_net(b.iface_ip));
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
    int c = 0;
    switch (left.column()) {
        case DeviceTableModel::col_name: c = compare_field(a->name, b->name); break;
        case DeviceTableModel::col_type: c = compare_field(a->type, b->type); break;
        case DeviceTableModel::col_iface:
            c = compare_value(ipv4::from_net(a->iface_ip), ipv4::from_net(b->iface_ip));
            break;
        case DeviceTableModel::col_mac: c = compare_value(mac_value(*a), mac_value(*b)); break;
        case DeviceTableModel::col_ip:
            c = compare_value(ipv4::from_net(a->device_ip), ipv4::from_net(b->device_ip));
            break;
        default: return false;
    }
    if (c == 0) c = compare_identity(*a, *b);
    return c < 0;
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
