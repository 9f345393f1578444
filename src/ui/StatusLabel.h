// A label for a line of status: it wraps only when its room is too narrow
// for the text, and then grows as tall as the wrapped lines need, so that
// no word of the text is ever cut off.
#pragma once

#include <QLabel>

class StatusLabel final : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // The whole text on one line. A word-wrapping QLabel asks for a part of
    // that width only, and would wrap even where the room is there.
    QSize sizeHint() const override;
};
