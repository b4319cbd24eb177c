#include "run/workers.h"

#include "edit/commit.h"
#include "edit/leftover_scan.h"
#include "edit/lease.h"
#include "edit/record.h"
#include "edit/rewrite.h"
#include "edit/tempfile.h"
#include "grow.h"
#include "io.h"
#include "limits.h"
#include "messages.h"
#include "names/compound_run.h"
#include "names/leftovers.h"
#include "names/merges.h"
#include "run/handout.h"
#include "stop.h"
#include "test_hooks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The parent's word at each of the three gates of a run whose files are
// committed together: before the last checks, before the exchanges, and
// once every file is exchanged (keep the commit, or put every old file
// back).
enum Decision { DECIDE_NOTHING_YET, DECIDE_GO_ON, DECIDE_ABANDON };
enum { GATES = 3 };

// How far a worker has got, for the parent.
enum Phase : unsigned char { PHASE_PREPARING, PHASE_READY, PHASE_CHECKED, PHASE_EXCHANGED };

struct Counters {
    std::atomic<size_t> next_run;
    std::atomic<unsigned long long> files_done;
    std::atomic<unsigned long long> bytes_done;
    std::atomic<int> progress_width; // see share_progress_line
    std::atomic<int> abort;          // stop taking files: the run is lost
    std::atomic<int> failed;         // a file failed, after a message
    std::atomic<int> output_failed;  // see share_output_failures
    std::atomic<int> decision[GATES]; // the parent's word at each gate
    std::atomic<long long> first_rename_ns;
    std::atomic<long long> last_rename_ns;
    std::atomic<unsigned long long> renames;
    RunNotes notes;
    // Under --keep-going, the rests of runs whose workers died, for the
    // workers started in their places: left_count of them pushed by the
    // parent, left_next taken.
    std::atomic<size_t> left_count;
    std::atomic<size_t> left_next;
    // One each per worker, made in the shared memory just after the
    // counters (the mapping is at the same address in every worker): the
    // file it is on (its index + 1, 0 for none), a rest of a run, and its
    // phase.
    std::atomic<size_t> *on_file;
    Run *left;
    std::atomic<unsigned char> *phase;
};

size_t counters_size(unsigned jobs)
{
    return sizeof(Counters) + jobs * (sizeof(std::atomic<size_t>) + sizeof(Run) + sizeof(std::atomic<unsigned char>));
}

void make_per_worker_arrays(Counters *counters, unsigned jobs)
{
    unsigned char *at = reinterpret_cast<unsigned char *>(counters) + sizeof(Counters);
    counters->on_file = new (at) std::atomic<size_t>[jobs]();
    at += jobs * sizeof(std::atomic<size_t>);
    counters->left = new (at) Run[jobs]();
    at += jobs * sizeof(Run);
    counters->phase = new (at) std::atomic<unsigned char>[jobs]();
}

// A rest of a run left by a worker that died, when there is one to take.
bool take_left_run(Counters *counters, Run *run)
{
    size_t k = counters->left_next.load();
    while (k < counters->left_count.load() && !counters->left_next.compare_exchange_weak(k, k + 1)) {
    }
    if (k >= counters->left_count.load())
        return false;
    *run = counters->left[k];
    return true;
}

// A worker's buffers: static, so they are not on the stack, and made only
// in the worker that uses them.
Rewriter rewriter;

// The workers' process IDs, 0 once reaped; static, so that it stays
// reachable in the workers too, which never return to free it.
pid_t *pids;

// The new versions a worker has written, waiting for the commit.
struct PreparedList {
    Prepared *items;
    size_t count;
    size_t room;
    size_t held;   // of them with their descriptor open
    size_t budget; // descriptors that may be held
};

long long now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

