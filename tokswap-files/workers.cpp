#include "workers.h"

#include "io.h"
#include "merges.h"
#include "messages.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Counters {
    std::atomic<size_t> next_file;
    std::atomic<unsigned long long> files_done;
    std::atomic<unsigned long long> bytes_done;
    std::atomic<int> progress_width; // see share_progress_line
};

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A worker's buffers: static, so they are not on the stack, and made only
// in the worker that uses them.
Rewriter rewriter;

// The workers' process IDs, 0 once reaped; static, so that it stays
// reachable in the workers too, which never return to free it.
pid_t *pids;

[[noreturn]] void work_on(const Work *work, unsigned index, Counters *counters,
                          const sigset_t *old_mask, pid_t parent)
{
    // A parent that dies leaves no worker running on its own.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(1);
    remove_temporary_file_on_signals();
    sigprocmask(SIG_SETMASK, old_mask, nullptr);
    rewriter_init(&rewriter, work->diff_fds != nullptr ? work->diff_fds[index] : -1);
    for (;;) {
        size_t i = counters->next_file.fetch_add(1);
        if (i >= work->tree->count)
            break;
        FileResult *result = &work->results[i];
        result->worker = index;
        sightings_begin_file(i);
        size_t bytes = rewrite_file(&rewriter, work->tree, &work->tree->files[i], work->tables,
                                    work->options, result);
        counters->bytes_done += bytes;
        counters->files_done++;
    }
    if (work->watching && !sightings_write(index))
        _exit(2);
    // _exit: nothing of the parent's (buffers, handlers) runs twice.
    _exit(0);
}

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec)
           + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The progress line, drawn over itself once the run has lasted a second,
// with spaces over the end of a longer line drawn before.
void draw_progress(const Work *work, Counters *counters)
{
    double seconds = seconds_since(work->start);
    if (seconds < 1.0)
        return;
    char line[PROGRESS_WIDTH + 2];
    int n = std::snprintf(line, sizeof line, "\r%s: %llu of %zu files, %.1f MB/s", program_name,
                          counters->files_done.load(), work->tree->count,
                          static_cast<double>(counters->bytes_done.load()) / 1e6 / seconds);
    if (n < 0 || n >= static_cast<int>(sizeof line))
        return;
    int widest = counters->progress_width.load();
    if (n - 1 > widest)
        counters->progress_width.store(widest = n - 1);
    while (n < widest + 1)
        line[n++] = ' ';
    line[n] = '\0';
    const char *parts[] = {line};
    write_at_once(STDERR_FILENO, parts, 1);
}

// Collects the workers that have ended; false when one ended abnormally
// (other than by the signal passed on to it).
bool reap(unsigned jobs, unsigned *live, int passed_on)
{
    bool ok = true;
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (unsigned i = 0; i < jobs; i++) {
            if (pids[i] == pid) {
                pids[i] = 0;
                --*live;
            }
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;
        if (WIFSIGNALED(status) && WTERMSIG(status) == passed_on)
            continue;
        char what[64];
        if (WIFSIGNALED(status))
            std::snprintf(what, sizeof what, "killed by signal %d", WTERMSIG(status));
        else
            std::snprintf(what, sizeof what, "ended with status %d", WEXITSTATUS(status));
        report("a worker", what, 0);
        ok = false;
    }
    return ok;
}

} // namespace

void *shared_memory(size_t size)
{
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory != MAP_FAILED ? memory : nullptr;
}

void free_shared_memory(void *memory, size_t size)
{
    if (memory != nullptr)
        munmap(memory, size);
}

bool run_workers(const Work *work)
{
    unsigned jobs = static_cast<unsigned>(work->options->jobs);
    Counters *counters = static_cast<Counters *>(shared_memory(sizeof(Counters)));
    pids = static_cast<pid_t *>(std::calloc(jobs, sizeof *pids));
    if (counters == nullptr || pids == nullptr) {
        report("workers", "out of memory", 0);
        free_shared_memory(counters, sizeof(Counters));
        std::free(pids);
        pids = nullptr;
        return false;
    }
    new (counters) Counters();
    // From here on the signals that stop the run, and the end of a worker,
    // are taken by sigtimedwait below; the workers unblock them.
    sigset_t wait_for, old_mask;
    sigemptyset(&wait_for);
    for (int s : stop_signals)
        sigaddset(&wait_for, s);
    sigaddset(&wait_for, SIGCHLD);
    sigprocmask(SIG_BLOCK, &wait_for, &old_mask);
    std::fflush(nullptr);
    if (work->options->progress)
        share_progress_line(&counters->progress_width);

    bool ok = true;
    unsigned live = 0;
    pid_t parent = getpid();
    for (unsigned i = 0; i < jobs; i++) {
        pid_t pid = fork();
        if (pid == 0)
            work_on(work, i, counters, &old_mask, parent);
        if (pid < 0) {
            // Fewer workers do the same work; none at all is a failure.
            if (live == 0) {
                report("cannot start a worker", nullptr, errno);
                ok = false;
            }
            break;
        }
        pids[i] = pid;
        live++;
    }
    int passed_on = 0;
    while (live > 0) {
        struct timespec tick = {0, 250 * 1000 * 1000};
        int got = sigtimedwait(&wait_for, nullptr, &tick);
        if (got > 0 && got != SIGCHLD && passed_on == 0) {
            passed_on = got;
            for (unsigned i = 0; i < jobs; i++) {
                if (pids[i] > 0)
                    kill(pids[i], got);
            }
        }
        ok = reap(jobs, &live, passed_on) && ok;
        if (work->options->progress && passed_on == 0)
            draw_progress(work, counters);
    }
    if (work->options->progress)
        end_progress_line();
    std::free(pids);
    pids = nullptr;
    free_shared_memory(counters, sizeof(Counters));
    if (passed_on != 0) {
        // Every file is now wholly old or wholly new: die by the signal, as
        // the shell expects of a program stopped by one.
        signal(passed_on, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        raise(passed_on);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}
