// The list of files that tokswap-files works on, made before any file is
// read: PATH operands, each a file or a directory walked recursively.
//
// Every path is followed part by part from its start ("." or "/"), each
// directory opened from the one before with O_NOFOLLOW | O_DIRECTORY and
// each file looked at without following a symbolic link, so that a
// directory swapped for a symlink, before the walk or while the run goes
// on, cannot lead outside the tree.  The directories are kept in a DirSet
// (dirs.h), which holds a bounded number of them open and opens the others
// again when they are needed, checked to be the directories walked.
#ifndef TOKSWAP_FILES_WALK_H
#define TOKSWAP_FILES_WALK_H

#include "select/dirs.h"
#include "select/filter.h"
#include "options.h"

#include <hashtable/hashtable.h>

#include <cstddef>
#include <sys/types.h>

struct TreeFile {
    char *path;       // as shown in messages, lists and the diff
    const char *name; // its last component: the name in its directory
    size_t dir;       // the directory holding it: reached through tree_file_dir
    dev_t dev;
    ino_t ino;
    off_t size; // as the walk's lstat saw it: what the hand-out weighs
};

// A repository met inside another, or below a walk, that waits to be
// listed: repositories are listed one after another, never one inside the
// listing of another, so that no nesting deepens the stack.
struct WaitingRepository {
    size_t dir;
    char *path;         // as shown
    size_t relative_at; // where the globs and types see its paths from
    unsigned depth;     // repositories it lies in, the operand's counted
};

// Why a path the walk met was not taken, for --leftovers, which looks
// into what it left out.
enum NotTakenWhy : unsigned char { NOT_TAKEN_IGNORED, NOT_TAKEN_UNMATCHED, NOT_TAKEN_SYMLINK, NOT_TAKEN_SUBMODULE };

struct NotTaken {
    char *path; // as shown, a file or a directory
    NotTakenWhy why;
};

// The name (and the start of the name, while it is made) of the
// directory where a run outside git keeps its undo journal
// (edit/journal.h): no walk enters it, --hidden and --no-ignore neither.
inline constexpr char undo_journal_dir[] = ".tokswap-journal";

// How deep repositories are entered inside one another.
enum { MOST_NESTED_REPOSITORIES = 32 };

struct Tree {
    TreeFile *files;
    size_t count;
    size_t room;
    // Files named like the temporary files of a run, which no run takes:
    // what an interrupted run left behind, told by is_leftover.
    bool (*is_leftover)(const char *name);
    TreeFile *leftovers;
    size_t leftover_count;
    size_t leftover_room;
    DirSet *dirs;       // behind a pointer: tree_file_dir opens and closes
    HashTable *inodes;  // directories walked, repositories listed, files with several links (inodes.h)
    WaitingRepository *waiting;
    size_t waiting_count;
    size_t waiting_room;
    unsigned depth;     // of the directory being listed: 0 for an operand
    const Options *options;
    const Filter *filter;
    dev_t pairs_dev;    // the pairs file, which is never edited
    ino_t pairs_ino;
    size_t batch_copies; // descriptors each half of a batch may copy (limits.h)
    bool verbose;       // name each file skipped
    bool failed;        // something could not be walked (and was reported)
    bool refused;       // a work tree that git cannot list (reported): the run ends
    // Files left out, by cause.  A hidden directory counts once.
    unsigned long symlinks;
    unsigned long not_regular;
    unsigned long linked;
    unsigned long hidden;
    unsigned long unmatched;  // by the globs or types
    unsigned long ignored;    // by git's rules (an ignored directory once)
    unsigned long submodules; // or other repositories inside a work tree
    unsigned long missing;    // listed by git, but not there (named under -v)
    unsigned long outside;    // listed by git outside the directory it lists (always named)
    // Under --leftovers: the paths left out above (but hidden ones and the
    // repositories' own metadata), in the order the walk met them.
    NotTaken *not_taken;
    size_t not_taken_count;
    size_t not_taken_room;
};

// is_leftover tells by its name a temporary file that a run leaves when
// it is interrupted (edit/tempfile.h's is_temporary_name): such a file is
// kept apart in tree->leftovers, never taken.  False, after a message,
// when memory runs out.
bool tree_init(Tree *tree, const Options *options, const Filter *filter, bool (*is_leftover)(const char *name),
               dev_t pairs_dev, ino_t pairs_ino);

// Adds a file, which is always taken, or the files chosen below a
// directory: in a git work tree those that git lists (gitlist.h), else
// every one but hidden ones (or under --hidden all); under --no-ignore all,
// without git.  Of those, the filter's.  Problems are reported and set
// tree->failed.  False, after a message, when memory runs out or when git
// cannot list a work tree (tree->refused): the run then ends before any
// file is touched.
bool tree_add(Tree *tree, const char *path);

// Once every path is added: keeps only the first of the files met more
// than once, through two ways to their directory (two operands, a bind
// mount).  False, after a message, when memory runs out.
bool tree_finish(Tree *tree);

// The descriptor of the directory that holds file (or a leftover), for
// openat and its kin: the only way to it, so that how the directories are
// kept open stays the walk's business.  It stays open until the next call;
// each process (a worker after the fork too) keeps its own descriptors.
// -1 with errno set when it cannot be had: ESTALE when the directory was
// replaced by another since the walk, so that the file must be left alone.
int tree_file_dir(const Tree *tree, const TreeFile *file);

// How many more directories may be opened before the least recently used
// are closed.
size_t tree_directories_to_open(const Tree *tree);

// From here on at most `most` directories (2 at least) are held open: the
// least recently used are closed now.
void tree_hold_directories(const Tree *tree, size_t most);

void tree_free(Tree *tree);

#endif
