#include "ui/controls.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QLayout>
#include <QSpacerItem>

#include <algorithm>

// ---- list_ctrl_model ----

int list_ctrl_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int list_ctrl_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant list_ctrl_model::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    const auto r = static_cast<std::size_t>(index.row());
    const auto c = static_cast<std::size_t>(index.column());
    if (r >= rows_.size() || c >= max_columns) return {};
    return rows_[r].text[c];
}

QVariant list_ctrl_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || static_cast<std::size_t>(section) >= headings_.size())
        return {};
    if (role == Qt::DisplayRole) return headings_[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags list_ctrl_model::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

int list_ctrl_model::insert_column(int column, const QString& heading) {
    if (headings_.size() >= max_columns) return -1;
    column = std::clamp(column, 0, static_cast<int>(headings_.size()));
    beginInsertColumns({}, column, column);
    headings_.insert(headings_.begin() + column, heading);
    endInsertColumns();
    return column;
}

int list_ctrl_model::insert_row(int row, const QString& text, std::uintptr_t data) {
    // Like the platform's list, a row past the end is appended.
    row = std::clamp(row, 0, static_cast<int>(rows_.size()));
    try {
        row_cells cells;
        cells.text[0] = text;
        cells.data = data;
        beginInsertRows({}, row, row);
        rows_.insert(rows_.begin() + row, std::move(cells));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    endInsertRows();
    return row;
}

bool list_ctrl_model::set_text(int row, int column, const QString& text) {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || column < 0 || column >= max_columns)
        return false;
    rows_[static_cast<std::size_t>(row)].text[static_cast<std::size_t>(column)] = text;
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i, {Qt::DisplayRole});
    return true;
}

QString list_ctrl_model::text(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || column < 0 || column >= max_columns)
        return {};
    return rows_[static_cast<std::size_t>(row)].text[static_cast<std::size_t>(column)];
}

std::uintptr_t list_ctrl_model::item_data(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return 0;
    return rows_[static_cast<std::size_t>(row)].data;
}

void list_ctrl_model::clear_rows() {
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    endResetModel();
}

// ---- CListCtrl ----

CListCtrl::CListCtrl(QWidget* parent) : QTreeView(parent), m_model(this) {
    setModel(&m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QRect CListCtrl::GetClientRect() const {
    // From the frame rather than the viewport: before the first show the
    // viewport has not been laid out yet, while the frame has.
    QRect r = contentsRect();
    const QMargins m = viewportMargins();
    int width = r.width() - m.left() - m.right();
    if (verticalScrollBar()->isVisibleTo(this)) width -= verticalScrollBar()->sizeHint().width();
    return {0, 0, std::max(0, width), std::max(0, r.height() - m.top() - m.bottom())};
}

int CListCtrl::InsertColumn(int column, const QString& heading, int /*format: always left*/, int width) {
    const int c = m_model.insert_column(column, heading);
    if (c >= 0) header()->resizeSection(c, width);
    return c;
}

int CListCtrl::InsertItem(int row, const QString& text, std::uintptr_t item_data) {
    return m_model.insert_row(row, text, item_data);
}

bool CListCtrl::SetItemText(int row, int column, const QString& text) { return m_model.set_text(row, column, text); }

QString CListCtrl::GetItemText(int row, int column) const { return m_model.text(row, column); }

std::uintptr_t CListCtrl::GetItemData(int row) const { return m_model.item_data(row); }

int CListCtrl::GetItemCount() const { return m_model.rowCount(); }

bool CListCtrl::DeleteAllItems() {
    m_model.clear_rows();
    return true;
}

int CListCtrl::GetFirstSelectedItem() const {
    const auto* sel = selectionModel();
    if (sel == nullptr) return -1;
    int first = -1;
    for (const QModelIndex& i : sel->selectedIndexes())
        if (first < 0 || i.row() < first) first = i.row();
    return first;
}

void CListCtrl::SetSelectedItem(int row) {
    if (row < 0 || row >= GetItemCount()) {
        clearSelection();
        return;
    }
    setCurrentIndex(m_model.index(row, 0));
    selectionModel()->select(m_model.index(row, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CListCtrl::SetExtendedStyle(std::uint32_t style) {
    m_dwExStyle = style;
    const bool full_row = (style & LVS_EX_FULLROWSELECT) != 0;
    setSelectionBehavior(full_row ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setAllColumnsShowFocus(full_row);
}

// ---- CProgressCtrl ----

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
}

void CProgressCtrl::SetRange(int lower, int upper) { setRange(lower, upper); }

int CProgressCtrl::SetPos(int pos) {
    const int old = value();
    // QProgressBar ignores a value outside its range; the platform's bar
    // shows it at the nearer end, and a scan's last report can be 110.
    setValue(std::clamp(pos, minimum(), std::max(minimum(), maximum())));
    return old;
}

// ---- dialog_units ----

dialog_units::dialog_units(const QFont& font) {
    const QFontMetrics fm(font);
    // The platform's rule: the average width of the 52 letters, rounded.
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    base_x_ = std::max(1, (letters / 26 + 1) / 2);
    base_y_ = std::max(1, fm.height());
}

int dialog_units::x(int dlu) const { return (dlu * base_x_ + 2) / 4; }

int dialog_units::y(int dlu) const { return (dlu * base_y_ + 4) / 8; }

namespace {

void apply_to_layout(const dialog_units& du, QLayout* layout) {
    if (layout == nullptr) return;
    const QMargins m = layout->contentsMargins();
    layout->setContentsMargins(du.x(m.left()), du.y(m.top()), du.x(m.right()), du.y(m.bottom()));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        grid->setHorizontalSpacing(du.x(std::max(0, grid->horizontalSpacing())));
        grid->setVerticalSpacing(du.y(std::max(0, grid->verticalSpacing())));
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        const bool across = box->direction() == QBoxLayout::LeftToRight || box->direction() == QBoxLayout::RightToLeft;
        const int s = std::max(0, box->spacing());
        box->setSpacing(across ? du.x(s) : du.y(s));
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QSpacerItem* spacer = item->spacerItem()) {
            const QSize s = spacer->sizeHint();
            const QSizePolicy p = spacer->sizePolicy();
            spacer->changeSize(du.x(s.width()), du.y(s.height()), p.horizontalPolicy(), p.verticalPolicy());
        } else if (QLayout* inner = item->layout()) {
            apply_to_layout(du, inner);
        }
    }
    layout->invalidate();
}

}  // namespace

void dialog_units::apply(QWidget* dialog) const {
    auto size_of = [this](QWidget* w) {
        const QVariant v = w->property("dluSize");
        if (!v.isValid()) return;
        w->setMinimumSize(size(v.toSize().width(), v.toSize().height()));
        if (w->property("dluFixedWidth").toBool()) w->setFixedWidth(x(v.toSize().width()));
    };
    for (QWidget* w : dialog->findChildren<QWidget*>()) size_of(w);
    apply_to_layout(*this, dialog->layout());
}
