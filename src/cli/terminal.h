// Small helpers for what the tool shows on a terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// True when a progress line may be drawn on standard error: it is a terminal
// that can clear a line (TERM is not "dumb") and NO_COLOR is unset or empty.
bool may_draw();

// Draws "label [#####.....] 42%" (and `extra`, if any) over the current line of
// standard error; does nothing unless may_draw().
void draw_progress(std::string_view label, int percent, std::string_view extra = {});

// Clears the progress line, if one was drawn.
void end_progress();

// An entry the user gave, to quote in a message: whole when it has at most
// `limit` bytes, otherwise its start, then "... (N bytes)". The message is
// made safe for the terminal as a whole (terminal_text) when printed.
std::string shorten_entry(std::string_view entry, std::size_t limit = 64);
