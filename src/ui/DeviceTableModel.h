// The rows of the device table: one per device of the registry, in registry
// order, each the model's own copy of the device, which its key names. After
// them come the devices remembered at this site that the last scan did not
// hear: greyed, and no device of the registry, so that no operation can be
// started on them.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <span>
#include <vector>

#include "net/columns.h"

// A short mark in a row and what it means, for its tooltip.
struct device_mark {
    QString text;
    QString tip;
    QColor color;
};

// A device remembered at this site and not heard by the last scan.
struct gone_device {
    device record;
    device_mark mark;
    QString note;  // after the text of the marked cell: when it was last seen
};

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
        col_mark = column_index(mark_column_key),
    };

    explicit DeviceTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows exactly these devices, in this order. The rows are copied into
    // the memory the last ones took, which a refresh of a large site finds
    // warm; when memory runs out, the devices that did fit are listed.
    // When the rows already are these devices (appended as they answered),
    // they stay, and with them the view's selection and place.
    void SetRecords(std::span<const device> devices);
    // Adds rows for these devices after the heard ones, as a scan hears
    // them: inserted, so that a sorted or filtered view places them and
    // keeps its selection. Which addresses are shared is told at the next
    // SetRecords.
    void AppendRecords(std::span<const device> devices);
    void SetRecords(const std::vector<device>& devices) { SetRecords(std::span<const device>(devices)); }
    void Clear();
    // Marks on the rows of the devices with these keys, and the devices not
    // heard, listed after them; replaces those set before.
    void SetSiteMarks(std::unordered_map<device_key, std::vector<device_mark>> marks,
                      std::vector<gone_device> gone);
    void ClearSiteMarks();

    // The heard device a row shows, or null for a row that does not exist
    // or shows a device not heard; valid until the rows change.
    const device* Record(int row) const;
    // What a row shows, heard or not; null for a row that does not exist.
    const device* Device(int row) const;
    // The row shows a device remembered but not heard.
    bool Gone(int row) const;
    // The rows of heard devices.
    int HeardCount() const { return static_cast<int>(rows_.size()); }
    // A row's marks; none for a row that does not exist.
    std::vector<device_mark> Marks(int row) const;
    // A cell's text as the table shows it.
    static QString CellText(const device& d, int column);
    // More than one listed device answers at this address.
    bool SharedAddress(ipv4 device_ip) const;

private:
    std::vector<device> rows_;
    // Listed devices per device address, for addresses listed more than once.
    std::unordered_map<std::uint32_t, int> shared_;
    QIcon shared_icon_;
    std::unordered_map<device_key, std::vector<device_mark>> marks_;
    std::vector<gone_device> gone_;
    // The marks' drawings, by their texts.
    mutable QHash<QString, QPixmap> mark_pixmaps_;
    QPixmap MarkPixmap(const std::vector<device_mark>& marks) const;
    bool SameRows(std::span<const device> devices) const;
    void CountSharedAddresses();
    // Drops the rows of devices not heard, as removed rows.
    void RemoveGone();
};
