/*
 * Reads numbers from dialog entries, sizes controls by font metrics, sets up the fixed dialog
 * frame and picks a file dialog's starting path. ReadUIntEntry leaves the parsing to ParseUInt and
 * adds the refusal box. SetFixedDialogFrame works on the dialog's existing layout and title, so
 * both must be set before it is called.
 */
#include "ui/dialog_fields.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

#include "ui/screen_fit.h"

bool ParseUInt(const QString& text, std::uint32_t& value) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    // isDigit also accepts digits of other scripts, hence the ASCII bound. A sign is refused,
    // while text after the digits is ignored: "80x" reads as 80.
    if (i == text.size() || !text[i].isDigit() || text[i].unicode() > 0x7F) return false;
    // 64 bits hold the capped value times ten plus a digit, so 4294967296 becomes 4294967295 and
    // further digits keep it there.
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(text[i].unicode() - '0'), 0xFFFFFFFFu);
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool ReadUIntEntry(QDialog* dialog, QLineEdit* edit, std::uint32_t& value) {
    std::uint32_t v = 0;
    if (!ParseUInt(edit->text(), v)) {
        QMessageBox::warning(dialog, QStringLiteral("Error"), QString::fromLatin1(TEXT_ENTER_POSITIVE_INTEGER));
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        return false;
    }
    value = v;
    return true;
}

void FitToDigits(QLineEdit* edit, int digits) {
    // The style's hint is 17 average characters and the frame around them.
    const QFontMetrics fm = edit->fontMetrics();
    // With a hint of 150 and an "x" 8 wide, the frame is 150 - 136 = 14.
    const int frame = std::max(0, edit->sizeHint().width() - fm.horizontalAdvance(QLatin1Char('x')) * 17);
    edit->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * digits + frame);
}

void FitToText(QAbstractButton* button) {
    const QFontMetrics fm = button->fontMetrics();
    button->setFixedWidth(fm.horizontalAdvance(button->text()) + 2 * fm.height());
}

void SetFixedDialogFrame(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    // A fixed-size layout sets the width, so the caption's room is an item
    // of its own: no height, and no gap around it.
    QFont caption = dialog->font();
    caption.setBold(true);
    const QFontMetrics fm(caption);
    const int width = fm.horizontalAdvance(dialog->windowTitle()) + 6 * fm.height();
    auto* room = new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The layout takes ownership of the spacer; without a box or grid layout it is deleted here.
    if (auto* box = qobject_cast<QBoxLayout*>(dialog->layout()))
        box->insertSpacerItem(0, room);
    else if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
    else
        delete room;
    if (dialog->layout() != nullptr) dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    KeepOnScreen(dialog);
}

QString StartOfFileDialog(const QString& entry) {
    const QString path = entry.trimmed();
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isAbsolute()) {
        // For a missing /data/fw.bin, the dialog starts in /data if that folder exists.
        if (info.exists()) return info.absoluteFilePath();
        if (info.absoluteDir().exists()) return info.absolutePath();
    }
    return QDir::homePath();
}
