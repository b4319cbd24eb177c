// What became of each file of the tree: one slot per file, in memory that
// the parent and the workers share.  A worker writes its files' slots; the
// parent reads them once the worker is done with them, or has died.
#ifndef TOKSWAP_FILES_FILE_RESULT_H
#define TOKSWAP_FILES_FILE_RESULT_H

#include "names/leftovers.h"

#include <atomic>

enum FileState : unsigned char {
    FILE_PENDING,   // not done (yet)
    FILE_UNCHANGED,
    FILE_PREPARED,  // its new version is written beside it, for the commit
    FILE_CHANGED,   // replaced; or, when nothing is written, would change
    FILE_BINARY,
    FILE_LINKED,    // a second hard link appeared after the walk
    FILE_FAILED,    // reported
};

// ".tokswap-files-" and 16 hexadecimal digits.
enum { TEMP_NAME_SIZE = 32 };

// Until the parent opens the commit's gate, a prepared file's new version
// may still be replaced in place (the file named temp_name rewritten), and
// a file whose state is set back from FILE_PREPARED to FILE_UNCHANGED is
// not committed: its new version is removed instead.
struct FileResult {
    unsigned char state;
    // Set while temp_name (in the file's directory) is a temporary file of
    // the worker's, or may be: the name is written before the file is made,
    // and this is cleared only once the file is renamed or removed.
    unsigned char temp_live;
    // Set by the worker, last, once it is done with the file (stored with
    // release order: what it wrote before is seen by whoever sees this).
    unsigned char done;
    unsigned worker;               // who did the file; whose diff holds its part
    unsigned long long replaced;   // identifiers renamed
    unsigned long long compounds;  // ... of them inside compounds (--compounds)
    LeftCounts left;               // old names left in the text as it is renamed
    unsigned long long new_size;   // bytes of the new version
    unsigned long long diff_at;    // where the file's diff starts in that
    unsigned long long diff_size;  // worker's diff, and its size
    unsigned long long hunk_count; // the hunks of that diff
    // The old file, set before its commit: once the two names are
    // exchanged, what tells the old version under temp_name from the new
    // one, so that whoever finds a commit cut short (the worker, the
    // parent once a worker died) puts the old file back.
    unsigned long long old_dev, old_ino;
    char temp_name[TEMP_NAME_SIZE];
    // Where a file system cannot exchange two names: a second name given
    // to the old file just before the new version is renamed over it, set
    // (with backup_live) before the link is made, so that the old version
    // can still be put back; once the rename is done it becomes temp_name.
    char backup_name[TEMP_NAME_SIZE];
    unsigned char backup_live;
    // Once the commit is kept: the old version has a name in the undo
    // journal (journal.h), the file's place in the tree, and what the new
    // version is, to tell later whether it changed since.
    unsigned char kept_aside;
    unsigned long long new_dev, new_ino, new_mtime_ns;
    long long new_mtime_s;
};

// What -v tells once at the end: how many files were guarded by the last
// check alone, and why.  Shared by the workers.
struct RunNotes {
    std::atomic<unsigned long long> leases_refused;     // not the owner, no CAP_LEASE
    std::atomic<unsigned long long> leases_unsupported; // no leases on their file system
    std::atomic<unsigned long long> descriptors_closed; // beyond the descriptor budget
    std::atomic<unsigned long long> plain_renames;      // no RENAME_EXCHANGE there
    // Under --in: files whose type has no lexical rules, renamed everywhere
    // (or left out under --strict-contexts).
    std::atomic<unsigned long long> without_rules;
};

#endif
