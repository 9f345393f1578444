#include "ui/DeviceSortProxy.h"

#include <cctype>

#include "net/columns.h"
#include "ui/DeviceTableModel.h"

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

const device* DeviceSortProxy::Record(int row) const {
    if (devices_ == nullptr) return nullptr;
    return devices_->Record(mapToSource(index(row, 0)).row());
}

bool DeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const device* a = devices_->Device(left.row());
    const device* b = devices_->Device(right.row());
    const int column = left.column();
    if (a == nullptr || b == nullptr || column < 0 || column >= DeviceTableModel::column_count) return false;
    // Devices not heard stay after the heard ones in either order (a
    // descending sort reverses this comparison).
    const bool gone_a = devices_->Gone(left.row());
    if (gone_a != devices_->Gone(right.row())) return (sortOrder() == Qt::AscendingOrder) != gone_a;
    return compare_devices(device_columns[static_cast<std::size_t>(column)], *a, *b) < 0;
}

bool DeviceSortProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (filter_.isEmpty()) return true;
    const device* d = devices_ != nullptr ? devices_->Device(source_row) : nullptr;
    if (d == nullptr) return false;
    for (int c = 0; c < DeviceTableModel::column_count; ++c)
        if (device_columns[static_cast<std::size_t>(c)].searched &&
            DeviceTableModel::CellText(*d, c).contains(filter_, Qt::CaseInsensitive))
            return true;
    // A MAC is found however it was typed: 02:71:02, 02-71-02 or 027102.
    QString digits = filter_;
    digits.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    if (digits.isEmpty()) return false;
    for (const QChar c : digits)
        if (c.unicode() > 0x7F || std::isxdigit(static_cast<unsigned char>(c.unicode())) == 0) return false;
    QString mac = DeviceTableModel::CellText(*d, DeviceTableModel::col_mac);
    return mac.remove(QLatin1Char(':')).contains(digits, Qt::CaseInsensitive);
}
