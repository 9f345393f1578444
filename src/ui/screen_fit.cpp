#include "ui/screen_fit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "net/columns.h"

// ---- the device table's columns ----

namespace {

// How a column takes its part of the table's width: a device's MAC and
// address are shown whole, the local interface (an address too) shares the
// room left but never takes more than a whole address, and the texts the
// devices send share what remains.
enum class column_room { whole, capped, shared };

column_room RoomOf(const device_column& c) {
    if (c.key == column_of("mac").key || c.key == column_of("ip").key) return column_room::whole;
    if (c.key == column_of("interface").key) return column_room::capped;
    return column_room::shared;
}

}  // namespace

QList<int> FitColumnWidths(int width, int whole, int least) {
    const int count = static_cast<int>(device_columns.size());
    QList<int> w(count, std::max(0, width) / count);
    // `whole` carries a pixel of slack for fractional glyph advances: a
    // column one pixel narrower still shows the whole text.
    if (w[0] + 1 >= whole) return w;
    const auto columns = [](column_room room) {
        return static_cast<int>(std::count_if(device_columns.begin(), device_columns.end(),
                                              [room](const device_column& c) { return RoomOf(c) == room; }));
    };
    const int wholes = columns(column_room::whole);
    const int capped = columns(column_room::capped);
    const int texts = count - wholes - capped;
    int rest = width - wholes * whole;
    const int cap = std::clamp(count > wholes ? rest / (count - wholes) : 0, least, std::max(least, whole));
    rest -= capped * cap;
    // What the texts share is split evenly; odd pixels go to the first.
    int odd = texts > 0 ? rest % texts : 0;
    for (int c = 0; c < count; ++c) {
        switch (RoomOf(device_columns[c])) {
            case column_room::whole: w[c] = whole; break;
            case column_room::capped: w[c] = cap; break;
            case column_room::shared:
                w[c] = std::max(least, rest / texts + (odd > 0 ? 1 : 0));
                if (odd > 0) --odd;
                break;
        }
    }
    return w;
}

int WidestAddressText(const QFontMetrics& fm) {
    // Advances are fractional: measure whole texts made of the widest glyphs.
    auto widest = [&fm](std::string_view glyphs) {
        QChar best = QLatin1Char(glyphs[0]);
        for (const char c : glyphs)
            if (fm.horizontalAdvance(QString(16, QLatin1Char(c))) > fm.horizontalAdvance(QString(16, best)))
                best = QLatin1Char(c);
        return best;
    };
    const QString hex(2, widest("0123456789ABCDEF"));
    const QString digits(3, widest("0123456789"));
    const QString mac = QStringList(6, hex).join(QLatin1Char(':'));
    const QString ip = QStringList(4, digits).join(QLatin1Char('.'));
    return std::max(fm.horizontalAdvance(mac), fm.horizontalAdvance(ip)) + 1;
}

int LeastFittedTableWidth(int whole, int least) {
    int width = 0;
    for (const device_column& c : device_columns) width += RoomOf(c) == column_room::whole ? whole : least;
    return width;
}

ColumnFitter::ColumnFitter(QTableView* table, int whole, int least)
    : QObject(table), m_table(table), m_viewport(table->viewport()), m_whole(whole), m_least(least) {
    m_viewport->installEventFilter(this);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, [this] {
        if (!m_fitting) m_userWidths = true;
    });
}

int ColumnFitter::AvailableWidth() const {
    // Before the table is first laid out its viewport has no size yet; the
    // frame's inside stands for it then.
    if (m_table->viewport()->testAttribute(Qt::WA_Resized) || m_table->isVisible()) return m_table->viewport()->width();
    return m_table->contentsRect().width();
}

void ColumnFitter::Fit() {
    const QList<int> widths = FitColumnWidths(AvailableWidth(), m_whole, m_least);
    m_fitting = true;
    const int count = std::min(static_cast<int>(widths.size()), m_table->horizontalHeader()->count());
    for (int c = 0; c < count; ++c)
        m_table->setColumnWidth(c, widths[c]);
    m_fitting = false;
    m_userWidths = false;
}

