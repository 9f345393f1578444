/*
 * Presents a scan's devices as one table made of two lists: heard devices in rows_, then the
 * devices not heard in gone_, whose index is the row less rows_.size(). A view's request reaches
 * data(), which finds the record through Device() and adds warnings from shared_ and badges from
 * marks_ or the gone row itself. AppendRecords() adds rows without touching marks or shared
 * counts; SetRecords() then brings the whole list up to date and drops the earlier marks and gone
 * rows. SetSiteMarks() therefore has to follow SetRecords(), or its work is lost.
 */
#include "ui/DeviceTableModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QTextDocument>
#include <QStyle>

#include <algorithm>
#include <iterator>
#include <utility>

DeviceTableModel::DeviceTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// Only the invisible root has rows: a valid parent is a cell, and cells have no children.
int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size() + gone_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column_count; }

// A column outside the table gives an empty text, checked before device_columns is indexed.
QString DeviceTableModel::CellText(const device& d, int column) {
    if (column < 0 || column >= column_count) return {};
    const std::string text = display_cell(device_columns[static_cast<std::size_t>(column)], d);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An invalid QVariant tells the view that there is nothing to show, which covers a bad index, a
// role not handled and a cell without icon or tip.
QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    const device* d = index.isValid() ? Device(index.row()) : nullptr;
    if (d == nullptr || index.column() < 0 || index.column() >= column_count) return {};
    const ipv4 ip = d->ip;
    const bool heard = !Gone(index.row());
    switch (role) {
        case Qt::DisplayRole:
            // With 5 heard rows and 2 gone, row 6 takes its note from gone_[6 - 5], the second
            // gone device.
            if (!heard && index.column() == col_mark)
                return CellText(*d, index.column()) + gone_[static_cast<std::size_t>(index.row()) - rows_.size()].note;
            return CellText(*d, index.column());
        case Qt::DecorationRole:
            // Shared addresses are counted over heard rows only, so a gone row at the same address
            // gets no warning.
            if (index.column() == col_ip && heard && SharedAddress(ip)) {
                // Fetched from the style when first needed, then kept for later cells.
                if (shared_icon_.isNull())
                    const_cast<QIcon&>(shared_icon_) = QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
                return shared_icon_;
            }
            if (index.column() == col_mark) {
                const std::vector<device_mark> marks = Marks(index.row());
                if (!marks.empty()) return MarkPixmap(marks);
            }
            return {};
        case Qt::ToolTipRole:
            // The test comes before the count is read, because at() throws for an address that is
            // not in shared_.
            if (index.column() == col_ip && heard && SharedAddress(ip))
                return tr("%1 listed devices answer at %2: only one of them can be reached there.")
                    .arg(shared_.at(ip.net()))
                    .arg(CellText(*d, col_ip));
            if (index.column() == col_mark) {
                QStringList tips;
                for (const device_mark& m : Marks(index.row())) tips << m.tip;
                // Remembered names are network bytes, and a tooltip that looks
                // like markup is drawn as markup: shown as the text it is.
                if (!tips.isEmpty())
                    return Qt::convertFromPlainText(tips.join(QLatin1Char('\n')), Qt::WhiteSpaceNormal);
            }
            return {};
        default: return {};
    }
}

