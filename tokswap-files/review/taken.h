// The new version of a file of which the review took some hunks, not all:
// the old file with the new lines of those hunks, written beside it as the
// workers write theirs (a temporary file given the old file's owner, mode,
// access control list and attributes; flushed to disk under --sync), then
// renamed over the worker's new version, whose name the commit knows.
#ifndef TOKSWAP_FILES_TAKEN_H
#define TOKSWAP_FILES_TAKEN_H

#include "edit/attrs.h"
#include "edit/file_result.h"
#include "review/hunks.h"
#include "review/pairs.h"
#include "options.h"
#include "select/walk.h"
#include "names.h"

// Buffers kept from one file to the next.
struct TakenWriter {
    AttrBuffers attrs;
    HunkPairs pairs;
};

void taken_writer_free(TakenWriter *w);

// Writes the new version of file index of tree from the hunks f->hunks[h]
// for which taken[h] is set, and sets slot's new size.  False, with *step
// and *error (0 when there is no reason to tell) saying why, when it
// cannot: nothing of it is then left beside the file.
bool write_taken_version(TakenWriter *w, const Options *options, const Tree *tree, size_t index,
                         FileResult *slot, const FileHunks *f, const unsigned char *taken, const char **step,
                         int *error);

// The identifiers that the hunks taken rename, as they are written (split
// by word or edited too): the words that differ between each old line and
// its new one; 0 when memory runs out.
unsigned long long count_taken_renames(TakenWriter *w, const NameTables *tables, const FileHunks *f,
                                       const unsigned char *taken);

#endif
