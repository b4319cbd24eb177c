#include "review/shell.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

int run_shell_command(const char *command, const char *path, int input_fd)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // The run takes its signals by waiting for them blocked: the
        // command gets them as any program does.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (input_fd >= 0 && dup2(input_fd, STDIN_FILENO) < 0)
            _exit(127);
        if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            _exit(127);
        // The command may hold options or be a shell's words: the shell
        // reads it, and the file comes as its first argument.
        if (path != nullptr)
            execl("/bin/sh", "sh", "-c", "$0 \"$@\"", command, path, static_cast<char *>(nullptr));
        else
            execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool write_all(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
