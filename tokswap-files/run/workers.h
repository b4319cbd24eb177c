// The worker processes of tokswap-files.
//
// The name tables are loaded and the tree walked in the parent; then the
// workers are forked.  They share the tables copy-on-write and never write
// to them (translation marks the names it uses in shared memory, not in
// the records), so the tables are in memory once, whatever the number of
// workers.  Each worker takes the next file from a shared counter and
// leaves its result in shared memory, where the parent reads it in the
// walk's order.
//
// The run is all or nothing.  Each worker first writes the new version of
// every changed file it takes beside the old one; then it reports that it
// is ready and waits.  Once every worker is ready and nothing has failed,
// the parent has them make the last check of their files, and once every
// check has passed, commit them, each worker its own files, all at once.
// A failure before that (a file that cannot be read, written or checked, a
// worker that dies, an output that cannot be written) or a stop signal
// makes the parent have them remove every new version instead: no file is
// changed.  The commit exchanges each new version with its old file and
// keeps the old one under the temporary name; only once every worker has
// exchanged all its files does the parent have them remove the old
// versions.  A failure during the commit (a file that another process
// changed, a worker that dies) or a stop signal that comes then makes them
// exchange every file back instead, and the parent does the same for the
// files of a worker that died: the tree is all old again.  --keep-going
// commits each file as soon as it is written, as earlier versions did, and
// a worker that dies stops only its own file; under -i the files still
// wait for the end of the review, and a file that fails is only left out.
#ifndef TOKSWAP_FILES_WORKERS_H
#define TOKSWAP_FILES_WORKERS_H

#include "edit/file_result.h"
#include "run/handout.h"
#include "options.h"
#include "select/walk.h"
#include "names.h"

#include <ctime>

// What the parent does beside the workers under -i: the review of the
// changes (review.h), called through these so that the workers need not
// know it.  The first gate waits until the review is over.
struct ReviewCalls {
    void *context; // the review, passed back to each call
    // A key taken or a hunk shown, waiting up to wait_ms; lost: the run
    // can no longer commit, so the review ends.  False once it is over.
    bool (*step)(void *context, bool lost, int wait_ms);
    // Whether a file of the hunks taken could not be made: a failure of
    // the run, as a worker's would be.
    bool (*failed)(const void *context);
    // At the first gate, when the run goes on: the changed files the
    // review did not reach, taken back or kept whole.
    void (*decide_unreached)(void *context);
    // The terminal given back, before the process dies by a signal.
    void (*end)();
};

// The run, for the workers: options->jobs of them, at least 1.
struct Work {
    const Options *options;
    const Tree *tree;
    const NameTables *tables;
    FileResult *results;   // one per file of the tree, in shared memory
    int *diff_fds;         // one per worker under --diff, else null
    struct timespec start; // when the run began (CLOCK_MONOTONIC)
    bool watching;         // the workers tell what they saw of the watched names (merges.h)
    bool lost;             // all or nothing: a failure came before any worker
    const Run *runs;       // how the files are handed out (handout.h)
    size_t run_count;
    // All or nothing: called in the parent once every worker has written
    // its new versions (and what it saw of the watched names), before the
    // last checks; false refuses the run, and every new version is removed.
    bool (*vet)(void *context);
    void *vet_context;
    ReviewCalls review;    // under -i, else all null
    // Where the old versions go once the commit is kept (the undo
    // journal's directory), or null; written by before_keep, called in the
    // parent once every file is exchanged, before the commit is kept
    // (false gives it up, and every old version goes back).
    const char *keep_path;
    bool (*before_keep)(void *context);
    void *before_commit_context;
};

// How the workers' run went.
struct WorkOutcome {
    bool ok;             // no file failed, no worker failed to start or ended abnormally
    bool workers_ok;     // no worker failed to start or ended abnormally
    bool abandoned;      // all or nothing: every new version was removed
    bool committed;      // all or nothing: the commit ran
    bool reversed;       // ... and was given up: every exchanged file put back
    bool partly;         // ... but some could not be (and were named)
    bool refused;        // all or nothing: vet refused the run
    unsigned long long renames; // files the commit renamed
    double commit_ms;    // from its first rename to its last
    // As RunNotes counts them.
    unsigned long long leases_refused, leases_unsupported, descriptors_closed, plain_renames;
    unsigned long long without_rules;
};

// Memory shared with the workers, zero-filled; null when none is left.
void *shared_memory(size_t size);
void free_shared_memory(void *memory, size_t size);

// Runs the workers until every file is done, and commits or abandons the
// new versions.  Under -i the review runs meanwhile in this process, and
// the commit waits for its end.  On SIGINT, SIGTERM or SIGHUP before the
// commit, every new version is removed; during the commit the signal
// waits until every file is exchanged, and the commit is then given up.
// Either way a last line says what the tree holds, and once the workers
// have gone the process dies by the signal.
void run_workers(const Work *work, WorkOutcome *outcome);

// Lowers options->jobs to as many workers as the limit on descriptors
// leaves room for (said under -v), and bounds the directories the tree
// holds open so that every process of the run has room for its files.
void fit_workers(Options *options, const Tree *tree);

#endif
