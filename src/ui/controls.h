// The conversion of dialog-template units to pixels at the dialog's font.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;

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
