// The main window's keys and the table's selection: which keys act where,
// and that the selection stays on its device while the filter changes.
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "ui/DeviceSortProxy.h"
#include "ui/PelodrixDlg.h"
#include "ui_main_window.h"

void CPelodrixDlg::keyPressEvent(QKeyEvent* e) {
    // Enter presses the push button that has the focus (Scan when the window
    // opens). Anywhere else (the table, the filter box) it does nothing: a
    // stray Enter must neither end the window nor empty the list for a scan.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            if (button->isEnabled()) button->click();
        return;
    }
    // Escape never ends this window: it is pressed to leave a box, a menu or
    // a dialog, and one press too many would take the device list with it.
    // In the filter box it empties the box.
    if (e->key() == Qt::Key_Escape && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (focusWidget() == m_ui->filterDevices) m_ui->filterDevices->clear();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool CPelodrixDlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && (watched == m_ui->listDevices || watched == m_ui->filterDevices)) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Down && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // From the filter box Down goes on into the list.
            if (watched == m_ui->filterDevices) m_ui->listDevices->setFocus(Qt::TabFocusReason);
            // With nothing selected the first Down selects the first row;
            // the view alone would step past the row it keeps as current.
            if (SelectFirstRow() || watched == m_ui->filterDevices) return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

bool CPelodrixDlg::SelectFirstRow() {
    if (m_ui->listDevices->selectionModel()->hasSelection() || m_sorted->rowCount() == 0) return false;
    m_ui->listDevices->selectRow(0);
    m_ui->listDevices->scrollTo(m_sorted->index(0, 0));
    return true;
}

void CPelodrixDlg::OnFilterChanged(const QString& text) {
    std::optional<device_key> selected = m_hiddenSelection;
    if (const device* d = SelectedDevice()) selected = d->key();
    // When the current row leaves the view, the view makes the row after it
    // current and selected; the buttons act on the selection, so no row is
    // current while the rows change, and the selection is set back here to
    // the device it was on, or to none.
    m_bRestoringSelection = true;
    m_ui->listDevices->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    m_sorted->SetFilterText(text);
    m_bRestoringSelection = false;
    RestoreSelection(selected);
}

void CPelodrixDlg::RestoreSelection(std::optional<device_key> key) {
    m_bRestoringSelection = true;
    m_hiddenSelection.reset();
    SelectDevice(key);
    const device* selected = SelectedDevice();
    if (key && (selected == nullptr || selected->key() != *key)) {  // hidden by the filter
        m_ui->listDevices->selectionModel()->clear();
        m_hiddenSelection = key;
    }
    m_bRestoringSelection = false;
}
