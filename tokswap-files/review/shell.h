// A command of the user's (an editor, a pager) run by the shell on the
// terminal, as git runs them: the review waits for it to end.
#ifndef TOKSWAP_FILES_SHELL_H
#define TOKSWAP_FILES_SHELL_H

#include <cstddef>

// Runs command through "sh -c", with path (when not null) as its first
// argument after the command's own words, standard input from input_fd
// (when >= 0) and standard output on standard error (the terminal).  The
// process's wait status, or -1 with errno when it cannot be run.
int run_shell_command(const char *command, const char *path, int input_fd);

// Writes all of data to fd; false (errno set) when a write fails.
bool write_all(int fd, const void *data, size_t size);

#endif
