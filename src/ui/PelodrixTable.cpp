// The main window's device table: its selection, order and count, the
// window's menus, and the row actions of its menu and keys.
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTableView>

#include "app/doctor_runner.h"
#include "app/device_view.h"
#include "ui/DeviceSortProxy.h"
#include "ui/DeviceTableModel.h"
#include "ui/PelodrixDlg.h"
#include "ui/app_settings.h"
#include "ui/device_export.h"
#include "ui_main_window.h"

// ---- row actions ----

void CPelodrixDlg::CopyMAC() {
    // Without a selected device the clipboard keeps what it had; with several rows selected the
    // first one is copied.
    if (const device* d = SelectedDevice())
        QGuiApplication::clipboard()->setText(DeviceTableModel::CellText(*d, DeviceTableModel::col_mac));
}

void CPelodrixDlg::CopyIP() {
    if (const device* d = SelectedDevice())
        QGuiApplication::clipboard()->setText(DeviceTableModel::CellText(*d, DeviceTableModel::col_ip));
}

void CPelodrixDlg::CopyRow() {
    const device* d = SelectedDevice();
    if (d == nullptr) return;
    QStringList cells;
    // The cells follow the model's column numbers, not the order shown in the header, and are
    // joined by tabs so that a spreadsheet puts them in separate cells.
    for (int c = 0; c < DeviceTableModel::column_count; ++c) cells << DeviceTableModel::CellText(*d, c);
    QGuiApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

void CPelodrixDlg::FindDevices() {
    m_ui->filterDevices->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces the filter at once.
    m_ui->filterDevices->selectAll();
}

void CPelodrixDlg::ExportList() {
    const auto settings = AppSettings();
    const QString folder = settings->value(QStringLiteral("export/folder")).toString();
    QFileDialog dlgFile(this, QStringLiteral("Export list"));
    dlgFile.setAcceptMode(QFileDialog::AcceptSave);
    const QString csv = QStringLiteral("CSV files (*.csv)");
    const QString json = QStringLiteral("JSON files (*.json)");
    dlgFile.setNameFilters({csv, json});
    dlgFile.setDefaultSuffix(QStringLiteral("csv"));
    // The suffix decides the format, since WriteDeviceList() looks at the end of the path. It
    // therefore has to follow the chosen filter: "site" typed under the JSON filter becomes
    // "site.json" and is written as JSON, while a name typed with its own suffix keeps it.
    connect(&dlgFile, &QFileDialog::filterSelected, &dlgFile, [&dlgFile, json](const QString& f) {
        dlgFile.setDefaultSuffix(f == json ? QStringLiteral("json") : QStringLiteral("csv"));
    });
    // Until a folder has been stored, the dialog starts where Qt puts it.
    if (!folder.isEmpty()) dlgFile.setDirectory(folder);
    dlgFile.selectFile(QStringLiteral("devices.csv"));
    if (dlgFile.exec() != QDialog::Accepted || dlgFile.selectedFiles().isEmpty()) return;
    const QString path = dlgFile.selectedFiles().constFirst();
    // The folder is stored before the file is written, so it is remembered even if the write
    // fails.
    settings->setValue(QStringLiteral("export/folder"), QFileInfo(path).absolutePath());
    // The list is collected after the dialog has closed, because devices can come and go while
    // exec() runs. It holds the rows the filter lets through, in the table's current order.
    const auto devices = ListedDevices();
    QString error;
    if (WriteDeviceList(path, devices, error))
        SetStatusDetail(QStringLiteral("%1 devices written to %2").arg(devices.size()).arg(path));
    else
        SetStatusDetail(QStringLiteral("Cannot write %1: %2").arg(path, error));
}

// ---- the menus ----

enabled_set CPelodrixDlg::EnabledNow() const {
    // A fresh snapshot is taken on each call and enabled_in() alone decides from it. Both menus
    // and CanForgetSite() use this, so a new rule belongs there and not in a menu.
    window_state state;
    state.locked = m_bButtonsLocked;
    state.running = OperationRunning();
    // A greyed row of a device not heard counts as no row, as SelectedDevice() gives null for it.
    state.row = SelectedDevice() != nullptr;
    state.uploading = m_uploadFlow.Running();
    state.cancel_asked = m_uploadFlow.CancelPending();
    state.site_remembered = !m_controller->SiteScan().site.empty();
    return enabled_in(state);
}

// The menu is built anew for each opening, so its enabled states are current; the caller owns it
// and must keep it alive while it is shown.
std::unique_ptr<QMenu> CPelodrixDlg::WindowMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Mi&nimize"), this, [this] { showMinimized(); });
    QAction* close = menu->addAction(QStringLiteral("&Close"), this, [this] { reject(); });
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(DIAGNOSE_MENU_TEXT), this, &CPelodrixDlg::OnDiagnose)->setEnabled(EnabledNow().diagnose);
    menu->addSeparator();
    // This action is shared with the row menu. QMenu does not take ownership of an action added
    // this way, so it outlives each menu.
    menu->addAction(m_actAbout);
    return menu;
}

