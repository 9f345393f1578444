#include "platform/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

// A signal may land on any thread (a worker's, as often as the main one's),
// so the number is an atomic that is lock-free, which a handler may store to.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction old_int {}, old_term {};

extern "C" void on_signal(int sig) { caught.store(sig); }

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

int interrupt_watch::signal_number() { return caught.load(); }

int interrupt_watch::exit_code(int otherwise) {
    const int sig = caught.load();
    return sig != 0 ? 128 + sig : otherwise;
}
