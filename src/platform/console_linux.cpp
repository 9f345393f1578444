/*
 * Needs no console setup; isatty on the descriptor answers for standard error.
 */
#include "platform/console.h"

#include <unistd.h>

void console_start() {}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