void ColumnFitter::KeepRestoredWidths() {
    // Checked against the table's width once it is shown at its restored size.
    m_userWidths = true;
    if (m_table->isVisible() && Overflows()) Fit();
}

bool ColumnFitter::Overflows() const { return m_table->horizontalHeader()->length() > AvailableWidth(); }

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == m_viewport) {
        // A vertical scroll bar coming or going, or the window resized. Only
        // the height changes when the user has widened a column past the
        // table's edge and the sideways scroll bar appears: that stays.
        const auto* resize = event->type() == QEvent::Resize ? static_cast<QResizeEvent*>(event) : nullptr;
        const bool widthChanged = resize == nullptr || resize->size().width() != resize->oldSize().width();
        if (widthChanged && (!m_userWidths || Overflows())) Fit();
    }
    return QObject::eventFilter(watched, event);
}

// ---- dialogs on the screen ----

namespace {

const QScreen* ScreenOf(const QWidget* w) {
    if (w->screen() != nullptr) return w->screen();
    return QGuiApplication::primaryScreen();
}

// The window frame around the client area: the real one once the window is
// up, else what a title bar and borders usually take.
QMargins FrameOf(const QWidget* w) {
    if (w->isVisible() && w->windowHandle() != nullptr) {
        const QMargins m = w->windowHandle()->frameMargins();
        if (!m.isNull()) return m;
    }
    return {4, 28, 4, 4};
}

class dialog_fitter : public QObject {
public:
    explicit dialog_fitter(QDialog* dialog) : QObject(dialog), m_dialog(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_dialog) {
            if (event->type() == QEvent::Show) {
                Fit();
            } else if (event->type() == QEvent::Resize && m_dialog->isVisible() && !m_busy) {
                // Grown by its layout (a line of text shown, say): check again
                // once the resize is done.
                QPointer<dialog_fitter> self(this);
                QTimer::singleShot(0, this, [self] {
                    if (self) self->Fit();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct gap {
        QSpacerItem* item;
        int full;  // its height in the .ui form
    };

    void CollectGaps(QLayout* layout) {
        if (layout == nullptr) return;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QSpacerItem* s = item->spacerItem()) {
                if (s->sizeHint().height() > 0 && (s->expandingDirections() & Qt::Horizontal) == 0)
                    m_gaps.push_back({s, s->sizeHint().height()});
            } else if (item->layout() != nullptr) {
                CollectGaps(item->layout());
            }
        }
    }

    // Takes `excess` pixels out of the vertical gaps, none below a quarter
    // of its height in the form; returns what is still missing.
    int Tighten(int excess) {
        if (!m_gapsCollected) {
            CollectGaps(m_dialog->layout());
            m_gapsCollected = true;
        }
        int spare = 0;
        for (const gap& g : m_gaps) spare += g.item->sizeHint().height() - g.full / 4;
        if (spare <= 0) return excess;
        const double keep = std::max(0.0, 1.0 - static_cast<double>(excess) / spare);
        for (const gap& g : m_gaps) {
            const int now = g.item->sizeHint().height();
            const int floor = g.full / 4;
            const int h = floor + static_cast<int>(std::floor((now - floor) * keep));
            g.item->changeSize(g.item->sizeHint().width(), h, g.item->sizePolicy().horizontalPolicy(),
                               g.item->sizePolicy().verticalPolicy());
        }
        m_dialog->layout()->invalidate();
        m_dialog->layout()->activate();
        return std::max(0, excess - spare);
    }

    // The controls go into a scrolling area that fills the dialog; their
    // tab order stays as it was.
    void Scroll() {
        QList<QWidget*> chain;
        for (QWidget* w = m_dialog->nextInFocusChain(); w != nullptr && w != m_dialog; w = w->nextInFocusChain())
            if (m_dialog->isAncestorOf(w)) chain << w;
        QWidget* focused = m_dialog->focusWidget();

        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("scrollPage"));
        page->setLayout(m_dialog->layout());  // takes the layout and its controls over
        m_area = new QScrollArea(m_dialog);
        m_area->setObjectName(QStringLiteral("scrollArea"));
        m_area->setFrameShape(QFrame::NoFrame);
        m_area->setFocusPolicy(Qt::NoFocus);
        m_area->setWidgetResizable(true);
        m_area->setWidget(page);
        auto* outer = new QVBoxLayout(m_dialog);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(m_area);
        m_dialog->setMinimumSize(0, 0);
        m_dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);

        for (int i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
        if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
        // The control that gets the focus comes into view; of one that spans
        // a whole row (a check box), the part its text takes.
        connect(qApp, &QApplication::focusChanged, m_area, [area = m_area](QWidget*, QWidget* now) {
            QWidget* content = area->widget();
            if (now == nullptr || content == nullptr || !content->isAncestorOf(now)) return;
            const QRect r(now->mapTo(content, QPoint(0, 0)),
                          QSize(std::min(now->width(), std::max(1, now->sizeHint().width())), now->height()));
            area->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 4, r.height() / 2 + 4);
        });
    }

