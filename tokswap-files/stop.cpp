/*
 * Turns stop signals into a flag that the work polls through stopping(), together with an optional
 * shared abort flag. The mask functions put off delivery around a step, and the last two functions
 * end the process.
 */
#include "stop.h"

#include <cstring>
#include <unistd.h>

const int stop_signals[STOP_SIGNAL_COUNT] = {SIGINT, SIGTERM, SIGHUP};

namespace {

volatile sig_atomic_t requested = 0;
const std::atomic<int> *shared_abort = nullptr;

void note_stop(int signal_number)
{
    // The first signal wins: SIGTERM after SIGINT leaves stop_signal() at SIGINT.
    if (requested == 0)
        requested = signal_number;
}

} // namespace

void stop_on_signals(const std::atomic<int> *abort)
{
    shared_abort = abort;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    // No SA_RESTART: a write that waits on a full pipe returns, and the
    // worker sees that it must stop.
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    for (int s : stop_signals)
        sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int stop_signal()
{
    return requested;
}

bool stopping()
{
    return requested != 0 || (shared_abort != nullptr && shared_abort->load(std::memory_order_relaxed) != 0);
}

void add_stop_signals(sigset_t *set)
{
    for (int s : stop_signals)
        sigaddset(set, s);
}

void hold_stop_signals(sigset_t *old_mask)
{
    sigset_t held;
    sigemptyset(&held);
    add_stop_signals(&held);
    sigprocmask(SIG_BLOCK, &held, old_mask);
}

void release_stop_signals(const sigset_t *old_mask)
{
    // Puts back the whole earlier mask, so a signal blocked before the hold stays blocked.
    sigprocmask(SIG_SETMASK, old_mask, nullptr);
}

#ifdef TOKSWAP_COVERAGE
extern "C" void __gcov_dump(void);
#endif

void end_child(int status)
{
#ifdef TOKSWAP_COVERAGE
    __gcov_dump();
#endif
    _exit(status);
}

void die_by_signal(int signal_number)
{
#ifdef TOKSWAP_COVERAGE
    __gcov_dump();
#endif
    // The default action comes back before the unblocking, or a pending signal would only run
    // note_stop. While blocked, raise would not end the process.
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}
