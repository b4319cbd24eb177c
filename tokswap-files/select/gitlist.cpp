#include "select/gitlist.h"

#include "bytes.h"
#include "grow.h"
#include "io.h"
#include "limits.h"
#include "messages.h"
#include "stop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

#define GIT_COMMAND "git", "--no-optional-locks", "-c", "core.fsmonitor=false"
const char *const tracked_command[] = {GIT_COMMAND, "ls-files", "-z", "--cached", nullptr};
const char *const untracked_command[] = {GIT_COMMAND, "ls-files", "-z", "--others", "--exclude-standard", nullptr};
const char *const ignored_command[] = {GIT_COMMAND, "ls-files", "-z", "--others", "--ignored",
                                       "--exclude-standard", "--directory", nullptr};
const char *const work_tree_command[] = {GIT_COMMAND, "rev-parse", "--is-inside-work-tree", nullptr};
// The index's entry of one path: its place is filled in.
const char *const stage_command[] = {GIT_COMMAND, "ls-files", "-z", "--stage", "--", nullptr, nullptr};
const size_t stage_path_at = sizeof stage_command / sizeof *stage_command - 2;
// Where the current directory lies in its work tree, and the index's
// entries below it, paths from the top.
const char *const prefix_command[] = {GIT_COMMAND, "rev-parse", "--show-prefix", nullptr};
const char *const entries_command[] = {GIT_COMMAND, "ls-files", "-z", "--stage", "--full-name", nullptr};
// Entries replaced from standard input, paths from the top.
const char *const index_info_command[] = {"git", "-c", "core.fsmonitor=false", "update-index", "-z",
                                          "--index-info", nullptr};
#undef GIT_COMMAND

// git's standard input, when it reads one: else /dev/null.
int git_input = -1;

} // namespace

// A git process and what it writes: standard output whole, the start of
// standard error for the messages.
struct GitProcess {
    pid_t pid;
    int out;
    int err;
    ReadBuffer *output;
    char errors[2048];
    size_t error_size;
    int status; // as waitpid gives it
};

namespace {

using Git = GitProcess;

// The git processes running, so that no way out of the run leaves one
// behind: a stop signal ends them before the run ends, and so does an
// exit.  Their number is small and fixed (the listings of one directory,
// and git rev-parse after a failure).
std::atomic<pid_t> running[8];
int running_count;
std::atomic<bool> spawning; // a git is being started and put in the list
std::atomic<bool> ending;   // the run ends: no git is started any more
struct sigaction stop_actions[STOP_SIGNAL_COUNT]; // as they were before the first git started

void end_running()
{
    ending.store(true);
    while (spawning.load()) {
    }
    for (std::atomic<pid_t> &slot : running) {
        pid_t pid = slot.load();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    for (std::atomic<pid_t> &slot : running) {
        pid_t pid = slot.load();
        while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// In a signal handler: only calls that are safe there.
void end_running_and_stop(int signal_number)
{
    end_running();
    die_by_signal(signal_number);
}

void end_running_at_exit()
{
    end_running();
}

// While git runs, a stop signal ends it first (what is ignored stays so).
void keep_running(pid_t pid)
{
    static bool at_exit = false;
    if (!at_exit)
        at_exit = std::atexit(end_running_at_exit) == 0;
    for (std::atomic<pid_t> &slot : running) {
        if (slot.load() == 0) {
            slot.store(pid);
            break;
        }
    }
    if (running_count++ > 0)
        return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = end_running_and_stop;
    // The same signal again, while git is being ended, ends the run at
    // once: a git that does not end never holds it.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < STOP_SIGNAL_COUNT; i++) {
        sigaction(stop_signals[i], nullptr, &stop_actions[i]);
        if (stop_actions[i].sa_handler != SIG_IGN)
            sigaction(stop_signals[i], &action, nullptr);
    }
}

void stop_keeping(pid_t pid)
{
    for (std::atomic<pid_t> &slot : running) {
        if (slot.load() == pid)
            slot.store(0);
    }
    if (--running_count > 0)
        return;
    for (int i = 0; i < STOP_SIGNAL_COUNT; i++)
        sigaction(stop_signals[i], &stop_actions[i], nullptr);
}

enum { TRACKED, UNTRACKED, IGNORED, PROCESSES };

void close_pipe(int fds[2])
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0)
            close(fds[i]);
    }
}