    void Fit() {
        if (m_busy) return;
        m_busy = true;
        const QRect avail = ScreenOf(m_dialog)->availableGeometry();
        const QMargins frame = FrameOf(m_dialog);
        const QSize room(avail.width() - frame.left() - frame.right(), avail.height() - frame.top() - frame.bottom());
        if (m_area == nullptr) {
            if (m_dialog->layout() != nullptr) m_dialog->layout()->activate();
            QSize need = m_dialog->size();
            if (need.height() > room.height() && m_dialog->layout() != nullptr) {
                Tighten(need.height() - room.height());
                need = m_dialog->size();
            }
            if (need.height() > room.height() || need.width() > room.width()) Scroll();
        }
        if (m_area != nullptr) {
            // As large as its controls, as far as the screen lets it.
            QWidget* page = m_area->widget();
            const QSize content = page->layout() != nullptr ? page->layout()->totalMinimumSize() : page->sizeHint();
            const int bar = m_area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_area);
            QSize want = content;
            if (want.height() > room.height()) want.rwidth() += bar;
            if (want.width() > room.width()) want.rheight() += bar;
            want = want.boundedTo(room);
            if (want != m_dialog->size()) m_dialog->resize(want);
        }
        // Into view, the title bar first.
        QRect where(m_dialog->pos(), m_dialog->size().grownBy(frame));
        if (!avail.contains(where)) {
            where.moveLeft(std::clamp(where.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - where.width())));
            where.moveTop(std::clamp(where.top(), avail.top(), std::max(avail.top(), avail.bottom() + 1 - where.height())));
            m_dialog->move(where.topLeft());
        }
        m_busy = false;
    }

    QDialog* m_dialog;
    QScrollArea* m_area = nullptr;
    std::vector<gap> m_gaps;
    bool m_gapsCollected = false;
    bool m_busy = false;
};

}  // namespace

void KeepOnScreen(QDialog* dialog) { new dialog_fitter(dialog); }

// ---- the remembered window geometry ----

void StoreWindowGeometry(QSettings& settings, const QString& key, const QWidget* window) {
    settings.setValue(key, window->saveGeometry());
    settings.setValue(key + QStringLiteral("Scale"), window->devicePixelRatioF());
    settings.setValue(key + QStringLiteral("Frame"), window->frameGeometry().size());
}

QByteArray WindowGeometryToReuse(const QSettings& settings, const QString& key, const QWidget* window) {
    const QByteArray geometry = settings.value(key).toByteArray();
    const QVariant scale = settings.value(key + QStringLiteral("Scale"));
    const QSize frame = settings.value(key + QStringLiteral("Frame")).toSize();
    if (geometry.isEmpty() || !scale.isValid() || !frame.isValid()) return {};
    // A size taken at another scale means another size on the screen.
    if (std::abs(scale.toDouble() - window->devicePixelRatioF()) > 0.01) return {};
    const QSize room = ScreenOf(window)->availableGeometry().size();
    if (frame.width() > room.width() || frame.height() > room.height()) return {};
    return geometry;
}
