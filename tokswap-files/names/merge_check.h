// The merge check of a run: the merges with names already in the files,
// gathered once the workers have renamed every file (before the commit of
// an all or nothing run), and reported unless --allow-merge lets them be.
// What the workers saw is in merges.h.
#ifndef TOKSWAP_FILES_MERGE_CHECK_H
#define TOKSWAP_FILES_MERGE_CHECK_H

#include "names/pairs.h"
#include "options.h"
#include "select/walk.h"
#include "names.h"

#include <cstddef>

struct MergeCheck {
    const Options *options;
    const Tree *tree;
    NameTables *tables;
    const PairsFile *pairs;
    bool looked;  // once gathered (and reported): never twice
    bool refused; // merges found, and no --allow-merge: the run ends
    bool failed;  // what the workers saw could not be read, or memory ran out
    size_t found;
    unsigned long long made; // new names that stand for two names or more
    // New names met in the files whose pairs renamed nothing: no merges,
    // but the reverse run would rename them.
    size_t unused_present;
};

// Gathers and, unless --allow-merge lets them be, reports the merges.
void look_at_merges(MergeCheck *check);

// The check as the workers' first gate calls it (check a MergeCheck): a
// merge found refuses the run before any file is changed.
bool vet_merges(void *check);

// The summary's line for unused_present, when there are any.
void say_unused_present(const MergeCheck *check);

// The last line of a run refused for merges.
void say_refused(const MergeCheck *check);

#endif
