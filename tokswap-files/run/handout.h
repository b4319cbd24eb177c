// How the files are handed out to the workers: in runs of files of one
// directory, the heaviest runs first.  Creating a file in a directory and
// renaming one over another take the directory's lock, so workers that
// each keep to a directory of their own do not queue for one another's;
// runs are cut by bytes as well as by count, so that a directory holding
// much of the tree's bytes is shared rather than left to one worker that
// every other then waits for at the commit; and the heavy runs first leave
// the light ones to even out the end.
#ifndef TOKSWAP_FILES_HANDOUT_H
#define TOKSWAP_FILES_HANDOUT_H

#include "select/walk.h"

#include <cstddef>

struct Run {
    size_t first; // the index of its first file in the tree
    size_t count;
};

// At most this many files a run: a directory of many files is shared.
enum { RUN_MOST = 64 };

// Each worker takes about this many runs' worth of bytes, so that the
// budget of a run is the tree's bytes / (RUNS_PER_WORKER × jobs).
enum { RUNS_PER_WORKER = 4 };

// The tree's files cut into runs of files that follow one another in the
// walk and lie in one directory (their paths the same up to the last
// slash), each at most RUN_MOST files and, for more than one worker,
// within the byte budget for jobs workers (a file larger than the budget
// is a run alone), sorted heaviest first, then longest, ties in the walk's
// order.  For one worker, by count alone: longest first, ties in the
// walk's order.  Null when memory runs out; *count runs otherwise.
Run *make_runs(const Tree *tree, unsigned jobs, size_t *count);

#endif
