// --keep-going replaces each file as soon as it is done, so its merges are
// looked for before: by a first run of the workers that changes nothing
// (as -n), whose messages are left out, since the real run that follows
// says the same.
#ifndef TOKSWAP_FILES_MERGES_FIRST_H
#define TOKSWAP_FILES_MERGES_FIRST_H

#include "names/merge_check.h"
#include "run/workers.h"

#include <cstddef>

// The first run and the merge check of what it saw, into *check.  When
// the check lets the real run go, *work starts again from nothing (the
// results_size bytes of work->results and the marks_size bytes of the
// tables' used marks cleared), watching no longer; otherwise the first
// run's results stand for the summary.  False, after a message, when the
// first run cannot be made: the run ends.
bool look_for_merges_first(Work *work, MergeCheck *check, size_t results_size, size_t marks_size);

#endif
