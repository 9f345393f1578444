#include "ui/DeviceSortProxy.h"

#include <string>
#include <string_view>

#include "app/device_view.h"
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
    filterUtf8_ = text.toStdString();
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

namespace {

// Qt's own case folding, which knows Unicode, for the filter's rule.
std::string QtFold(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

}  // namespace

bool DeviceSortProxy::filterAcceptsRow(int source_row, const QModelIndex&) const {
    if (filter_.isEmpty()) return true;
    const device* d = devices_ != nullptr ? devices_->Device(source_row) : nullptr;
    return d != nullptr && filter_keeps(*d, filterUtf8_, &QtFold);
}
