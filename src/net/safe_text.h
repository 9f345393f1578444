// Device names and types are bytes from the network, and command-line entries
// are echoed back: before a terminal, a JSON reader or the window shows one,
// it becomes text that cannot act. One rule decides which characters steer
// text instead of being glyphs: C0 controls, DEL, C1 controls, line and
// paragraph separators, bidirectional marks, embeddings, overrides and
// isolates, and the invisible format characters (zero-width spaces and
// joiners, word joiner, byte order mark, tag characters and the like), with
// which a name can show as another ("Invoice \u{202E}gpj.exe" reads as
// "Invoice exe.jpg") or move the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True for a character that steers text (the rule above).
bool steers_text(char32_t c);

// True when `bytes` is valid UTF-8 (RFC 3629: no overlong form, surrogate or
// value past U+10FFFF).
bool is_utf8(std::string_view bytes);

// For a terminal: valid UTF-8 passes; a byte that is not part of valid UTF-8,
// a C0 control and DEL become \xNN; any other character that steers text
// becomes \u{XXXX}; a backslash becomes \\, so that what is shown reads back
// unambiguously.
std::string terminal_text(std::string_view bytes);

// Columns that text made by terminal_text takes on a terminal (wcwidth of
// each character; wide East Asian characters count two, combining marks none).
std::size_t display_width(std::string_view utf8);

// `text` (made by terminal_text) followed by blanks up to `width` columns.
std::string pad_to_width(std::string_view text, std::size_t width);

// For the window: valid UTF-8 in which every byte that is not part of valid
// UTF-8 and every character that steers text is U+FFFD.
std::string display_utf8(std::string_view bytes);

// Serialized JSON (valid UTF-8) in which every character that steers text
// and is still raw is written as \uXXXX (a surrogate pair above U+FFFF):
// the same document, safe to print. Bytes that are not UTF-8 become \ufffd.
std::string json_escape_steering(std::string_view json);
