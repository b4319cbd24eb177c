/*
 * Starts a program as a child process and serves its standard streams from a single poll loop
 * until standard output and standard error have both ended. run_child makes the pipes or terminals
 * and forks; exec_child binds them to descriptors 0 to 2 and becomes the program, while the parent
 * feeds input, gathers output and finally reaps the child. Feeding and reading take turns in one
 * thread, so a full pipe in one direction does not stall the other. The helpers at the end build
 * what callers pass in: input generators, command lines, files and directories.
 */
#include "child_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void make_pipe(int fds[2])
{
    // Close-on-exec matters: a child that kept the write end of its own standard input would never
    // see that input end. dup2 clears the flag on the copies at descriptors 0 to 2.
    if (pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
}

// The test's end (returned) and the child's end (in *child) of a new
// pseudo-terminal.
int open_terminal(int *child)
{
    int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        std::abort();
    *child = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*child < 0)
        std::abort();
    return terminal;
}

// Only async-signal-safe calls from here to exec: argv and the environment
// were made before the fork.
[[noreturn]] void exec_child(const ChildSpec &request, char **argv, char **envp, int in_fd,
                             int out_fd, int err_fd)
{
    // Changing directory comes first, so that a relative stdin_path is resolved inside dir. Status
    // 126 stands for a failed setup, 127 for a failed exec.
    if (!request.dir.empty() && chdir(request.dir.c_str()) != 0)
        _exit(126);
    if (request.stdin_from == Stdin::Path)
        in_fd = open(request.stdin_path.c_str(), O_RDONLY);
    if (request.stdin_from == Stdin::Closed)
        close(STDIN_FILENO);
    else if (in_fd < 0 || dup2(in_fd, STDIN_FILENO) < 0)
        _exit(126);
    if (request.close_stdout)
        close(STDOUT_FILENO);
    else if (dup2(request.stdout_fd >= 0 ? request.stdout_fd : out_fd, STDOUT_FILENO) < 0)
        _exit(126);
    if (dup2(err_fd, STDERR_FILENO) < 0)
        _exit(126);
    // A terminal that is typed on is the child's controlling terminal, so
    // that its keys for signals (^C) reach the child.
    if (request.type && (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0))
        _exit(126);
    // The test ignores SIGPIPE; the program must not inherit that.
    signal(SIGPIPE, SIG_DFL);
    if (request.address_space != 0) {
        struct rlimit limit = {request.address_space, request.address_space};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (request.open_files != 0) {
        struct rlimit limit = {request.open_files, request.open_files};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // execvp passes on environ, so it is replaced here; after the fork this touches the child's
    // copy alone.
    environ = envp;
    execvp(argv[0], argv);
    _exit(127);
}

// A NULL-ended array of the strings' characters, for exec.
std::vector<char *> c_strings(const std::vector<std::string> &strings)
{
    // The array borrows the characters, so the strings must stay alive and unchanged until exec.
    std::vector<char *> array;
    for (const std::string &s : strings)
        array.push_back(const_cast<char *>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

} // namespace

ChildResult run_child(const ChildSpec &request)
{
    std::signal(SIGPIPE, SIG_IGN); // a child that stops reading must not end the test
    // As with pipe2, slot 0 is read and slot 1 written; -1 marks an end that does not exist. For a
    // terminal, in[0], out[1] and err[1] are the child's side.
    int in[2] = {-1, -1}, out[2], err[2];
    int terminal = -1;
    if (request.type)
        err[0] = open_terminal(&in[0]);
    else if (request.stdin_from == Stdin::Pipe)
        make_pipe(in);
    else if (request.stdin_from == Stdin::Terminal)
        terminal = open_terminal(&in[0]);
    if (request.stdout_terminal)
        out[0] = open_terminal(&out[1]);
    else
        make_pipe(out);
    // With type, err[0] is the terminal's test end, used for reading and typing alike. The child's
    // end is duplicated so that in[0] and err[1] can be closed separately below.
    if (request.type)
        err[1] = fcntl(in[0], F_DUPFD_CLOEXEC, 0);
    else if (request.stderr_terminal)
        err[0] = open_terminal(&err[1]);
    else
        make_pipe(err);
    const int page = static_cast<int>(sysconf(_SC_PAGESIZE));
    if (request.hold_stdout_until && fcntl(out[0], F_SETPIPE_SZ, page) < 0)
        std::abort();
    if (request.nonblocking) {
        // O_NONBLOCK belongs to the open file, not the descriptor number, so setting it before the
        // fork survives dup2. Resizing works on pipes only: with stdout_terminal this aborts.
        for (int fd : {request.stdin_from == Stdin::Pipe ? in[0] : -1, out[1]}) {
            if (fd >= 0 && (fcntl(fd, F_SETFL, O_NONBLOCK) != 0 || fcntl(fd, F_SETPIPE_SZ, page) < 0))
                std::abort();
        }
    }
    std::vector<char *> argv = c_strings(request.argv);
    std::vector<std::string> settings = request.env;
    // The extra settings come first, so a lookup that stops at the first match finds them before
    // the test's own value of the same name.
    for (char **setting = environ; *setting != nullptr; setting++)
        settings.push_back(*setting);
    std::vector<char *> envp = c_strings(settings);
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0)
        exec_child(request, argv.data(), envp.data(), in[0], out[1], err[1]);
    // While the parent held a write end of out or err, reading would never reach the end and the
    // loop would not finish.
    if (in[0] >= 0)
        close(in[0]);
    close(out[1]);
    close(err[1]);
    // A write then takes what fits and returns, instead of blocking while the child itself waits
    // for its output to be read.
    if (in[1] >= 0)
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    if (request.started)
        request.started(pid);

    ChildResult result = {0, {}, {}};
    std::vector<char> pending(1 << 16);
    // Bytes from pending_at up to pending_end are generated but not yet written; when the two are
    // equal, the generator is asked for more.
    size_t pending_at = 0, pending_end = 0;
    bool input_done = !request.input;
    if (in[1] >= 0 && input_done) {
        close(in[1]);
        in[1] = -1;
    }
    char chunk[1 << 16];
    bool holding = static_cast<bool>(request.hold_stdout_until);
    while (out[0] >= 0 || err[0] >= 0) {
        if (in[1] >= 0 && pending_at == pending_end && !input_done) {
            pending_at = 0;
            pending_end = request.input(pending.data(), pending.size());
            if (pending_end == 0) {
                input_done = true;
                close(in[1]);
                in[1] = -1;
            }
        }
        // poll skips negative descriptors and leaves their revents 0, so closed streams and a held
        // standard output drop out here.
        struct pollfd fds[3] = {
            {in[1], POLLOUT, 0}, {holding ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        // POLLERR is let through so that the write fails with EPIPE and closes the end; otherwise
        // poll would report it forever.
        if (in[1] >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in[1], pending.data() + pending_at, pending_end - pending_at);
            if (put > 0) {
                pending_at += static_cast<size_t>(put);
            } else if (put < 0 && errno != EAGAIN) { // the child stopped reading
                close(in[1]);
                in[1] = -1;
            }
        }
        for (int i = 1; i <= 2; i++) {
            int &fd = i == 1 ? out[0] : err[0];
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                // A terminal whose every writer has gone fails with EIO.
                close(fd);
                fd = -1;
                if (i == 2)
                    holding = false;
            } else if (i == 2) {
                result.err.append(chunk, static_cast<size_t>(got));
                // Once released, the hold stays released and the predicate is not called again.
                holding = holding && !request.hold_stdout_until(result.err);
                std::string keys = request.type ? request.type(result.err, fd) : std::string();
                if (!keys.empty() && write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
                    std::abort();
            } else if (request.output) {
                request.output(chunk, static_cast<size_t>(got));
            } else {
                result.out.append(chunk, static_cast<size_t>(got));
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Closing the test's end hangs up the terminal, so it stays open until the child has ended.
    if (terminal >= 0)
        close(terminal);
    // A child killed by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::function<size_t(char *, size_t)> input_of(std::string text)
{
    size_t at = 0;
    // The position lives in the closure: "abc" asked for two bytes at a time yields 2, 1, then 0.
    // A generator that has run out stays empty, so each run needs a new one.
    return [text, at](char *data, size_t size) mutable {
        size_t n = std::min(size, text.size() - at);
        std::memcpy(data, text.data() + at, n);
        at += n;
        return n;
    };
}

std::vector<std::string> wrapped(const std::vector<std::string> &argv)
{
    std::vector<std::string> words;
    if (const char *wrapper = std::getenv("TOKSWAP_WRAPPER")) {
        std::istringstream split(wrapper);
        for (std::string word; split >> word;)
            words.push_back(word);
    }
    words.insert(words.end(), argv.begin(), argv.end());
    return words;
}

std::string write_numbered_lines(const std::string &path, unsigned count, const char *format)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        std::abort();
    for (unsigned i = 0; i < count; i++)
        std::fprintf(file, format, i, i);
    if (std::fclose(file) != 0)
        std::abort();
    return path;
}

ScratchDir::ScratchDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "tokswap-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        std::abort();
    path_ = templ;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
