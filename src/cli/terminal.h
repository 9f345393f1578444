// Small helpers for what the tool shows on a terminal.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// True when standard error is a terminal, so a progress line may be drawn.
bool stderr_is_terminal();

// Draws "label [#####.....] 42%" (and `extra`, if any) over the current line of
// standard error; does nothing when it is not a terminal.
void draw_progress(std::string_view label, int percent, std::string_view extra = {});

// Clears the progress line, if one was drawn.
void end_progress();

// Bytes as the terminal shows them: valid UTF-8 passes, control characters and
// bytes that are not UTF-8 become \xNN escapes.
std::string escape_for_terminal(std::string_view bytes);
