/*
 * Passes display_utf8's result on with its length, without relying on a terminator.
 */
#include "ui/safe_text.h"

#include "net/safe_text.h"

QString display_text(std::string_view bytes) {
    const std::string text = display_utf8(bytes);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