void fit_workers(Options *options, const Tree *tree)
{
    size_t limit = descriptor_limit();
    // The walk has closed all it opened but the directories it holds,
    // which are counted apart: a descriptor counted short meets a
    // directory given back.
    size_t besides = descriptors_open_at_start();
    // Each worker's memory files, which every process inherits: its diff,
    // and what it saw of the watched names.
    size_t per_worker = (keeps_text_per_file(options) ? 1 : 0) + (options->merge_check ? 1 : 0);
    unsigned long fit = workers_within(limit, besides, per_worker, options->jobs);
    if (fit < options->jobs && options->verbose) {
        char text[160];
        std::snprintf(text, sizeof text, "%lu %s, not %lu: the limit of %zu open files leaves room for no more",
                      fit, fit == 1 ? "worker" : "workers", options->jobs, limit);
        note(text);
    }
    options->jobs = fit;
    tree_hold_directories(tree, worker_directory_budget(limit, besides, per_worker, fit, tree->count));
}

namespace {

void note_rename_time(Counters *counters)
{
    long long t = now_ns();
    long long first = counters->first_rename_ns.load();
    while ((first == 0 || t < first) && !counters->first_rename_ns.compare_exchange_weak(first, t)) {
    }
    long long last = counters->last_rename_ns.load();
    while (t > last && !counters->last_rename_ns.compare_exchange_weak(last, t)) {
    }
}

void commit_one(const Work *work, Counters *counters, Prepared *p)
{
    sigset_t old_mask;
    hold_stop_signals(&old_mask);
    bool ok = check_prepared(work->tree, work->results, p);
    if (ok) {
        ok = commit_prepared(work->tree, work->results, p, &counters->notes);
        if (work->results[p->index].state == FILE_CHANGED)
            counters->renames++;
    } else {
        discard_prepared(work->tree, work->results, p);
    }
    release_stop_signals(&old_mask);
    if (!ok)
        counters->failed = 1;
    close_prepared(p);
}

void discard_all(const Work *work, PreparedList *list)
{
    for (size_t i = 0; i < list->count; i++) {
        discard_prepared(work->tree, work->results, &list->items[i]);
        close_prepared(&list->items[i]);
    }
    list->count = 0;
}

// Waits at a gate until the parent has given its word there; a parent that
// has gone counts as abandoning.
Decision wait_at(int gate, const std::atomic<int> *decision)
{
    char byte;
    while (read(gate, &byte, 1) < 0 && errno == EINTR) {
    }
    int word = decision->load();
    return word == DECIDE_GO_ON ? DECIDE_GO_ON : DECIDE_ABANDON;
}

void tell_parent(Counters *counters, unsigned index, Phase phase, pid_t parent)
{
    counters->phase[index].store(phase);
    kill(parent, SIGUSR1);
}

struct Gates {
    int read_end[GATES];
    int write_end[GATES];
};

// Does file i.  A file that changes is written beside its old one and
// listed, or under --keep-going committed at once.
void prepare_file(const Work *work, unsigned index, Counters *counters, PreparedList *list, size_t i,
                  bool same_directory)
{
    const Options *options = work->options;
    bool together = commits_together(options);
    FileResult *result = &work->results[i];
    result->worker = index;
    Prepared p;
    bool hold = !together || list->held < list->budget;
    bool compounds = work->options->compounds;
    if (work->watching)
        sightings_begin_file(i);
    if (compounds)
        compounds_begin_file(i);
    result->left = LeftCounts();
    leftovers_count_into(&result->left);
    size_t bytes = rewrite_file(&rewriter, work->tree, i, result, hold, same_directory, &p);
    leftovers_count_into(nullptr);
    // A file left out (binary, say) is not renamed: what it holds merges
    // nothing.
    bool counts = result->state != FILE_BINARY && result->state != FILE_FAILED;
    if (work->watching)
        sightings_end_file(counts);
    if (compounds)
        result->compounds = compounds_end_file(counts);
    // A binary file is looked through whole once the run is done.
    if (!counts)
        result->left = LeftCounts();
    // --leftovers looks through the old text again, for every cause, while
    // it is still there.
    bool read = result->state == FILE_CHANGED || result->state == FILE_PREPARED || result->state == FILE_UNCHANGED;
    if (work->options->leftovers && read)
        scan_leftovers(work->tree, i, work->tables, LEFT_NONE, nullptr, &result->left);
    const char *path = work->tree->files[i].path;
    if (result->state == FILE_PREPARED) {
        // What tells the old file from its new version once they are
        // exchanged, for whoever puts the old one back.
        result->old_dev = p.old.st_dev;
        result->old_ino = p.old.st_ino;
        if (tokswap_files_test_point != nullptr)
            tokswap_files_test_point("prepared", path);
        if (!together) {
            commit_one(work, counters, &p);
        } else if (!grow(&list->items, &list->room, list->count, list->count + 1, 64)) {
            report(path, "out of memory", 0);
            discard_prepared(work->tree, work->results, &p);
            close_prepared(&p);
            result->state = FILE_FAILED;
        } else {
            list->items[list->count++] = p;
            if (p.fd >= 0)
                list->held++;
            else
                counters->notes.descriptors_closed++;
        }
    }
    // -v's line once the file is done: written beside its old one, or
    // under --keep-going replaced.
    // Not under -i: the review has the terminal.
    if (options->verbose && !options->interactive
        && (result->state == FILE_CHANGED || result->state == FILE_PREPARED))
        name_changed_file(options->settled.list_fd, path, result->replaced);
    if (result->state == FILE_FAILED) {
        counters->failed = 1;
        if (all_or_nothing(options))
            counters->abort = 1;
    }
    __atomic_store_n(&result->done, 1, __ATOMIC_RELEASE);
    counters->bytes_done += bytes;
    counters->files_done++;
}

// Takes runs of files until there are none, or the run is to stop.
void prepare_files(const Work *work, unsigned index, Counters *counters, PreparedList *list)
{
    for (;;) {
        Run run;
        if (!take_left_run(counters, &run)) {
            size_t r = counters->next_run.fetch_add(1);
            if (r >= work->run_count)
                return;
            run = work->runs[r];
        }
        for (size_t i = run.first; i < run.first + run.count; i++) {
            if (stopping())
                return;
            counters->on_file[index].store(i + 1);
            prepare_file(work, index, counters, list, i, i > run.first);
        }
        counters->on_file[index].store(0);
    }
}

// A worker as it starts: the parent's handlers and descriptors put away,
// its own buffers made.  The budget of descriptors it may hold.
size_t begin_worker(const Work *work, unsigned index, Counters *counters, const Gates &gates,
                    const sigset_t *old_mask, pid_t parent, size_t open_at_fork)
{
    // A parent that dies leaves no worker running on its own.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        end_child(1);
    stop_on_signals(&counters->abort);
    sigprocmask(SIG_SETMASK, old_mask, nullptr);
    for (int fd : gates.write_end)
        close(fd);
    share_output_failures(&counters->output_failed);
    size_t descriptors = descriptor_limit();
    if (!rewriter_init(&rewriter, work->options, work->tables, &counters->notes,
                       work->diff_fds != nullptr ? work->diff_fds[index] : -1)
        || (work->options->mode == RUN_REPLACE && !leases_init(static_cast<int>(descriptors)))) {
        report("a worker", "out of memory", 0);
        end_child(2);
    }
    return held_file_budget(descriptors, open_at_fork, tree_directories_to_open(work->tree));
}

// What the worker saw of the watched names, for the parent's merge check,
// which comes before the first gate.
void hand_in_sightings(const Work *work, unsigned index, Counters *counters)
{
    if (work->watching && (!sightings_write(index) || (work->options->compounds && !compounds_write(index)))) {
        if (!commits_together(work->options))
            end_child(2);
        counters->failed = 1;
        counters->abort = 1;
    }
}

// Tells the parent the worker has got to phase, and waits at the gate for
// its word; on abandon every new version is removed and the worker ends.
void pass_gate(const Work *work, unsigned index, Counters *counters, const Gates &gates, PreparedList *list,
               int gate, Phase phase, pid_t parent)
{
    tell_parent(counters, index, phase, parent);
    if (wait_at(gates.read_end[gate], &counters->decision[gate]) == DECIDE_ABANDON) {
        discard_all(work, list);
        end_child(0);
    }
}

void check_all(const Work *work, Counters *counters, const PreparedList *list)
{
    for (size_t i = 0; i < list->count; i++) {
        if (!check_prepared(work->tree, work->results, &list->items[i]))
            counters->failed = 1;
    }
}

void exchange_all(const Work *work, Counters *counters, PreparedList *list)
{
    for (size_t i = 0; i < list->count; i++) {
        note_rename_time(counters);
        if (!exchange_prepared(work->tree, work->results, &list->items[i], &counters->notes))
            counters->failed = 1;
        if (work->results[list->items[i].index].state == FILE_CHANGED)
            counters->renames++;
    }
    if (list->count > 0)
        note_rename_time(counters);
    // A writer that opened an old file as it was exchanged is seen before
    // the commit is decided, and gives it up.
    for (size_t i = 0; i < list->count; i++) {
        if (!still_unopened(work->tree, work->results, &list->items[i]))
            counters->failed = 1;
    }
}

// Where the old versions of worker's files go once the commit is kept:
// its own directory in the undo journal (written by the parent before the
// commit is kept), so that the workers do not wait for one another there; -1 for
// none.
int open_keep_dir(const Work *work, unsigned worker)
{
    int journal = work->keep_path != nullptr ? open(work->keep_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (journal < 0)
        return -1;
    char name[16];
    std::snprintf(name, sizeof name, "%u", worker);
    if (mkdirat(journal, name, 0700) != 0 && errno != EEXIST) {
        close(journal);
        return -1;
    }
    int fd = openat(journal, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(journal);
    return fd;
}

// The old files wait under the temporary names until every worker has
// exchanged its files: then they go, or, when anything failed, come back.
// A parent that has gone counts as giving up.
void keep_or_put_back(const Work *work, unsigned index, Counters *counters, const Gates &gates, PreparedList *list,
                pid_t parent)
{
    tell_parent(counters, index, PHASE_EXCHANGED, parent);
    bool keep = wait_at(gates.read_end[2], &counters->decision[2]) == DECIDE_GO_ON;
    int keep_dir = keep && list->count > 0 ? open_keep_dir(work, index) : -1;
    for (size_t i = 0; i < list->count; i++) {
        size_t file = list->items[i].index;
        if (keep && tokswap_files_test_point != nullptr)
            tokswap_files_test_point("kept", work->tree->files[file].path);
        if (!keep) {
            if (!put_back(work->tree, work->results, file))
                counters->failed = 1;
            continue;
        }
        keep_old_version(work->tree, work->results, file, keep_dir);
        if (!writer_kept_out(work->tree, work->results, &list->items[i]))
            counters->failed = 1;
    }
    if (keep_dir >= 0)
        close(keep_dir);
    // Only now are the old files let go: the last close of each frees its
    // blocks, which on some file systems waits for the disk, and need not
    // lengthen the commit.
    for (size_t i = 0; i < list->count; i++)
        close_prepared(&list->items[i]);
}

[[noreturn]] void work_on(const Work *work, unsigned index, Counters *counters, Gates gates,
                          const sigset_t *old_mask, pid_t parent, size_t open_at_fork)
{
    size_t budget = begin_worker(work, index, counters, gates, old_mask, parent, open_at_fork);
    PreparedList list = {nullptr, 0, 0, 0, budget};
    prepare_files(work, index, counters, &list);
    hand_in_sightings(work, index, counters);
    // From here on the parent decides: a stop signal waits.
    sigset_t held;
    hold_stop_signals(&held);
    if (stop_signal() != 0) {
        discard_all(work, &list);
        die_by_signal(stop_signal());
    }
    if (!commits_together(work->options))
        end_child(0);
    pass_gate(work, index, counters, gates, &list, 0, PHASE_READY, parent);
    check_all(work, counters, &list);
    pass_gate(work, index, counters, gates, &list, 1, PHASE_CHECKED, parent);
    exchange_all(work, counters, &list);
    keep_or_put_back(work, index, counters, gates, &list, parent);
    // end_child, not exit: nothing of the parent's (buffers, handlers) runs twice.
    end_child(0);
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
    note_output_failure(STDERR_FILENO, write_at_once(STDERR_FILENO, parts, 1));
}

// Collects the workers that have ended; false when one ended abnormally
// (other than by the signal passed on to it).
bool reap(unsigned jobs, unsigned *live, int passed_on, unsigned char *died)
{
    bool ok = true;
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        unsigned who = jobs;
        for (unsigned i = 0; i < jobs; i++) {
            if (pids[i] == pid) {
                pids[i] = 0;
                --*live;
                who = i;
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
        // Killed, not ended on a failure of its own (which would meet
        // its successor too).
        if (who < jobs && WIFSIGNALED(status))
            died[who] = 1;
    }
    return ok;
}

// Whether every worker still alive has got to phase.
bool all_at(const Counters *counters, unsigned jobs, Phase phase)
{
    for (unsigned i = 0; i < jobs; i++) {
        if (pids[i] > 0 && counters->phase[i].load() < phase)
            return false;
    }
    return true;
}

// Whether a file has failed and so the run is lost: unless under
// --keep-going, where the file is only left.
bool failures_lose(const Options *options, const Counters *counters, const ReviewCalls &review)
{
    bool failures = counters->abort.load() != 0 || counters->failed.load() != 0
                    || (review.failed != nullptr && review.failed(review.context));
    return failures && all_or_nothing(options);
}

// Gives the parent's word at a gate: every worker waiting there reads the
// end of the pipe at once.
void open_gate(Counters *counters, Gates *gates, int gate, Decision word)
{
    counters->decision[gate].store(word);
    if (gates->write_end[gate] >= 0)
        close(gates->write_end[gate]);
    gates->write_end[gate] = -1;
}

// What workers that died left, named in the slots: once the commit is
// kept, old versions to remove; else new versions to remove and old files
// to put back in their places.  Under --keep-going a file left so was not
// done.  False when an old file could not be put back.
bool clean_up_after_workers(const Work *work, bool keep)
{
    bool ok = true;
    for (size_t i = 0; i < work->tree->count; i++) {
        FileResult *slot = &work->results[i];
        if (!__atomic_load_n(&slot->temp_live, __ATOMIC_SEQ_CST))
            continue;
        if (keep) {
            int keep_dir = open_keep_dir(work, slot->worker);
            keep_old_version(work->tree, work->results, i, keep_dir);
            if (keep_dir >= 0)
                close(keep_dir);
            continue;
        }
        bool back = put_back(work->tree, work->results, i);
        ok = back && ok;
        if (back && !commits_together(work->options))
            slot->state = FILE_PENDING;
    }
    return ok;
}

// Whether a file is left replaced after the commit was given up.
bool any_replaced(const Work *work)
{
    for (size_t i = 0; i < work->tree->count; i++) {
        if (work->results[i].state == FILE_CHANGED)
            return true;
    }
    return false;
}

void close_gate_pipe(Gates *gates, int i)
{
    close(gates->read_end[i]);
    if (gates->write_end[i] >= 0)
        close(gates->write_end[i]);
}

// 0 or an errno.
int make_gates(Gates *gates)
{
    for (int i = 0; i < GATES; i++) {
        int fds[2];
        while (pipe2(fds, O_CLOEXEC) != 0) {
            if (!room_made_for_descriptor(errno)) {
                int error = errno;
                for (int made = 0; made < i; made++)
                    close_gate_pipe(gates, made);
                return error;
            }
        }
        gates->read_end[i] = fds[0];
        gates->write_end[i] = fds[1];
    }
    return 0;
}

void close_gates(Gates *gates)
{
    for (int i = 0; i < GATES; i++)
        close_gate_pipe(gates, i);
}

// The parent's view of the run while its workers go.
struct Watch {
    unsigned jobs;
    Counters *counters;
    Gates gates;
    sigset_t wait_for; // what sigtimedwait takes: the stop signals, SIGCHLD, SIGUSR1
    sigset_t old_mask;
    unsigned live;     // workers started and not yet reaped
    bool ok;           // no worker failed to start or ended abnormally
    int passed_on;     // the stop signal passed on to the workers, or 0
    int gate;          // the next gate to open; GATES once all are open
    bool reviewing;    // under -i, until the review is over
    CommitRecord record; // what the commit will exchange, kept until it is settled
    unsigned char *died; // one per worker: killed, not yet replaced
    unsigned replaced;   // workers started in the places of dead ones, at most jobs
    pid_t parent;
    size_t open_at_fork; // descriptors open when the workers were started
};

// The memory shared with the workers, their gates, and the signals that
// the parent takes from here on; false after a message when they cannot
// be had.
bool set_up_run(const Work *work, Watch *w)
{
    const Options *options = work->options;
    w->jobs = static_cast<unsigned>(options->jobs);
    w->counters = static_cast<Counters *>(shared_memory(counters_size(w->jobs)));
    pids = static_cast<pid_t *>(std::calloc(w->jobs, sizeof *pids));
    w->died = static_cast<unsigned char *>(std::calloc(w->jobs, 1));
    int gates_error = w->counters == nullptr || pids == nullptr || w->died == nullptr ? ENOMEM : make_gates(&w->gates);
    if (gates_error != 0) {
        if (gates_error == ENOMEM)
            report("workers", "out of memory", 0);
        else
            report("cannot make the pipes the workers wait on", nullptr, gates_error);
        free_shared_memory(w->counters, counters_size(w->jobs));
        std::free(pids);
        pids = nullptr;
        std::free(w->died);
        return false;
    }
    new (w->counters) Counters();
    make_per_worker_arrays(w->counters, w->jobs);
    if (work->lost && all_or_nothing(options))
        w->counters->abort = 1;
    share_output_failures(&w->counters->output_failed);
    // From here on the signals that stop the run, the end of a worker and
    // a worker's word are taken by sigtimedwait in watch_once; the workers
    // unblock what they need.
    sigemptyset(&w->wait_for);
    add_stop_signals(&w->wait_for);
    sigaddset(&w->wait_for, SIGCHLD);
    sigaddset(&w->wait_for, SIGUSR1);
    sigprocmask(SIG_BLOCK, &w->wait_for, &w->old_mask);
    std::fflush(nullptr);
    if (options->settled.progress)
        share_progress_line(&w->counters->progress_width);
    w->live = 0;
    w->ok = true;
    w->passed_on = 0;
    w->gate = 0;
    w->reviewing = work->review.step != nullptr;
    w->record = CommitRecord();
    w->replaced = 0;
    return true;
}

void start_workers(const Work *work, Watch *w)
{
    w->parent = getpid();
    w->open_at_fork = open_descriptors(descriptor_limit());
    for (unsigned i = 0; i < w->jobs; i++) {
        pid_t pid = fork();
        if (pid == 0)
            work_on(work, i, w->counters, w->gates, &w->old_mask, w->parent, w->open_at_fork);
        if (pid < 0) {
            // Fewer workers do the same work; none at all is a failure.
            if (w->live == 0) {
                report("cannot start a worker", nullptr, errno);
                w->ok = false;
            }
            break;
        }
        pids[i] = pid;
        w->live++;
    }
}

// A stop signal, passed on to the workers once.  Before the commit the run
// is given up; during it, the signal waits (the workers hold it too) until
// every file is exchanged, and the commit is then given up.
void forward_stop_signal(Watch *w, int got)
{
    w->passed_on = got;
    if (w->gate < 2) {
        w->counters->abort = 1;
        for (unsigned i = 0; i < w->jobs; i++) {
            if (pids[i] > 0)
                kill(pids[i], got);
        }
    }
}

// The rest of the run that holds file, for a worker to take.
void leave_rest_of_run(const Work *work, Counters *counters, unsigned jobs, size_t file)
{
    for (size_t r = 0; r < work->run_count; r++) {
        const Run &run = work->runs[r];
        if (file < run.first || file >= run.first + run.count)
            continue;
        size_t rest = run.first + run.count - (file + 1);
        size_t k = counters->left_count.load();
        if (rest > 0 && k < jobs) {
            counters->left[k] = {file + 1, rest};
            counters->left_count.store(k + 1);
        }
        return;
    }
}

// Under --keep-going a worker that died stops only the file it was on:
// the rest of its run, and the runs no one has taken, go to a worker
// started in its place.
void replace_dead_workers(const Work *work, Watch *w)
{
    Counters *counters = w->counters;
    for (unsigned i = 0; i < w->jobs; i++) {
        if (!w->died[i])
            continue;
        w->died[i] = 0;
        size_t on = counters->on_file[i].exchange(0);
        if (on != 0)
            leave_rest_of_run(work, counters, w->jobs, on - 1);
        if ((counters->left_next.load() >= counters->left_count.load()
             && counters->next_run.load() >= work->run_count)
            || w->replaced >= w->jobs)
            continue;
        w->replaced++;
        pid_t pid = fork();
        if (pid == 0)
            work_on(work, i, counters, w->gates, &w->old_mask, w->parent, w->open_at_fork);
        if (pid > 0) {
            pids[i] = pid;
            w->live++;
        }
    }
}

// Once every file is exchanged, its old version beside it: a worker that
// died, a file that failed or a stop signal gives the commit up, and every
// old file goes back.
void decide_after_exchange(const Work *work, Watch *w, WorkOutcome *outcome)
{
    bool lost = !w->ok || w->passed_on != 0 || failures_lose(work->options, w->counters, work->review);
    if (!lost && work->before_keep != nullptr && !work->before_keep(work->before_commit_context))
        lost = true;
    open_gate(w->counters, &w->gates, 2, lost ? DECIDE_ABANDON : DECIDE_GO_ON);
    outcome->reversed = lost;
    w->gate++;
}

// Once every worker waits at the next gate (and the review, if any, is
// over): opens it, or every gate to abandon the run.
void decide_at_gate(const Work *work, Watch *w, WorkOutcome *outcome)
{
    const Options *options = work->options;
    const ReviewCalls &review = work->review;
    bool reviewed = !w->reviewing || w->passed_on != 0;
    if (commits_together(options) && w->gate == 2 && all_at(w->counters, w->jobs, PHASE_EXCHANGED)) {
        decide_after_exchange(work, w, outcome);
        return;
    }
    if (!commits_together(options) || w->gate >= 2 || !reviewed
        || !all_at(w->counters, w->jobs, w->gate == 0 ? PHASE_READY : PHASE_CHECKED))
        return;
    // Whatever refuses the whole run is a failure found here, before the
    // commit: every new version is then removed.  Memory that ran out in
    // this process (the review's) ends the run as soon as it is back in
    // main: nothing may be committed before.
    bool lost = !w->ok || w->passed_on != 0 || output_failed() || memory_ran_out()
                || failures_lose(options, w->counters, review);
    if (!lost && w->gate == 0 && work->vet != nullptr && !work->vet(work->vet_context)) {
        lost = true;
        outcome->refused = true;
    }
    if (!lost && w->gate == 0 && review.decide_unreached != nullptr)
        review.decide_unreached(review.context);
    if (!lost && w->gate == 1 && !write_commit_record(work->tree, work->results, options, &w->record))
        lost = true;
    if (lost) {
        for (int g = 0; g < GATES; g++)
            open_gate(w->counters, &w->gates, g, DECIDE_ABANDON);
        outcome->abandoned = true;
        w->gate = GATES;
    } else {
        open_gate(w->counters, &w->gates, w->gate, DECIDE_GO_ON);
        outcome->committed = w->gate == 1;
        w->gate++;
    }
}

// One turn of the parent while workers live: a step of the review, then a
// signal waited for (a quarter of a second at most), the workers that
// ended collected, the gate decided and the progress drawn.
void watch_once(const Work *work, Watch *w, WorkOutcome *outcome)
{
    const Options *options = work->options;
    const ReviewCalls &review = work->review;
    struct timespec tick = {0, 250 * 1000 * 1000};
    if (w->reviewing && w->passed_on == 0) {
        w->reviewing = review.step(review.context, !w->ok || failures_lose(options, w->counters, review), 100);
        tick = {0, 0};
    }
    // Every signal that has come is taken before the gate is decided: a
    // worker's word comes before a stop signal sent earlier, its number
    // being lower.
    struct timespec none = {0, 0};
    for (int got = sigtimedwait(&w->wait_for, nullptr, &tick); got > 0;
         got = sigtimedwait(&w->wait_for, nullptr, &none)) {
        if (got != SIGCHLD && got != SIGUSR1 && w->passed_on == 0)
            forward_stop_signal(w, got);
    }
    if (!reap(w->jobs, &w->live, w->passed_on, w->died)) {
        w->ok = false;
        // Under --keep-going the others go on with their files, and one
        // started in the dead one's place with the rest of its run.
        if (commits_together(options))
            w->counters->abort = 1;
        else if (options->mode == RUN_REPLACE && w->passed_on == 0)
            replace_dead_workers(work, w);
    }
    decide_at_gate(work, w, outcome);
    if (options->settled.progress && w->passed_on == 0)
        draw_progress(work, w->counters);
}

// Once every worker has ended: what they left, removed; their counts, into
// the outcome; the shared memory, freed.  A stop signal passed on ends the
// process here.
void collect(const Work *work, Watch *w, WorkOutcome *outcome)
{
    const Options *options = work->options;
    Counters *counters = w->counters;
    if (options->settled.progress)
        end_progress_line();
    if (commits_together(options) && w->gate < 2)
        outcome->abandoned = true; // no worker is left to commit
    if (commits_together(options) && w->gate == 2)
        outcome->reversed = true; // the workers died during the commit
    if (!clean_up_after_workers(work, outcome->committed && !outcome->reversed))
        counters->failed = 1;
    outcome->partly = outcome->committed && outcome->reversed && any_replaced(work);
    // Settled: the record goes, unless a file could not be put back.
    if (!outcome->partly)
        remove_commit_record(work->tree, &w->record);
    close_gates(&w->gates);
    outcome->ok = w->ok;
    outcome->workers_ok = w->ok;
    outcome->renames = counters->renames.load();
    outcome->commit_ms = static_cast<double>(counters->last_rename_ns.load() - counters->first_rename_ns.load()) / 1e6;
    outcome->leases_refused = counters->notes.leases_refused.load();
    outcome->without_rules = counters->notes.without_rules.load();
    outcome->leases_unsupported = counters->notes.leases_unsupported.load();
    outcome->descriptors_closed = counters->notes.descriptors_closed.load();
    outcome->plain_renames = counters->notes.plain_renames.load();
    if (counters->failed.load() != 0)
        outcome->ok = false;
    // The flag of failed output goes back to the parent's own.
    static std::atomic<int> parent_failures;
    parent_failures.store(counters->output_failed.load());
    share_output_failures(&parent_failures);
    std::free(pids);
    pids = nullptr;
    std::free(w->died);
    free_shared_memory(counters, counters_size(w->jobs));
    if (w->passed_on != 0) {
        if (work->review.end != nullptr)
            work->review.end();
        // The summary is not written, but the last line always is.
        if (outcome->abandoned || (outcome->reversed && !outcome->partly))
            note("nothing was changed");
        else if (outcome->partly)
            note("the files named above could not be put back: the tree is partly renamed");
        else if (outcome->committed)
            note("every file was replaced: the tree is completely renamed");
        die_by_signal(w->passed_on);
    }
    sigprocmask(SIG_SETMASK, &w->old_mask, nullptr);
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

void run_workers(const Work *work, WorkOutcome *outcome)
{
    *outcome = WorkOutcome();
    Watch watch;
    if (!set_up_run(work, &watch)) {
        outcome->abandoned = commits_together(work->options);
        return;
    }
    start_workers(work, &watch);
    while (watch.live > 0)
        watch_once(work, &watch, outcome);
    collect(work, &watch, outcome);
}