// Draws a row's badges once and keeps the result, since data() asks again at each repaint. The key
// is the texts in their order, so the same marks in another order make a second entry.
QPixmap DeviceTableModel::MarkPixmap(const std::vector<device_mark>& marks) const {
    QStringList texts;
    for (const device_mark& m : marks) texts << m.text;
    const QString key = texts.join(QLatin1Char('|'));
    if (const auto it = mark_pixmaps_.constFind(key); it != mark_pixmaps_.constEnd()) return *it;
    // Each mark a small rounded badge, side by side, as high as a line of
    // the table's font.
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    const QFontMetrics fm(font);
    const int pad = fm.averageCharWidth() / 2 + 1;
    const int gap = 3;
    const int height = fm.height() + 2;
    // A text 20 wide with a pad of 4 takes 20 + 8 + 3 = 31. The last badge counts its gap too,
    // which stays as a transparent margin on the right.
    int width = 0;
    for (const device_mark& m : marks) width += fm.horizontalAdvance(m.text) + 2 * pad + gap;
    const qreal ratio = qApp->devicePixelRatio();
    // The pixmap is sized in device pixels but painted in logical ones: 31 by 16 at a ratio of 2
    // holds 62 by 32 pixels, so badges stay sharp on dense screens.
    QPixmap pixmap(QSize(width, height) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    int x = 0;
    for (const device_mark& m : marks) {
        const QRect badge(x, 0, fm.horizontalAdvance(m.text) + 2 * pad, height);
        p.setPen(Qt::NoPen);
        p.setBrush(m.color);
        p.drawRoundedRect(badge, 3, 3);
        // Black text on light badges and white on darker ones keeps the text readable whatever
        // colour the mark brings.
        p.setPen(m.color.lightnessF() > 0.6 ? Qt::black : Qt::white);
        p.drawText(badge, Qt::AlignCenter, m.text);
        // QRect::right() is the last column inside the badge, hence the 1. A badge 28 wide at 0
        // ends at 27 and the next starts at 31, in step with the width summed above.
        x = badge.right() + 1 + gap;
    }
    p.end();
    mark_pixmaps_.insert(key, pixmap);
    return pixmap;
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
    if (!index.isValid()) return Qt::NoItemFlags;
    // A device not heard is shown greyed and cannot be chosen for an operation.
    if (Gone(index.row())) return Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Order counts: the same devices in another order are not the same rows, and SetRecords() then
// resets the model.
bool DeviceTableModel::SameRows(std::span<const device> devices) const {
    if (devices.size() != rows_.size()) return false;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (!(rows_[i] == devices[i])) return false;
    return true;
}

void DeviceTableModel::CountSharedAddresses() {
    shared_.clear();
    // Sorted addresses make equal ones neighbours; a hash of every address
    // would cost ten times the memory at a site of tens of thousands.
    std::vector<std::uint32_t> ips;
    ips.reserve(rows_.size());
    for (const device& d : rows_) ips.push_back(d.ip.net());
    std::sort(ips.begin(), ips.end());
    // Each pass takes one run of equal addresses, from i up to but not including j. Sorted A, A,
    // B, C, C, C gives A 2 and C 3; B is not entered, so being in shared_ already means being
    // shared.
    for (std::size_t i = 0; i < ips.size();) {
        std::size_t j = i + 1;
        while (j < ips.size() && ips[j] == ips[i]) ++j;
        if (j - i > 1) shared_[ips[i]] = static_cast<int>(j - i);
        i = j;
    }
}

// The last row announced is inclusive: 5 heard and 2 gone rows remove rows 5 to 6. With nothing
// gone the range would end before it starts, hence the early return.
void DeviceTableModel::RemoveGone() {
    if (gone_.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginRemoveRows({}, first, first + static_cast<int>(gone_.size()) - 1);
    gone_.clear();
    endRemoveRows();
}

// An unchanged list keeps its rows, and so the view's selection; any other list goes through a
// model reset, which loses it.
void DeviceTableModel::SetRecords(std::span<const device> devices) {
    if (SameRows(devices)) {
        // The rows came as the devices answered and are these devices: what
        // changes is which addresses are shared, drawn beside the address,
        // and the marks of the scan before go.
        RemoveGone();
        // Marks and counts are renewed before dataChanged is sent, because views answer that
        // signal by reading data() again.
        marks_.clear();
        CountSharedAddresses();
        if (!rows_.empty()) {
            const int last = static_cast<int>(rows_.size()) - 1;
            emit dataChanged(index(0, col_ip), index(last, col_ip), {Qt::DecorationRole, Qt::ToolTipRole});
            emit dataChanged(index(0, col_mark), index(last, col_mark), {Qt::DecorationRole, Qt::ToolTipRole});
        }
        return;
    }
    beginResetModel();
    try {
        rows_.assign(devices.begin(), devices.end());
    } catch (const std::bad_alloc&) {
        // Never the last scan's rows: as many of these as fit.
        rows_.clear();
        // A push_back that throws leaves the rows before it intact, so the list ends at the last
        // device that fitted.
        try {
            for (const device& d : devices) rows_.push_back(d);
        } catch (const std::bad_alloc&) {
        }
    }
    // Marks belong to the devices they were set for.
    marks_.clear();
    // Cleared directly rather than through RemoveGone(), whose row removal must not be announced
    // inside a reset.
    gone_.clear();
    CountSharedAddresses();
    endResetModel();
}

// New devices go after the heard rows and before any gone ones, which move down. Their
// shared-address warnings wait for the next SetRecords().
void DeviceTableModel::AppendRecords(std::span<const device> devices) {
    if (devices.empty()) return;
    // Copied before the rows are announced: when memory runs out, nothing
    // is, and the refresh at the end lists what fits.
    std::vector<device> added;
    try {
        added.assign(devices.begin(), devices.end());
        // With the room reserved here, the move below does not have to grow rows_ between the
        // begin and end calls, where running out of memory would leave the insertion half
        // announced.
        rows_.reserve(rows_.size() + added.size());
    } catch (const std::bad_alloc&) {
        return;
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    std::move(added.begin(), added.end(), std::back_inserter(rows_));
    endInsertRows();
}

// The badge pixmaps and the warning icon stay, as they do not depend on which devices are listed.
void DeviceTableModel::Clear() {
    beginResetModel();
    rows_.clear();
    shared_.clear();
    marks_.clear();
    gone_.clear();
    endResetModel();
}

// Marks are found by device key, not by row, so a key that no heard device has simply never shows.
void DeviceTableModel::SetSiteMarks(std::unordered_map<device_key, std::vector<device_mark>> marks,
                                    std::vector<gone_device> gone) {
    // Rows of heard devices stay where they are, and with them the view's
    // selection; the devices not heard are replaced.
    RemoveGone();
    marks_ = std::move(marks);
    if (!rows_.empty())
        emit dataChanged(index(0, col_mark), index(static_cast<int>(rows_.size()) - 1, col_mark),
                         {Qt::DecorationRole, Qt::ToolTipRole});
    // An empty list must not be announced, as its last row would come before its first.
    if (gone.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(gone.size()) - 1);
    // Filled between the begin and end calls, so that rowCount() grows exactly where the views
    // expect it.
    gone_ = std::move(gone);
    endInsertRows();
}

// Empty arguments remove the gone rows and have the mark column redrawn without badges.
void DeviceTableModel::ClearSiteMarks() { SetSiteMarks({}, {}); }

// Serves both lists, so callers that must tell a heard device from a gone one ask Gone() or use
// Record().
const device* DeviceTableModel::Device(int row) const {
    if (const device* d = Record(row)) return d;
    if (!Gone(row)) return nullptr;
    return &gone_[static_cast<std::size_t>(row) - rows_.size()].record;
}

// With 5 heard rows and 2 gone, rows 5 and 6 are gone; -1 and 7 belong to neither list.
bool DeviceTableModel::Gone(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) >= rows_.size() &&
           static_cast<std::size_t>(row) < rows_.size() + gone_.size();
}

// A gone row carries exactly one mark of its own; a heard row may have several, or none.
std::vector<device_mark> DeviceTableModel::Marks(int row) const {
    if (Gone(row)) return {gone_[static_cast<std::size_t>(row) - rows_.size()].mark};
    const device* d = Record(row);
    if (d == nullptr) return {};
    const auto it = marks_.find(d->key());
    return it != marks_.end() ? it->second : std::vector<device_mark>{};
}

// Null for a gone row too. The pointer leads into rows_, so it must not be kept across a change of
// the rows.
const device* DeviceTableModel::Record(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

// Looks up the same net() form that CountSharedAddresses() uses as its key.
bool DeviceTableModel::SharedAddress(ipv4 device_ip) const { return shared_.contains(device_ip.net()); }
