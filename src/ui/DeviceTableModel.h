// The rows of the device table: one per record of the device registry, in
// registry order. A row knows its record; the record stays the registry's and
// is valid until the registry is emptied, which the window does only after
// clearing this model.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/columns.h"

class DeviceTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns of the core's table (net/columns.h), named for the code
    // that treats one of them specially.
    static constexpr int column_count = static_cast<int>(device_columns.size());
    enum column : int {
        col_name = column_index("name"),
        col_type = column_index("type"),
        col_iface = column_index("interface"),
        col_mac = column_index("mac"),
        col_ip = column_index("ip"),
    };

    explicit DeviceTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows exactly these records, in this order.
    void SetRecords(std::vector<const device_info*> records);
    void Clear();

    // The record a row shows, or null for a row that does not exist.
    const device_info* Record(int row) const;
    // A cell's text as the table shows it.
    static QString CellText(const device_info& d, int column);
    // More than one listed device answers at this address.
    bool SharedAddress(ipv4 device_ip) const;

private:
    std::vector<const device_info*> rows_;
    // Listed devices per device address, for addresses listed more than once.
    std::unordered_map<std::uint32_t, int> shared_;
    QIcon shared_icon_;
};
