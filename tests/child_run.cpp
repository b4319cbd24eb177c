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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A pipe made while descriptor 0, 1 or 2 is closed would take its number
// and be clobbered by the redirections below.
void ensure_standard_fds()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    }
}

void make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0)
        std::abort();
}

[[noreturn]] void exec_child(const ChildSpec &request, int in_fd, int out_fd, int err_fd)
{
    if (request.close_stdin)
        close(STDIN_FILENO);
    else
        dup2(in_fd, STDIN_FILENO);
    if (request.close_stdout)
        close(STDOUT_FILENO);
    else
        dup2(request.stdout_fd >= 0 ? request.stdout_fd : out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0)
        _exit(126);
    for (const std::string &setting : request.env)
        putenv(const_cast<char *>(setting.c_str()));
    if (request.address_space != 0) {
        struct rlimit limit = {request.address_space, request.address_space};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char *> argv;
    for (const std::string &arg : request.argv)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(126);
}

} // namespace

ChildResult run_child(const ChildSpec &request)
{
    ensure_standard_fds();
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0)
        exec_child(request, in[0], out[1], err[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    if (request.started)
        request.started(pid);

    ChildResult result = {0, {}, {}};
    std::vector<char> pending(1 << 16);
    size_t pending_at = 0, pending_end = 0;
    bool input_done = !request.input;
    if (input_done) {
        close(in[1]);
        in[1] = -1;
    }
    char chunk[1 << 16];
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
        struct pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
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
                close(fd);
                fd = -1;
            } else if (i == 2) {
                result.err.append(chunk, static_cast<size_t>(got));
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
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::function<size_t(char *, size_t)> input_of(std::string text)
{
    size_t at = 0;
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
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
