#include "platform/interrupt.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t caught = 0;
struct sigaction old_int {}, old_term {};

extern "C" void on_signal(int sig) { caught = sig; }

}  // namespace

interrupt_watch::interrupt_watch() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    // The handler is reset as it runs: the next Ctrl-C is the system's.
    sa.sa_flags = SA_RESETHAND;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int);
    ::sigaction(SIGTERM, &sa, &old_term);
}

interrupt_watch::~interrupt_watch() {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGTERM, &old_term, nullptr);
}

int interrupt_watch::signal_number() { return caught; }

int interrupt_watch::exit_code(int otherwise) { return caught != 0 ? 128 + caught : otherwise; }
