// Keeping the window and its dialogs whole on small or scaled screens: the
// device table's columns fit the table's width, a dialog fits the screen's
// free area, and a remembered window size is reused only where it fits.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QDialog;
class QFontMetrics;
class QSettings;
class QTableView;
class QWidget;

// The widths of the device table's columns, in their order, over `width`
// pixels: equal columns while each holds `whole` (a whole MAC or dotted
// address); else the device's MAC and address stay `whole`, and the local
// interface, names and types share the rest, the local interface never
// wider than `whole` and none narrower than `least`.
QList<int> FitColumnWidths(int width, int whole, int least);

// The least column width that shows a whole MAC address or dotted address
// at this font, with the cell's own margins.
int WidestAddressText(const QFontMetrics& fm);

// The table width (without its frame) that shows the MAC and address
// columns whole and the others at `least`.
int LeastFittedTableWidth(int whole, int least);

// Keeps the columns of a table fitted to its width as it changes. Widths the
// user has set (or that were restored) stay as long as they fit; once they
// no longer do, the columns are fitted again.
class ColumnFitter : public QObject {
    Q_OBJECT
public:
    ColumnFitter(QTableView* table, int whole, int least);

    void Fit();
    // Widths were restored from a saved state: keep them, unless they do not fit.
    void KeepRestoredWidths();
    bool Overflows() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int AvailableWidth() const;

    QTableView* m_table;
    // Compared with what the filter sees, never reached through the table:
    // while the table is destroyed its viewport still sends events, and the
    // table is no longer a scroll area then.
    QWidget* m_viewport;
    int m_whole;
    int m_least;
    bool m_fitting = false;
    bool m_userWidths = false;
};

// Keeps `dialog` inside the free area of its screen whenever it is shown or
// grows: first its vertical gaps get smaller, then, if that is not enough,
// its controls go into a scrolling area; it is moved into view as needed.
void KeepOnScreen(QDialog* dialog);

// A window's geometry is remembered with the scale and the frame it had, and
// reused only at the same scale and where that frame fits the screen's free
// area now.
void StoreWindowGeometry(QSettings& settings, const QString& key, const QWidget* window);
// The saved geometry to restore, or empty when there is none that fits.
QByteArray WindowGeometryToReuse(const QSettings& settings, const QString& key, const QWidget* window);
