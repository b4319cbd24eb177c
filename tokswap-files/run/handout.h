// How the files are handed out to the workers: in runs of files of one
// directory, the longest runs first.  Creating a file in a directory and
// renaming one over another take the directory's lock, so workers that
// each keep to a directory of their own do not queue for one another's;
// and the long runs first leave the short ones to even out the end.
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

// The tree's files cut into runs of files that follow one another in the
// walk and lie in one directory (their paths the same up to the last
// slash), sorted by length, longest first, ties in the walk's order.  Null
// when memory runs out; *count runs otherwise.
Run *make_runs(const Tree *tree, size_t *count);

#endif
