#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

void console_start() {
    // The programs write UTF-8; without this the console shows it in the
    // OEM code page.
    SetConsoleOutputCP(CP_UTF8);
    // Since Windows 10 the console understands "\r\033[K" once asked to.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool stderr_is_terminal() {
    // _isatty is true for any character device (NUL too): only a console
    // that answers GetConsoleMode is a terminal.
    DWORD mode = 0;
    return ::_isatty(::_fileno(stderr)) != 0 && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}
