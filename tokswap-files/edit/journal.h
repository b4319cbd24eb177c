// The undo journal: what the last run that changed a tree replaced, and
// what gives it back exactly.
//
// It is a directory, one per tree: in a git work tree inside the
// repository's git directory (tokswap-files-undo), elsewhere at the root
// of the run's first directory operand (.tokswap-journal, never taken
// by a walk).  A run that commits files together writes it afresh once
// every file is exchanged and before the commit is kept (a journal that
// cannot be written gives the commit up): the files replaced (where each
// will lie, and what the new version is: device, inode, size,
// modification time), the paths it is about to rename, and a copy of
// git's index before their renames are staged.  As the commit is kept,
// each worker gives the old version of each of its files a name there (in
// a directory of its own, named by the file's place in the tree) before
// it removes its temporary name, so that the old inode itself, with its
// bytes, mode, owner and times, is what an undo puts back.  Then the
// parent makes the path renames, and last marks the journal complete.  A journal without that mark is a run cut short: the
// next run refuses to start until --undo restores it or --forget drops it.
//
// --undo first checks every file and path it would restore against what
// the run left (a file edited since, a path moved since refuse it, named,
// and nothing is changed), then renames the paths back, the shallowest
// first, puts each old version back in its file's place, and the index.
#ifndef TOKSWAP_FILES_JOURNAL_H
#define TOKSWAP_FILES_JOURNAL_H

#include "edit/file_result.h"
#include "edit/path_renames.h"
#include "options.h"
#include "select/walk.h"

struct Journal {
    int dir;         // the journal's directory, or -1 when the run keeps none
    char *path;      // its path, for messages
    char *git_dir;   // the git directory, in a work tree; else null
};

// Finds where the journal of the run goes; nothing is made yet, so that a
// run that changes nothing touches nothing.  False after a message.
bool journal_begin(Journal *journal, const Options *options);


// Once every file is exchanged, before the commit is kept (so that a
// failure here gives the commit up): the last run's journal replaced by
// this one, which lists the files replaced (the slots whose old
// version was moved into the journal) and the paths planned, and the
// index saved when paths are to be staged.  False after a message.
bool journal_write(Journal *journal, const Tree *tree, const FileResult *results, const PathPlan *plan);

// The run is over: marks the journal complete.
void journal_complete(Journal *journal);

// The commit was given up: the journal goes (the last run's stays,
// unless journal_write replaced it).
void journal_discard(Journal *journal);

// The files of the journal put back and the paths renamed back, the
// journal kept; after a path rename failed, so that the run changes
// nothing.  False after a message when some could not be.
bool journal_roll_back(Journal *journal);

void journal_close(Journal *journal);

// A journal of a run cut short under the run's first directory operand:
// true after a message naming it and what to do, and the run then ends.
bool journal_cut_short(const Options *options);

// --undo [PATH], with -n only listing; --forget [PATH].  The exit status.
// When settled, a commit cut short was just undone: no journal is then
// no error.
int undo_last_run(const Options *options, bool settled);
int forget_last_run(const Options *options);

#endif
