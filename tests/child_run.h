// Runs a program as a child process with its standard streams under the
// test's control: standard input fed from a generator (so inputs of any size
// never sit in memory whole), opened from a path, a pseudo-terminal or
// closed; standard output handed to a sink chunk by chunk, closed, bound to
// a given descriptor or held unread; standard error on a pipe or a
// pseudo-terminal; a working directory and limits on the address space and
// on open descriptors set in the child before exec.  Descriptors 0..2 of the test must be open
// (tests/test_main.cpp sees to it), or a pipe made here could take one of
// their numbers and be clobbered when the child's streams are set up.
#ifndef TOKSWAP_TESTS_CHILD_RUN_H
#define TOKSWAP_TESTS_CHILD_RUN_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class Stdin { Pipe, Path, Terminal, Closed };

struct ChildSpec {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // extra NAME=value settings
    std::string dir;               // the child's working directory; empty: the test's
    Stdin stdin_from = Stdin::Pipe;
    // With Stdin::Pipe: fills up to size bytes of standard input and returns
    // how many; 0 ends it.  Unset: empty standard input.
    std::function<size_t(char *data, size_t size)> input;
    // With Stdin::Path: opened for reading, relative to dir; a file or a
    // directory.
    std::string stdin_path;
    // Receives standard output.  Unset: it is collected in ChildResult::out.
    std::function<void(const char *data, size_t size)> output;
    bool close_stdout = false;
    int stdout_fd = -1; // bound to standard output when >= 0
    // The child's ends of the standard input and output pipes non-blocking,
    // and each pipe one page, so that the child meets EAGAIN again and again.
    bool nonblocking = false;
    unsigned long address_space = 0; // RLIMIT_AS in bytes; 0 leaves it alone
    unsigned long open_files = 0;    // RLIMIT_NOFILE, soft and hard; 0 leaves it alone
    // Called with the child's process ID once it runs (to signal it, say).
    std::function<void(int pid)> started;
    // Standard error on a pseudo-terminal; ChildResult::err then holds what
    // the terminal passed on (each line feed as "\r\n").
    bool stderr_terminal = false;
    // Standard output on a pseudo-terminal of its own; ChildResult::out then
    // holds what the terminal passed on.
    bool stdout_terminal = false;
    // Standard input and standard error on one pseudo-terminal, as a user at
    // a terminal has them: each time the terminal has passed on more, type
    // is given all it has shown so far (ChildResult::err) and the test's
    // end of the terminal (to look at its settings, say), and returns the
    // keys to type next, or "".
    std::function<std::string(const std::string &shown, int terminal)> type;
    // When set, standard output is a pipe of one page that is read only once
    // this returns true for what standard error holds so far (or standard
    // error has ended): until then the child's writes to it wait.
    std::function<bool(const std::string &err)> hold_stdout_until;
};

struct ChildResult {
    int status;      // exit status, or 128 + signal number
    std::string out; // standard output, when no sink was given
    std::string err; // standard error
};

ChildResult run_child(const ChildSpec &request);

// A generator of standard input that serves one string.
std::function<size_t(char *, size_t)> input_of(std::string text);

// argv behind the words of TOKSWAP_WRAPPER when it is set (for example
// "valgrind --error-exitcode=1 -q"), so the program runs under the wrapper.
std::vector<std::string> wrapped(const std::vector<std::string> &argv);

// Writes path with count lines, line i printed by format from i and i again
// (for example "n%u m%u\n"); returns path.
std::string write_numbered_lines(const std::string &path, unsigned count, const char *format);

// A new directory under the system's temporary directory, removed with all
// it holds when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

#endif
