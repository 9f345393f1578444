// Ctrl-C (and SIGTERM) while a command runs: the command notices, ends what
// it does in an orderly way, says what it has, and exits 128 + the signal's
// number, as a shell reports a program that the signal ended.
#pragma once

class interrupt_watch {
public:
    // Catches SIGINT and SIGTERM until destroyed. A second signal of the
    // same kind ends the program at once, for a user who will not wait.
    interrupt_watch();
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    // The signal caught, or 0.
    static int signal_number();
    // 128 + the signal caught (130 for Ctrl-C); `otherwise` when none was.
    static int exit_code(int otherwise);
};
