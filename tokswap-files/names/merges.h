// Merges with names already in the files: the new names that are no key
// (watched by the tables, names.h) met as identifiers in the files being
// renamed.  Renaming a key to such a name would make two names one, and
// tokswap-files -r could not tell them apart again.
//
// Translation tells each such word to the worker that renames the file;
// each worker counts, by watched name, the places and the files, and keeps
// the first place in the walk's order (the file and the offset in it).
// Once its files are done it writes that down into a descriptor of its
// own, made before the fork, and the parent sums what they wrote.  The
// line of a first place is found only then, by counting the line feeds
// before its offset in the file, which has not changed.
#ifndef TOKSWAP_FILES_MERGES_H
#define TOKSWAP_FILES_MERGES_H

#include "names/pairs.h"
#include "select/walk.h"
#include "names.h"

#include <cstddef>

// One merge found: a watched name that occurs in the files.
struct FoundMerge {
    const NameRecord *name;  // its record in to_table; its partner is the key
    unsigned long long places;
    unsigned long long files;
    size_t first_file;             // in the tree, the first in the walk's order
    unsigned long long first_offset; // of the first place in that file
    unsigned long long first_places; // the places in that file
};

// In the parent, before the workers are forked: a descriptor for each of
// jobs workers, and the tables told where the words go.  False, after a
// message, when they cannot be made.
bool sightings_open(NameTables *tables, unsigned jobs);

// In a worker: the file of the tree that is renamed next; then, once it
// is done, whether what it showed counts (not for a file left out).
void sightings_begin_file(size_t index);
void sightings_end_file(bool counts);

// In a worker, once its files are done: what it saw, into its descriptor.
// False, after a message, when memory ran out or the descriptor could not
// be written.
bool sightings_write(unsigned worker);

// In the parent, once every worker has written: the merges, in the order
// of their first places, in an array that the caller frees (null when
// there are none).  False, after a message, when what the workers wrote
// cannot be read or memory runs out.
bool gather_merges(NameTables *tables, FoundMerge **merges, size_t *count);

// Leaves out of merges (compacting the array) each whose new name no key
// that becomes it was renamed to anywhere: a pair whose old name occurs
// nowhere renames nothing, so its new name met in the files is no merge
// (a rename done already, run again).  Returns how many are kept, and in
// unused_pairs how many written pairs the others come from; false when
// memory runs out, the merges left as they were.
bool keep_merges_of_used_pairs(const NameTables *tables, const PairsFile *pairs, FoundMerge *merges,
                               size_t count, size_t *kept, size_t *unused_pairs);

// "renaming 'len' to 'size' merges it with the 'size' already in
// src/buf.c:12 (and 7 more places in 3 files)", for each merge; a name
// that -c derives is said with the line it comes from first.
void report_merges(const Tree *tree, const PairsFile *pairs, const FoundMerge *merges, size_t count);

// How many new names the run makes (or would make) stand for two names or
// more: a name that two keys used in the files become, or a merge found
// whose key was used.  *shared is how many are of the first kind (-c's
// spellings of one pair that share a partner, or pairs --allow-merge
// lets through) or a spelling renamed into a name that -r would give back
// as another spelling, each said when report_shared.  0, after a message, when
// memory runs out (memory_ran_out() tells).
unsigned long long merges_made(NameTables *tables, const PairsFile *pairs, const FoundMerge *merges,
                               size_t count, bool report_shared, size_t *shared);

void sightings_close();

// The line of the byte at offset in the file: 1 and the line feeds before
// it; 0 when the file cannot be read.
unsigned long long line_at(const Tree *tree, const TreeFile *file, unsigned long long offset);

#endif