// Where git is, found in PATH once: each failed exec of a search costs
// more than the listing of a small tree.  Only absolute directories count:
// git runs in the directory being listed, where a relative one would find
// a program of the tree.  Null, with errno set, when it is nowhere.
const char *git_program()
{
    static char found[4096];
    static int error = -1;
    if (error < 0) {
        error = ENOENT;
        const char *path = std::getenv("PATH");
        for (const char *p = path != nullptr ? path : "/bin:/usr/bin"; error != 0 && p != nullptr;) {
            const char *end = std::strchr(p, ':');
            int n = end != nullptr ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p));
            int size = std::snprintf(found, sizeof found, "%.*s/git", n, p);
            struct stat st;
            if (p[0] == '/' && size > 0 && static_cast<size_t>(size) < sizeof found && stat(found, &st) == 0
                && S_ISREG(st.st_mode))
                error = access(found, X_OK) == 0 ? 0 : errno;
            p = end != nullptr ? end + 1 : nullptr;
        }
    }
    errno = error;
    return error == 0 ? found : nullptr;
}

// Starts git with args in the directory open at dir, its standard output
// into *output; 0 or an errno (that of the exec when git cannot be run).
int spawn_git(int dir, const char *const *args, ReadBuffer *output, Git *git)
{
    *git = Git();
    git->pid = -1;
    git->out = git->err = -1;
    git->output = output;
    output->size = 0;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        int error = errno;
        close_pipe(out);
        close_pipe(err);
        return error;
    }
    // From the start of git to its place in the list, a stop signal waits
    // in this thread, and the handler in another thread waits for it: the
    // handler so never misses a git that has started.
    sigset_t held, old_mask;
    sigemptyset(&held);
    add_stop_signals(&held);
    pthread_sigmask(SIG_BLOCK, &held, &old_mask);
    spawning.store(true);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = posix_spawn_file_actions_init(&actions);
    if (error == 0 && (error = posix_spawnattr_init(&attributes)) != 0)
        posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        if ((error = git_input >= 0 ? posix_spawn_file_actions_adddup2(&actions, git_input, STDIN_FILENO)
                                    : posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                                                       O_RDONLY, 0)) == 0
            && (error = posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO)) == 0
            && (error = posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO)) == 0
            && (error = posix_spawn_file_actions_addfchdir_np(&actions, dir)) == 0
            && (error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK)) == 0
            && (error = posix_spawnattr_setsigmask(&attributes, &old_mask)) == 0)
            error = ending.load() ? EINTR
                    : git_program() == nullptr ? errno
                    : posix_spawn(&git->pid, git_program(), &actions, &attributes, const_cast<char *const *>(args),
                                  environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    if (error == 0)
        keep_running(git->pid);
    spawning.store(false);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    close(out[1]);
    close(err[1]);
    if (error != 0) {
        close(out[0]);
        close(err[0]);
        git->pid = -1;
        return error;
    }
    git->out = out[0];
    git->err = err[0];
    return 0;
}

// spawn_git, again while a descriptor is given back for its pipes or for
// the child's standard input (dir is not given back: the directory set's
// newest).
int start_git(int dir, const char *const *args, ReadBuffer *output, Git *git)
{
    int error;
    while ((error = spawn_git(dir, args, output, git)) != 0 && room_made_for_descriptor(error)) {
    }
    return error;
}

