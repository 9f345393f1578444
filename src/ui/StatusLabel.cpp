/*
 * Sets up a plain-text, word-wrapping label whose preferred size is the room its text takes
 * unwrapped.
 */
#include "ui/StatusLabel.h"

#include <QFontMetrics>

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QSize StatusLabel::sizeHint() const {
    // Measured as the label draws it: the same flags, room without limit.
    const QFontMetrics fm(font());
    const QRect one_line = fm.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                           static_cast<int>(alignment()) | Qt::TextWordWrap, text());
    const QMargins m = contentsMargins();
    // All that surrounds the text is added back, or heightForWidth() would wrap it at this width.
    const int width = one_line.width() + m.left() + m.right() + 2 * margin() +
                      (indent() > 0 ? indent() : 0);
    return {width, heightForWidth(width)};
}
