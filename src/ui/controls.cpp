/*
 * Scales a dialog from template units to pixels. The constructor measures the font once into two
 * base values, x() and y() convert with them, and apply() first sizes the child widgets that carry
 * a "dluSize" property, then walks the dialog's layout and those nested in it.
 */
#include "ui/controls.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QLayout>
#include <QSpacerItem>

#include <algorithm>

// ---- dialog_units ----

dialog_units::dialog_units(const QFont& font) {
    const QFontMetrics fm(font);
    // The platform's rule: the average width of the 52 letters, rounded.
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // letters / 26 is twice the average width, so adding 1 and halving rounds it: 390 gives 15,
    // then 16 / 2 = 8 for an average of 7.5. The floor of 1 keeps sizes from collapsing to zero.
    base_x_ = std::max(1, (letters / 26 + 1) / 2);
    base_y_ = std::max(1, fm.height());
}

// Adding half the divisor rounds to the nearest pixel: 50 units at base 7 give 352 / 4 = 88.
int dialog_units::x(int dlu) const { return (dlu * base_x_ + 2) / 4; }

int dialog_units::y(int dlu) const { return (dlu * base_y_ + 4) / 8; }

namespace {

void apply_to_layout(const dialog_units& du, QLayout* layout) {
    if (layout == nullptr) return;
    const QMargins m = layout->contentsMargins();
    // The numbers are replaced in place, so a second run would scale them again: at base 7 a
    // margin of 7 becomes 12, then 21.
    layout->setContentsMargins(du.x(m.left()), du.y(m.top()), du.x(m.right()), du.y(m.bottom()));
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        // Qt reports an unset spacing as -1, which counts as 0 here.
        grid->setHorizontalSpacing(du.x(std::max(0, grid->horizontalSpacing())));
        grid->setVerticalSpacing(du.y(std::max(0, grid->verticalSpacing())));
    } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        // A box has one spacing, scaled by width or height according to the way it runs.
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
    // changeSize() takes effect only once the layout is invalidated.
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
