/*
 * Puts the constructing thread under one shared C.UTF-8 locale for wcwidth and later restores its
 * old one; without that locale every character counts as 1 column.
 */
#include "platform/char_width.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

namespace {

locale_t utf8_locale() {
    static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

char_widths::char_widths() {
    if (utf8_locale() != nullptr) previous_ = ::uselocale(utf8_locale());
}

// Must run on the constructing thread, since uselocale affects only its caller.
char_widths::~char_widths() {
    if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

int char_widths::of(char32_t c) const {
    return utf8_locale() != nullptr ? ::wcwidth(static_cast<wchar_t>(c)) : 1;
}
