// The worker processes of tokswap-files.
//
// The name tables are loaded and the tree walked in the parent; then the
// workers are forked.  They share the tables copy-on-write and never write
// to them (translation marks the names it uses in shared memory, not in
// the records), so the tables are in memory once, whatever the number of
// workers.  Each worker takes the next file from a shared counter and
// leaves its result in shared memory, where the parent reads it in the
// walk's order once all are done.
#ifndef TOKSWAP_FILES_WORKERS_H
#define TOKSWAP_FILES_WORKERS_H

#include "rewrite.h"

#include <ctime>

// The run, for the workers: options->jobs of them, at least 1.
struct Work {
    const Options *options;
    const Tree *tree;
    const NameTables *tables;
    FileResult *results;   // one per file of the tree, in shared memory
    int *diff_fds;         // one per worker under --diff, else null
    struct timespec start; // when the run began (CLOCK_MONOTONIC)
    bool watching;         // the workers tell what they saw of the watched names (merges.h)
};

// Memory shared with the workers, zero-filled; null when none is left.
void *shared_memory(size_t size);
void free_shared_memory(void *memory, size_t size);

// Runs the workers until every file is done.  On SIGINT, SIGTERM or SIGHUP
// the signal is passed on to the workers (which remove their temporary
// file and die by it), and once they have gone the process dies by it too.
// False, after a message, when a worker could not be started or ended
// abnormally; the files it did not do are left pending.
bool run_workers(const Work *work);

#endif
