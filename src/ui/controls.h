// The few controls of the platform's dialogs that Qt has no exact match for:
// the report-view list with per-row item data, and a progress bar whose
// position is clamped into its range instead of being ignored. Plus the
// conversion of dialog-template units to pixels at the dialog's font.
#pragma once

#include <QAbstractTableModel>
#include <QProgressBar>
#include <QString>
#include <QTreeView>

#include <array>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x20;
inline constexpr int LVCFMT_LEFT = 0;

// Rows of plain text cells, each row with one word of item data.
class list_ctrl_model final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int max_columns = 5;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int insert_column(int column, const QString& heading);
    int insert_row(int row, const QString& text, std::uintptr_t item_data);
    bool set_text(int row, int column, const QString& text);
    QString text(int row, int column) const;
    std::uintptr_t item_data(int row) const;
    void clear_rows();

private:
    struct row_cells {
        std::array<QString, max_columns> text;
        std::uintptr_t data = 0;
    };
    std::vector<QString> headings_;
    std::vector<row_cells> rows_;
};

// A report-view list: the operations of the platform's list control that the
// window uses, over a tree view without branches.
class CListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* parent = nullptr);

    QRect GetClientRect() const;
    int InsertColumn(int column, const QString& heading, int format, int width);
    // The row's index, or -1 when it could not be inserted.
    int InsertItem(int row, const QString& text, std::uintptr_t item_data);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    std::uintptr_t GetItemData(int row) const;
    int GetItemCount() const;
    bool DeleteAllItems();
    // The first selected row, or -1.
    int GetFirstSelectedItem() const;
    // Selects one row (-1: none), as a click on it does.
    void SetSelectedItem(int row);
    std::uint32_t GetExtendedStyle() const { return m_dwExStyle; }
    void SetExtendedStyle(std::uint32_t style);

private:
    list_ctrl_model m_model;
    std::uint32_t m_dwExStyle = 0;
};

// A smooth progress bar; positions outside the range show as its nearer end.
class CProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    explicit CProgressCtrl(QWidget* parent = nullptr);

    void SetRange(int lower, int upper);
    // Returns the previous position.
    int SetPos(int pos);
    int GetPos() const { return value(); }
};

// Dialog templates give positions and sizes in dialog units, a quarter of the
// font's average character width across and an eighth of its height down.
// The .ui files keep those numbers: a "dluSize" property on a widget is its
// least size (its exact width too with "dluFixedWidth"), and every layout
// margin, spacing and spacer is in dialog units.
// This turns them into pixels for the dialog's font; run it once per dialog.
class dialog_units {
public:
    explicit dialog_units(const QFont& font);
    int x(int dlu) const;
    int y(int dlu) const;
    QSize size(int w, int h) const { return {x(w), y(h)}; }

    void apply(QWidget* dialog) const;

private:
    int base_x_;
    int base_y_;
};
