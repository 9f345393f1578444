// The device table's order and filter over the registry's rows: a heading
// click sorts by that column in the column's own order (net/columns.h), and
// the filter keeps the rows where a column it searches contains a text.
// Until the first sort the rows keep registry order.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class DeviceTableModel;
struct device;

class DeviceSortProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DeviceSortProxy(QObject* parent = nullptr);

    void SetDevices(DeviceTableModel* model);
    // Case-insensitive; empty keeps every row.
    void SetFilterText(const QString& text);

    // The heard device a row of this view shows, or null.
    const device* Record(int row) const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    // Each source row's place in the order of the sorted column, worked out
    // once over the rows themselves whenever they or the sort change, so
    // that the many comparisons of a sort each compare two numbers.
    void Rank() const;

    DeviceTableModel* devices_ = nullptr;
    mutable std::vector<std::uint32_t> rank_;
    mutable int rankedColumn_ = -1;  // -1: the ranks are out of date
    QString filter_;
    std::string filterUtf8_;
};
