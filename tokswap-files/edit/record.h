// The record of a commit, kept beside the tree while the commit runs.
//
// Until every file is exchanged, what the commit has done can be put
// back: by the workers, or by the parent for a worker that died.  Only
// when every process of the run is killed at once (SIGKILL of the whole
// group, a crash) is a tree left partly renamed, each old file or new
// version under a temporary name beside its file.  Before the commit the
// parent writes, beside the first file committed, a file under a
// temporary name (so that no run renames inside it, and every walk lists
// it among the leftovers of an interrupted run) that names every file
// committed: its path, its temporary name, and the old file's device and
// inode, which tell the old version from the new one.  It is removed once
// the commit is settled, kept or given up.
//
// A later run looks at each leftover that is such a record.  One whose
// files are all old, or all replaced, is stale and removed with a note.
// Otherwise the run refuses to start, naming every file and its state;
// --finish-commit replaces the files not yet replaced, --undo-commit puts
// back the old versions, and either then ends.
#ifndef TOKSWAP_FILES_RECORD_H
#define TOKSWAP_FILES_RECORD_H

#include "edit/file_result.h"
#include "options.h"
#include "select/walk.h"

struct CommitRecord {
    bool made;
    size_t beside;                // the file of the tree it lies beside
    char name[TEMP_NAME_SIZE];
};

// Writes the record of the files in state FILE_PREPARED; true when it is
// written (or there is no such file), false after a message.
bool write_commit_record(const Tree *tree, const FileResult *results, const Options *options,
                         CommitRecord *record);

// Removes the record, when one was made.
void remove_commit_record(const Tree *tree, CommitRecord *record);

// From the best to the worst: of several records, the worst counts.
enum RecordsFound {
    RECORDS_NONE,     // none, or only stale ones (removed)
    RECORDS_SETTLED,  // finished or undone as options asked
    RECORDS_REFUSED,  // a commit cut short: every file named, nothing done
    RECORDS_FAILED,   // some file could not be settled (named; the record stays)
};

// Looks at the tree's leftovers for records of commits cut short, and
// acts on them as options->settle_commit says.  *removed: how many
// records it removed (no longer left over).
RecordsFound look_for_commit_records(const Tree *tree, const Options *options, size_t *removed);

#endif
