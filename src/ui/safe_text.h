// Device names and types are bytes from the network. Before a control shows
// one it becomes plain text that cannot act: bytes that are not UTF-8 and
// every character that steers the text instead of being a glyph (C0 and C1
// controls, line and paragraph separators, bidirectional overrides) show as
// U+FFFD.
#pragma once

#include <QString>

#include <string_view>

QString display_text(std::string_view bytes);
