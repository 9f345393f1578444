// Device names and types are bytes from the network. Before a control shows
// one it becomes plain text that cannot act: bytes that are not UTF-8 and
// every character that steers the text instead of being a glyph (the rule of
// net/safe_text.h, which the terminal follows too) show as U+FFFD.
#pragma once

#include <QString>

#include <string_view>

QString display_text(std::string_view bytes);
