#include "ui/dialog_fields.h"

#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

#include "ui/screen_fit.h"

bool ParseUInt(const QString& text, std::uint32_t& value) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    if (i == text.size() || !text[i].isDigit() || text[i].unicode() > 0x7F) return false;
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

void SetFixedDialogFrame(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    if (dialog->layout() != nullptr) dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    KeepOnScreen(dialog);
}
