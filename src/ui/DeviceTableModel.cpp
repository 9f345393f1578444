#include "ui/DeviceTableModel.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <utility>

#include "net/device_view.h"

DeviceTableModel::DeviceTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

QString DeviceTableModel::CellText(const device_info& d, int column) {
    if (column < 0 || column >= column_count) return {};
    const std::string text = display_cell(device_columns[static_cast<std::size_t>(column)], device_view(d));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    const device_info* d = index.isValid() ? Record(index.row()) : nullptr;
    if (d == nullptr || index.column() < 0 || index.column() >= column_count) return {};
    const ipv4 ip = device_view(*d).ip();
    switch (role) {
        case Qt::DisplayRole: return CellText(*d, index.column());
        case Qt::DecorationRole:
            if (index.column() == col_ip && SharedAddress(ip)) {
                if (shared_icon_.isNull())
                    const_cast<QIcon&>(shared_icon_) = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
                return shared_icon_;
            }
            return {};
        case Qt::ToolTipRole:
            if (index.column() == col_ip && SharedAddress(ip))
                return tr("%1 listed devices answer at %2: only one of them can be reached there.")
                    .arg(shared_.at(ip.net()))
                    .arg(CellText(*d, col_ip));
            return {};
        default: return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= column_count) return {};
    if (role == Qt::DisplayRole) {
        const std::string_view heading = device_columns[static_cast<std::size_t>(section)].heading;
        return QString::fromUtf8(heading.data(), static_cast<qsizetype>(heading.size()));
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags DeviceTableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void DeviceTableModel::SetRecords(std::vector<const device_info*> records) {
    beginResetModel();
    rows_ = std::move(records);
    shared_.clear();
    // Sorted addresses make equal ones neighbours; a hash of every address
    // would cost ten times the memory at a site of tens of thousands.
    std::vector<std::uint32_t> ips;
    ips.reserve(rows_.size());
    for (const device_info* d : rows_) ips.push_back(device_view(*d).ip().net());
    std::sort(ips.begin(), ips.end());
    for (std::size_t i = 0; i < ips.size();) {
        std::size_t j = i + 1;
        while (j < ips.size() && ips[j] == ips[i]) ++j;
        if (j - i > 1) shared_[ips[i]] = static_cast<int>(j - i);
        i = j;
    }
    endResetModel();
}

void DeviceTableModel::Clear() {
    beginResetModel();
    rows_.clear();
    shared_.clear();
    endResetModel();
}

const device_info* DeviceTableModel::Record(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

bool DeviceTableModel::SharedAddress(ipv4 device_ip) const { return shared_.contains(device_ip.net()); }
