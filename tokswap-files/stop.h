// Stopping a worker.  SIGINT, SIGTERM and SIGHUP only set a flag, which the
// work looks at between files and between blocks of a file: the worker
// then removes its temporary files in plain code, never in a handler, and
// goes.  The parent can ask all workers to stop through a flag in the
// memory they share.
#ifndef TOKSWAP_FILES_STOP_H
#define TOKSWAP_FILES_STOP_H

#include <atomic>
#include <csignal>

// Installs the handlers, and makes *abort (shared, or null) a reason to
// stop as well.  For a worker; SIGPIPE is ignored there, so that a write
// to a closed pipe fails as an error that is reported.
void stop_on_signals(const std::atomic<int> *abort);

// The signal that asked this process to stop, or 0.
int stop_signal();

// Whether the work must stop now: a stop signal came, or *abort is set.
bool stopping();

// The signals that stop a run: SIGINT, SIGTERM and SIGHUP.
enum { STOP_SIGNAL_COUNT = 3 };
extern const int stop_signals[STOP_SIGNAL_COUNT];

// Adds the stop signals to set.
void add_stop_signals(sigset_t *set);

// The stop signals wait from hold to release (the commit is not
// interrupted).
void hold_stop_signals(sigset_t *old_mask);
void release_stop_signals(const sigset_t *old_mask);

// Ends the process by signal_number, as the shell expects of a program that
// a signal stopped.
[[noreturn]] void die_by_signal(int signal_number);

// Ends a forked process (a worker) with status, without the parent's exit
// handlers or buffers, which must not run twice.  In the coverage build the
// process's counters are written first, since _exit skips the handler that
// writes them.
[[noreturn]] void end_child(int status);

#endif