std::unique_ptr<QMenu> CPelodrixDlg::RowMenu() {
    auto menu = std::make_unique<QMenu>(this);
    const enabled_set e = EnabledNow();
    // The labels depend on the number of selected rows, as the handlers do: above one, they go on
    // to RebootMany(), ApplyPlan() or UploadMany().
    const operation_labels labels = operation_labels_for(SelectedDevices().size(), true);
    menu->addAction(QString::fromStdString(labels.reboot), this, &CPelodrixDlg::OnReboot)->setEnabled(e.row_operations);
    menu->addAction(QString::fromStdString(labels.setip), this, &CPelodrixDlg::OnSetIP)->setEnabled(e.row_operations);
    menu->addAction(QString::fromStdString(labels.upload), this, &CPelodrixDlg::OnUploadFirmware)
        ->setEnabled(e.row_operations);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(MENU_COPY_MAC_TEXT), this, &CPelodrixDlg::CopyMAC)->setEnabled(e.copy);
    menu->addAction(QString::fromUtf8(MENU_COPY_IP_TEXT), this, &CPelodrixDlg::CopyIP)->setEnabled(e.copy);
    QAction* copy = menu->addAction(QStringLiteral("&Copy row"), this, &CPelodrixDlg::CopyRow);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(e.copy);
    menu->addSeparator();
    QAction* exportList = menu->addAction(QStringLiteral("&Export list..."), this, &CPelodrixDlg::ExportList);
    exportList->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    menu->addAction(QStringLiteral("&Forget this site"), this, &CPelodrixDlg::ForgetSite)->setEnabled(e.forget_site);
    menu->addSeparator();
    menu->addAction(m_actAbout);
    return menu;
}

void CPelodrixDlg::ShowRowMenu(const QPoint& pos) {
    // The position is in the viewport's coordinates, both for indexAt() and for the mapping to the
    // screen below. Below the last row the index is invalid and the selection stays as it is.
    const QModelIndex at = m_ui->listDevices->indexAt(pos);
    // A click inside a selection of several rows keeps them all: the menu
    // then acts on every one.
    if (at.isValid() && !m_ui->listDevices->selectionModel()->isRowSelected(at.row(), at.parent()))
        m_ui->listDevices->selectRow(at.row());
    // exec() returns when the menu closes, and the temporary that owns the menu lives until then.
    RowMenu()->exec(m_ui->listDevices->viewport()->mapToGlobal(pos));
}

void CPelodrixDlg::contextMenuEvent(QContextMenuEvent* e) {
    WindowMenu()->exec(e->globalPos());
    e->accept();
}

// ---- the table ----

const device* CPelodrixDlg::SelectedDevice() const {
    // Null has two meanings for callers: no row is selected, or the first selected row is a device
    // not heard, which has no record.
    const QModelIndexList rows = m_ui->listDevices->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    return m_sorted->Record(rows.constFirst().row());
}

void CPelodrixDlg::SelectDevice(std::optional<device_key> key) {
    if (!key) {
        m_ui->listDevices->clearSelection();
        return;
    }
    // Only rows that pass the filter are searched. If the key is not among them the old selection
    // stays, so a caller has to compare afterwards, as RestoreSelection() does.
    for (int row = 0; row < m_sorted->rowCount(); ++row) {
        if (const device* d = m_sorted->Record(row); d != nullptr && d->key() == *key) {
            m_ui->listDevices->selectRow(row);
            m_ui->listDevices->scrollTo(m_sorted->index(row, 0));
            return;
        }
    }
}

// The result follows the shown order, and can be empty when the filter hides every heard device.
std::vector<const device*> CPelodrixDlg::ListedDevices() const {
    std::vector<const device*> out;
    out.reserve(static_cast<std::size_t>(m_sorted->rowCount()));
    // Devices not heard are not listed for exports and operations.
    for (int row = 0; row < m_sorted->rowCount(); ++row)
        if (const device* d = m_sorted->Record(row)) out.push_back(d);
    return out;
}

void CPelodrixDlg::UpdateDeviceCount() {
    // The count is of heard devices; those not heard are listed greyed
    // after them, whatever the order.
    int listed = 0;
    // Greyed rows have no record and are left out, so that this number can be compared with
    // HeardCount(), which ignores the filter.
    for (int row = 0; row < m_sorted->rowCount(); ++row)
        if (m_sorted->Record(row) != nullptr) ++listed;
    const int all = m_devices->HeardCount();
    const QString devices = all == 1 ? QStringLiteral("1 device") : QStringLiteral("%1 devices").arg(all);
    // With 12 devices heard and 3 passing the filter this reads "3 of 12 devices"; with all 12
    // listed, just "12 devices".
    m_ui->labelDeviceCount->setText(listed == all ? devices : QStringLiteral("%1 of %2").arg(listed).arg(devices));
}

// The sort in force and the clicked column go to sort_after_click(), which picks the next column
// and direction.
void CPelodrixDlg::SortByColumn(int column) {
    const list_sort next =
        sort_after_click({m_sorted->sortColumn(), m_sorted->sortOrder() == Qt::AscendingOrder}, column);
    Sort(next.column, next.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The proxy is sorted directly, not through the view, so the header's arrow has to be set by hand
// to match.
void CPelodrixDlg::Sort(int column, Qt::SortOrder order) {
    m_sorted->sort(column, order);
    m_ui->listDevices->horizontalHeader()->setSortIndicator(column, order);
    m_ui->listDevices->horizontalHeader()->setSortIndicatorShown(true);
}
