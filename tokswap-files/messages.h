// Every message of tokswap-files: the lines on standard error, and the line
// -v writes for each file changed.  Each is written whole with one system
// call, so that lines from several processes never mix; while a progress
// line is drawn on the terminal, each first blanks it, so that it stands on
// a line of its own.
//
// Failures follow one of two conventions throughout tokswap-files:
// - A function about a file, a path or a step of the run returns false
//   (or null) after a message: the message names what failed, and its
//   caller only passes the failure on.  Memory that runs out is said so
//   by say_out_of_memory, the same way.
// - A wrapper of a system call returns 0 or an errno and writes nothing:
//   its caller names the file in the message.
// Only main ends the process (and, before anything is read, the parsing
// of the command line that it calls: usage_error, try_help, --help), and
// the path of a stop signal (stop.h); a worker process ends in
// run/workers.  So no helper exits: when memory ran out, main, which asks
// memory_ran_out() after each step that allocates, ends the run at once
// with status 2, as it does after die.
#ifndef TOKSWAP_FILES_MESSAGES_H
#define TOKSWAP_FILES_MESSAGES_H

#include <atomic>
#include <cstddef>

// The room the progress line may take, in columns.
enum { PROGRESS_WIDTH = 160 };

// From here on a progress line is drawn on standard error: *width, in
// memory that the processes share, is the widest one drawn so far (0 until
// one is), set before it is drawn.  Messages to that terminal then blank
// that many columns first.  For the processes forked after the call too.
void share_progress_line(const std::atomic<int> *width);

// Blanks the progress line for good, once no process draws or writes any
// more.
void end_progress_line();

extern const char program_name[];

// Every message, list, diff and progress line is checked: a write that
// fails sets a flag (the run's status is then 2), and a failure of standard
// output is reported on standard error, once.  From share_output_failures
// on, the flag is *failed, in memory that the processes share.
void share_output_failures(std::atomic<int> *failed);
void note_output_failure(int fd, int error);
bool output_failed();

// From here on, for the processes forked after the call too, reports on
// standard error are coloured: the subject bold, what went wrong red.
void colour_messages(bool on);

// "tokswap-files: SUBJECT: WHAT: reason"; what may be null, and error 0
// leaves the reason out.
void report(const char *subject, const char *what, int error);

// "tokswap-files: TEXT".
void note(const char *text);

// "tokswap-files: out of memory", and from then on memory_ran_out() is
// true, in every thread of the process.
void say_out_of_memory();
bool memory_ran_out();

// For main alone, the only place the process ends: report (or
// say_out_of_memory), then exit with status 2 (messages held are written
// first, or dropped, as release_messages says).
[[noreturn]] void die(const char *subject, const char *what, int error);
[[noreturn]] void out_of_memory();

// A mistake on the command line: "tokswap-files: " and the parts that are
// given, then the hint to try --help; status 2.
[[noreturn]] void usage_error(const char *a, const char *b = nullptr, const char *c = nullptr,
                              const char *d = nullptr);

// The hint alone, after a mistake that getopt_long has named; status 2.
[[noreturn]] void try_help();

// "tokswap-files: " and the parts (at most twelve), a line of its own.
void say(const char *const *parts, size_t count);

// From here on the messages of the calling thread wait in memory, until
// release_messages writes them (or drops them, when write is false).  An
// exit after a message (die, out_of_memory) first asks ready():
// the messages, that one too, are written when it says true and dropped
// when it says false.  While the pairs load beside the walk, the walk's
// messages so come after the pairs', as when the two ran in turn, and not
// at all when the pairs cannot be loaded.
void hold_messages(bool (*ready)());
void release_messages(bool write);

// Names a file left out, and why (under -v and --json): on standard error
// unless set_message_outputs said otherwise.
void report_skip(const char *path, const char *cause);

// From here on, for the processes forked after the call too: whether
// report_skip writes on standard error (under -v), and whether report,
// report_skip, line_message and say_out_of_memory also write their event
// as a line of --json on standard output.
void set_message_outputs(bool name_skips, bool json);
bool json_events();

// A whole line of --json (json.h) on standard output, held with the
// messages while they are held.
void json_event(const char *line, size_t size);

// Ends the line (json_close_line) and hands it to json_event; the line is
// emptied for the next.  A line that ran out of memory is dropped, and
// standard output counted as failed.
struct JsonLine;
void json_end(JsonLine *j);

// "tokswap-files: PATH:LINE: " and the parts (at most eight): a line of the
// pairs file.
void line_message(const char *path, unsigned long line, const char *const *parts, size_t count);

// -v's line for a file changed, on fd: the identifiers renamed, a tab, the
// path.
void name_changed_file(int fd, const char *path, unsigned long long replaced);

#endif
