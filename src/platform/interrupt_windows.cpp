#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> caught{0};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // The second one is the system's: the program ends at once.
            if (caught.load() != 0) return FALSE;
            // Reported as SIGINT, so the exit code is 130 as on Linux.
            caught.store(SIGINT);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

interrupt_watch::interrupt_watch() { SetConsoleCtrlHandler(on_console_event, TRUE); }

interrupt_watch::~interrupt_watch() { SetConsoleCtrlHandler(on_console_event, FALSE); }

int interrupt_watch::signal_number() { return caught.load(); }

int interrupt_watch::exit_code(int otherwise) {
    const int sig = caught.load();
    return sig != 0 ? 128 + sig : otherwise;
}
