// The last check of a prepared file and its commit: the new version, until
// then beside the old file, takes the old file's place.
//
// The check compares the old file, as its descriptor and its name show it
// now, with what it was when it was read: device, inode, size, modification
// and change times, link count, owner, group and mode, and its read lease
// unbroken.  A chmod, a new hard link or a write since then fails it, so
// what the new version was given is what the old file has at the end.
//
// The commit exchanges the two names (renameat2 with RENAME_EXCHANGE), then
// checks what came out: the old file, unchanged, its lease unbroken.  If
// not, the exchange is undone and the new version removed, so that
// whatever another process put there (a changed file, a FIFO, a directory)
// stays as it left it.  If so, the old file waits under the temporary name
// until the whole commit is decided: removed once every file is exchanged,
// or exchanged back when the commit is given up (a file that failed, a
// worker that died, a stop signal), so that the tree is all old again.
// Where a file system cannot exchange, the check is followed by a plain
// rename, the old file kept under a second name (a hard link) that then
// stands for the temporary name; where it cannot have one either, its old
// version is gone at once.
#ifndef TOKSWAP_FILES_COMMIT_H
#define TOKSWAP_FILES_COMMIT_H

#include "edit/file_result.h"
#include "edit/rewrite.h"
#include "select/walk.h"

// The last check; false, after a message, when the file changed.
bool check_prepared(const Tree *tree, FileResult *results, const Prepared *p);

// Puts the new version in place and sets the slot's state to FILE_CHANGED,
// the old version kept under the temporary name (still the slot's) for
// drop_old_version or put_back; false, after a message, when it could not
// (the old file then stays, FILE_FAILED).
bool exchange_prepared(const Tree *tree, FileResult *results, const Prepared *p, RunNotes *notes);

// An exchanged file whose lease another process broke since (it found the
// old file just before the exchange and opened it just after) gets its
// old version back, so that what that process writes lands in the file
// that has the name: false, after a message (FILE_FAILED).  Else true.
bool still_unopened(const Tree *tree, FileResult *results, const Prepared *p);

// Once the old version is removed: false, after a message, when another
// process opened it for writing as it was replaced, too late to put it
// back (what it writes there is lost).
bool writer_kept_out(const Tree *tree, const FileResult *results, const Prepared *p);

// exchange_prepared, still_unopened, drop_old_version and writer_kept_out:
// one file committed on its own.
bool commit_prepared(const Tree *tree, FileResult *results, const Prepared *p, RunNotes *notes);

// The commit is kept: removes the old version of file index, if it is
// still there.
void drop_old_version(const Tree *tree, FileResult *results, size_t index);

// The commit is kept, and the run keeps an undo journal open at
// keep_dir (its part for the file's worker): the old version of file
// index gets a name there, its place in the tree (kept_aside set), and
// loses its temporary name.
void keep_old_version(const Tree *tree, FileResult *results, size_t index, int keep_dir);

// The commit is given up: file index gets its old version back in its
// place, if it was exchanged (its state then goes back to FILE_PREPARED),
// and the new version is removed.  Works from what the names hold now, so
// it finishes what a process that died in the middle left.  False, after a
// message, when the old version cannot be put back (the file then stays
// FILE_CHANGED).
bool put_back(const Tree *tree, FileResult *results, size_t index);

// Removes the new version (a failed run: nothing is changed).
void discard_prepared(const Tree *tree, FileResult *results, const Prepared *p);

// Closes the old file's descriptor, which ends its lease.
void close_prepared(Prepared *p);

#endif