// Reads what is there on fd of git; false once it ends.  *error is set
// when memory runs out.
bool take_output(Git *git, int fd, int *error)
{
    char scrap[4096];
    char *into = scrap;
    size_t room = sizeof scrap;
    if (fd == git->out) {
        ReadBuffer *b = git->output;
        // A byte more than the data is kept free, as read_all keeps it.
        if (b->room - b->size < 2 && !grow(&b->data, &b->room, b->size, b->size + 65536, 65536)) {
            *error = ENOMEM;
            return false;
        }
        into = reinterpret_cast<char *>(b->data) + b->size;
        room = b->room - b->size - 1;
    }
    ssize_t got = read(fd, into, room);
    if (got < 0 && errno == EINTR)
        return true;
    if (got <= 0)
        return false;
    if (fd == git->out) {
        git->output->size += static_cast<size_t>(got);
    } else {
        size_t keep = sizeof git->errors - 1 - git->error_size;
        size_t n = static_cast<size_t>(got) < keep ? static_cast<size_t>(got) : keep;
        std::memcpy(git->errors + git->error_size, scrap, n);
        git->error_size += n;
    }
    return true;
}

// Closes what is left of the process's streams and waits for it: a
// process whose output is no longer wanted (after an error) is ended
// first, however long its listing would take.
void end_process(Git *g)
{
    bool unread = g->out >= 0 || g->err >= 0;
    for (int *fd : {&g->out, &g->err}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (g->pid > 0) {
        if (unread)
            kill(g->pid, SIGTERM);
        // Waited for first and reaped only once no longer in the list, so
        // that the signal handler never signals a process ID that may have
        // been given to another process.
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(g->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        stop_keeping(g->pid);
        while (waitpid(g->pid, &g->status, 0) < 0 && errno == EINTR) {
        }
    }
    g->pid = -1;
    g->errors[g->error_size] = '\0';
}

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads the streams of the git processes to their ends, then waits for
// them; 0, or ENOMEM (the processes are waited for all the same).  When
// run asks for it, a listing that takes long is said to go on, once.
int finish_git(Git *const *gits, size_t count, GitRun *run)
{
    int error = 0;
    for (;;) {
        struct pollfd fds[4];
        Git *owner[4];
        nfds_t n = 0;
        for (size_t i = 0; i < count; i++) {
            for (int fd : {gits[i]->out, gits[i]->err}) {
                if (fd >= 0) {
                    fds[n] = {fd, POLLIN, 0};
                    owner[n++] = gits[i];
                }
            }
        }
        if (n == 0)
            break;
        int wait = -1;
        if (run != nullptr && run->tell_slow && !run->told) {
            long long left = run->started_ms + SLOW_LISTING_MS - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        int ready = poll(fds, n, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (ready == 0) {
            const char *parts[] = {run->path, ": git is still listing the files (its ignore rules can take long)"};
            say(parts, 2);
            run->told = true;
            continue;
        }
        for (nfds_t i = 0; i < n; i++) {
            if (fds[i].revents == 0 || (error == 0 && take_output(owner[i], fds[i].fd, &error)))
                continue;
            close(fds[i].fd);
            int &slot = owner[i]->out == fds[i].fd ? owner[i]->out : owner[i]->err;
            slot = -1;
        }
    }
    for (size_t i = 0; i < count; i++)
        end_process(gits[i]);
    return error;
}

bool succeeded(const Git &git)
{
    return WIFEXITED(git.status) && WEXITSTATUS(git.status) == 0;
}

// Each line git wrote on standard error, as "PATH: git: LINE".
void report_git_errors(const char *path, const Git &git)
{
    const char *p = git.errors;
    while (*p != '\0') {
        const char *end = std::strchr(p, '\n');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char line[sizeof git.errors + 8];
        std::snprintf(line, sizeof line, "git: %.*s", static_cast<int>(n), p);
        if (n > 0)
            report(path, line, 0);
        p += n + (end != nullptr);
    }
    if (git.error_size == 0 && !succeeded(git)) {
        char line[64];
        if (WIFSIGNALED(git.status))
            std::snprintf(line, sizeof line, "git was killed by signal %d", WTERMSIG(git.status));
        else
            std::snprintf(line, sizeof line, "git ended with status %d", WEXITSTATUS(git.status));
        report(path, line, 0);
    }
}

// The environment's word for yes, as git reads a boolean.
bool env_true(const char *name)
{
    const char *v = std::getenv(name);
    if (v == nullptr)
        return false;
    for (const char *yes : {"1", "true", "yes", "on"}) {
        if (strcasecmp(v, yes) == 0)
            return true;
    }
    return false;
}

// Whether the directory of st is one of GIT_CEILING_DIRECTORIES, above
// which git does not look for a repository.
bool is_ceiling(const struct stat &st)
{
    const char *list = std::getenv("GIT_CEILING_DIRECTORIES");
    for (const char *p = list; p != nullptr && *p != '\0';) {
        const char *end = std::strchr(p, ':');
        size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
        char path[4096];
        struct stat c;
        if (n > 0 && n < sizeof path) {
            std::memcpy(path, p, n);
            path[n] = '\0';
            if (stat(path, &c) == 0 && c.st_dev == st.st_dev && c.st_ino == st.st_ino)
                return true;
        }
        p = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

// Where git would find a repository from the directory open at dir: a
// .git in it or in a directory above, written to where; or GIT_DIR.
bool find_repository(int dir, char *where, size_t size)
{
    if (std::getenv("GIT_DIR") != nullptr) {
        std::snprintf(where, size, "GIT_DIR (%s)", std::getenv("GIT_DIR"));
        return true;
    }
    bool across = env_true("GIT_DISCOVERY_ACROSS_FILESYSTEM");
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool found = false;
    struct stat here;
    while (fd >= 0 && fstat(fd, &here) == 0) {
        struct stat mark;
        if (fstatat(fd, ".git", &mark, AT_SYMLINK_NOFOLLOW) == 0) {
            char link[64], target[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            std::snprintf(where, size, "%s%s.git", target, n > 1 ? "/" : "");
            found = true;
            break;
        }
        int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat above;
        bool stop = up < 0 || fstat(up, &above) != 0 || (above.st_dev == here.st_dev && above.st_ino == here.st_ino)
                    || (above.st_dev != here.st_dev && !across) || is_ceiling(above);
        close(fd);
        fd = up;
        if (stop)
            break;
    }
    if (fd >= 0)
        close(fd);
    return found;
}

// Runs git with args in the directory open at dir to its end, its
// standard output into *answer; 0 or an errno.
int run_git(int dir, const char *const *args, ReadBuffer *answer, Git *git)
{
    int error = start_git(dir, args, answer, git);
    Git *gits[] = {git};
    return error != 0 ? error : finish_git(gits, 1, nullptr);
}

// After ls-files failed: whether the directory is in a work tree at all.
GitAnswer explain_failure(int dir, const char *path, const Git &failed)
{
    ReadBuffer answer = {nullptr, 0, 0};
    Git rev;
    int error = run_git(dir, work_tree_command, &answer, &rev);
    bool inside = error == 0 && succeeded(rev) && answer.size >= 4 && std::memcmp(answer.data, "true", 4) == 0;
    bool outside = error == 0 && succeeded(rev) && !inside;
    free_read_buffer(&answer);
    if (error == ENOMEM)
        return GIT_NO_MEMORY;
    if (outside)
        return GIT_NO_WORK_TREE; // in a repository's own directory, or a bare one
    char where[4200];
    if (inside) {
        report_git_errors(path, failed);
        report(path, "git cannot list the files of this work tree", 0);
        return GIT_FAILED;
    }
    if (!find_repository(dir, where, sizeof where))
        return GIT_NO_WORK_TREE;
    report_git_errors(path, error == 0 ? rev : failed);
    char what[4300];
    std::snprintf(what, sizeof what, "%s is there, but git does not take it for a repository", where);
    report(path, what, 0);
    return GIT_FAILED;
}

// Where git cannot be run (error, from the exec): no repository about, or
// one that cannot be listed.
GitAnswer without_git(int dir, const char *path, int error)
{
    char where[4200];
    if (!find_repository(dir, where, sizeof where))
        return GIT_NO_WORK_TREE;
    char what[4300];
    std::snprintf(what, sizeof what, "%s is there, but git cannot be run", where);
    report(path, what, error);
    return GIT_FAILED;
}

int in_byte_order(const void *a, const void *b)
{
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

} // namespace

// The paths of the listing in order.  git writes the untracked ones, then
// the tracked ones, each run sorted: two runs are merged, anything else
// sorted.
bool sort_paths(GitListing *l)
{
    size_t n = l->count, split = 1;
    while (split < n && std::strcmp(l->paths[split - 1], l->paths[split]) <= 0)
        split++;
    size_t end = split + 1;
    while (end < n && std::strcmp(l->paths[end - 1], l->paths[end]) <= 0)
        end++;
    if (split < n && end < n) {
        std::qsort(l->paths, n, sizeof *l->paths, in_byte_order);
    } else if (split < n) {
        char **merged = static_cast<char **>(std::malloc(n * sizeof *merged));
        if (merged == nullptr)
            return false;
        size_t i = 0, j = split, k = 0;
        while (i < split || j < n)
            merged[k++] = j == n || (i < split && std::strcmp(l->paths[i], l->paths[j]) <= 0) ? l->paths[i++] : l->paths[j++];
        std::free(l->paths);
        l->paths = merged;
        l->room = n;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        if (kept == 0 || std::strcmp(l->paths[kept - 1], l->paths[i]) != 0)
            l->paths[kept++] = l->paths[i];
    }
    l->count = kept;
    return true;
}

namespace {

bool index_paths(GitListing *l)
{
    char *p = reinterpret_cast<char *>(l->listed.data);
    char *end = p + l->listed.size;
    while (p < end) {
        size_t n = strnlen(p, static_cast<size_t>(end - p));
        if (n == static_cast<size_t>(end - p)) {
            p[n] = '\0'; // the byte kept free after the data
        }
        if (n > 0) {
            if (!grow(&l->paths, &l->room, l->count, l->count + 1, 1024))
                return false;
            l->paths[l->count++] = p;
        }
        p += n + 1;
    }
    return l->count < 2 || sort_paths(l);
}

} // namespace

GitAnswer git_start(GitRun *run, int dir, const char *path, bool count_ignored, bool tell_slow)
{
    *run = GitRun();
    run->path = path;
    run->tell_slow = tell_slow;
    run->started_ms = now_ms();
    // git would look for the same .git up the path and find none: a tree
    // outside any work tree, the usual case for a directory of sources
    // unpacked from an archive, starts no git process at all.
    char where[4200];
    if (!find_repository(dir, where, sizeof where))
        return GIT_NO_WORK_TREE;
    run->processes = static_cast<Git *>(std::calloc(PROCESSES, sizeof(Git)));
    if (run->processes == nullptr)
        return GIT_NO_MEMORY;
    Git *p = run->processes;
    for (int i = 0; i < PROCESSES; i++)
        p[i].pid = p[i].out = p[i].err = -1;
    int error = start_git(dir, tracked_command, &run->tracked.listed, &p[TRACKED]);
    if (error == ENOMEM)
        return GIT_NO_MEMORY;
    if (error != 0)
        return without_git(dir, path, error);
    error = start_git(dir, untracked_command, &run->untracked.listed, &p[UNTRACKED]);
    if (error == 0 && count_ignored)
        error = start_git(dir, ignored_command, &run->ignored, &p[IGNORED]);
    Git *tracked[] = {&p[TRACKED]};
    int read_error = finish_git(tracked, 1, run);
    if (error == ENOMEM || read_error == ENOMEM)
        return GIT_NO_MEMORY;
    if (error != 0 || read_error != 0) {
        report(path, "cannot run git", error != 0 ? error : read_error);
        return GIT_FAILED;
    }
    if (!succeeded(p[TRACKED])) {
        end_process(&p[UNTRACKED]);
        end_process(&p[IGNORED]);
        return explain_failure(dir, path, p[TRACKED]);
    }
    return index_paths(&run->tracked) ? GIT_LISTED : GIT_NO_MEMORY;
}

GitAnswer git_finish(GitRun *run, int dir, const char *path)
{
    Git *p = run->processes;
    Git *rest[] = {&p[UNTRACKED], &p[IGNORED]};
    int error = finish_git(rest, 2, run);
    if (error == ENOMEM)
        return GIT_NO_MEMORY;
    if (error != 0) {
        report(path, "cannot read git's list", error);
        return GIT_FAILED;
    }
    for (Git *g : rest) {
        if (g->output != nullptr && !succeeded(*g))
            return explain_failure(dir, path, *g);
    }
    if (run->ignored.data != nullptr)
        run->ignored.data[run->ignored.size] = '\0';
    return index_paths(&run->untracked) ? GIT_LISTED : GIT_NO_MEMORY;
}

void git_end_run(GitRun *run)
{
    for (int i = 0; run->processes != nullptr && i < PROCESSES; i++)
        end_process(&run->processes[i]);
    std::free(run->processes);
    for (GitListing *l : {&run->tracked, &run->untracked}) {
        free_read_buffer(&l->listed);
        std::free(l->paths);
    }
    free_read_buffer(&run->ignored);
    *run = GitRun();
}

int git_index_mode(int dir, const char *name, unsigned *mode)
{
    *mode = 0;
    static const char literal[] = ":(literal)";
    size_t n = std::strlen(name);
    char *pathspec = static_cast<char *>(std::malloc(sizeof literal + n));
    if (pathspec == nullptr)
        return ENOMEM;
    std::memcpy(pathspec, literal, sizeof literal - 1);
    std::memcpy(pathspec + sizeof literal - 1, name, n + 1);
    const char *args[sizeof stage_command / sizeof *stage_command];
    std::memcpy(args, stage_command, sizeof args);
    args[stage_path_at] = pathspec;
    ReadBuffer answer = {nullptr, 0, 0};
    Git git;
    int error = run_git(dir, args, &answer, &git);
    std::free(pathspec);
    // "MODE OBJECT STAGE<tab>PATH", the mode in octal.
    if (error == 0 && !succeeded(git))
        error = EIO;
    if (error == 0 && answer.size > 0) {
        answer.data[answer.size] = '\0';
        *mode = static_cast<unsigned>(std::strtoul(reinterpret_cast<char *>(answer.data), nullptr, 8));
    }
    free_read_buffer(&answer);
    return error;
}

namespace {

// The path as the index has it, from the top of the work tree: the
// directory's prefix, then path without a leading "./".
bool append_index_path(Bytes *text, const char *prefix, size_t prefix_size, const char *path)
{
    while (path[0] == '.' && path[1] == '/')
        path += 2;
    return bytes_append(text, prefix, prefix_size) && bytes_append(text, path, std::strlen(path));
}

// The new path of an index entry (from the top), when a move takes it
// there: the deepest move whose old path is the entry's or holds it.
const GitMove *move_of(const GitMove *moves, size_t count, const Bytes *froms, const size_t *from_at,
                       const char *entry, size_t *held)
{
    const GitMove *best = nullptr;
    size_t best_size = 0;
    for (size_t i = 0; i < count; i++) {
        const char *from = reinterpret_cast<const char *>(froms->data) + from_at[i];
        size_t n = std::strlen(from);
        if (n > best_size && std::strncmp(entry, from, n) == 0 && (entry[n] == '\0' || entry[n] == '/')) {
            best = &moves[i];
            best_size = n;
        }
    }
    *held = best_size;
    return best;
}

// What --index-info is given: for each entry moved, its removal and its
// entry again under the new path.
bool index_info(const GitMove *moves, size_t count, const char *prefix, size_t prefix_size,
                ReadBuffer *entries, Bytes *info, size_t *moved)
{
    Bytes froms = {};
    size_t *from_at = static_cast<size_t *>(std::malloc((count + 1) * sizeof *from_at));
    bool ok = from_at != nullptr;
    for (size_t i = 0; ok && i < count; i++) {
        from_at[i] = froms.size;
        ok = append_index_path(&froms, prefix, prefix_size, moves[i].from) && bytes_append(&froms, "", 1);
    }
    char *p = reinterpret_cast<char *>(entries->data);
    char *end = p + entries->size;
    while (ok && p < end) {
        // "MODE OBJECT STAGE<tab>PATH", ended by a NUL byte.
        char *line_end = static_cast<char *>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (line_end == nullptr)
            break;
        char *tab = static_cast<char *>(std::memchr(p, '\t', static_cast<size_t>(line_end - p)));
        char *space = static_cast<char *>(std::memchr(p, ' ', static_cast<size_t>(line_end - p)));
        char *object_end = space != nullptr ? static_cast<char *>(std::memchr(space + 1, ' ', static_cast<size_t>(line_end - space - 1))) : nullptr;
        size_t held = 0;
        const GitMove *m = tab != nullptr && object_end != nullptr
                               ? move_of(moves, count, &froms, from_at, tab + 1, &held) : nullptr;
        if (m != nullptr) {
            ok = bytes_append(info, "0", 1) && bytes_append(info, space, static_cast<size_t>(object_end - space))
                 && bytes_append(info, "\t", 1) && bytes_append(info, tab + 1, std::strlen(tab + 1) + 1)
                 && bytes_append(info, p, static_cast<size_t>(tab + 1 - p))
                 && append_index_path(info, prefix, prefix_size, m->to)
                 && bytes_append(info, tab + 1 + held, std::strlen(tab + 1 + held) + 1);
            ++*moved;
        }
        p = line_end + 1;
    }
    bytes_free(&froms);
    std::free(from_at);
    return ok;
}

} // namespace

int git_move_in_index(const GitMove *moves, size_t count)
{
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0)
        return errno;
    ReadBuffer prefix = {nullptr, 0, 0};
    ReadBuffer entries = {nullptr, 0, 0};
    Bytes info = {};
    Git git;
    int error = run_git(here, prefix_command, &prefix, &git);
    // Outside a work tree there is no index to move entries in.
    bool inside = error == 0 && succeeded(git);
    if (inside && (error = run_git(here, entries_command, &entries, &git)) == 0 && !succeeded(git)) {
        report_git_errors(".", git);
        error = EIO;
    }
    size_t moved = 0;
    size_t prefix_size = prefix.size;
    while (prefix_size > 0 && prefix.data[prefix_size - 1] == '\n')
        prefix_size--;
    if (inside && error == 0
        && !index_info(moves, count, reinterpret_cast<char *>(prefix.data), prefix_size, &entries, &info, &moved))
        error = ENOMEM;
    if (inside && error == 0 && moved > 0) {
        int input = memfd_create("tokswap-files index", MFD_CLOEXEC);
        error = input < 0 ? errno : write_all_to(input, info.data, info.size);
        if (error == 0 && lseek(input, 0, SEEK_SET) != 0)
            error = errno;
        ReadBuffer answer = {nullptr, 0, 0};
        git_input = input;
        if (error == 0 && (error = run_git(here, index_info_command, &answer, &git)) == 0 && !succeeded(git)) {
            report_git_errors(".", git);
            error = EIO;
        }
        git_input = -1;
        free_read_buffer(&answer);
        if (input >= 0)
            close(input);
    }
    bytes_free(&info);
    free_read_buffer(&entries);
    free_read_buffer(&prefix);
    close(here);
    return error;
}
