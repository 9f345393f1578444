#include "ui/safe_text.h"

#include <QStringDecoder>

namespace {

bool steers_text(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c == 0x2028 || c == 0x2029) return true;              // line and paragraph separators
    if (c == 0x200E || c == 0x200F || c == 0x061C) return true;  // directional marks
    if (c >= 0x202A && c <= 0x202E) return true;              // embeddings and overrides
    if (c >= 0x2066 && c <= 0x2069) return true;              // isolates
    return false;
}

}  // namespace

QString display_text(std::string_view bytes) {
    // The decoder's default is to put U+FFFD for every malformed sequence.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Every character to replace lies in the basic plane, so surrogate
    // halves can pass untouched.
    for (QChar& c : text)
        if (steers_text(c.unicode())) c = QChar(QChar::ReplacementCharacter);
    return text;
}
