#include "ui/DeviceSortProxy.h"

#include <string>
#include <string_view>

#include "app/device_view.h"
#include "net/columns.h"
#include "ui/DeviceTableModel.h"

DeviceSortProxy::DeviceSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

void DeviceSortProxy::SetDevices(DeviceTableModel* model) {
    devices_ = model;
    // Connected before the source model is set, so that the ranks are out
    // of date before this proxy sorts what changed.
    const auto stale = [this] { rankedColumn_ = -1; };
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this, stale);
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
    if (rankedColumn_ != column) {
        rankedColumn_ = column;
        Rank();
    }
    return rank_[static_cast<std::size_t>(left.row())] < rank_[static_cast<std::size_t>(right.row())];
}

void DeviceSortProxy::Rank() const {
    const std::size_t n = static_cast<std::size_t>(devices_->rowCount());
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    const device_column& by = device_columns[static_cast<std::size_t>(rankedColumn_)];
    // Stable: rows alike in every key keep the order they came in.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return compare_devices(by, *devices_->Device(static_cast<int>(x)), *devices_->Device(static_cast<int>(y))) < 0;
    });
    rank_.assign(n, 0);
    for (std::size_t place = 0; place < n; ++place) rank_[order[place]] = static_cast<std::uint32_t>(place);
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
