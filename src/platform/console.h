// The terminal a command-line program writes to.
#pragma once

// Readies the console for UTF-8 text and the escape sequences that redraw a
// progress line (Windows: the console's output code page and its virtual
// terminal mode; nothing to do on Linux). Call once at start.
void console_start();

// Whether standard error is a terminal (not a file or a pipe).
bool stderr_is_terminal();
