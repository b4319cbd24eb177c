// The list of files that tokswap-files works on, made before any file is
// read: PATH operands, each a file or a directory walked recursively.
//
// Every step works relative to an open directory descriptor and never
// follows a symbolic link, so a directory swapped for a symlink while the
// walk or the run goes on cannot lead outside the tree.  The descriptors of
// the directories stay open for the whole run: the files are read and
// replaced through them.
#ifndef TOKSWAP_FILES_WALK_H
#define TOKSWAP_FILES_WALK_H

#include <hashtable/hashtable.h>

#include <cstddef>
#include <sys/types.h>

struct TreeFile {
    char *path;       // as shown in messages, lists and the diff
    const char *name; // its last component: the name in its directory
    int dir;          // the directory holding it: read through tree_file_dir
    dev_t dev;
    ino_t ino;
};

struct Tree {
    TreeFile *files;
    size_t count;
    size_t room;
    HashTable *dirs;    // directories walked, by device and inode
    HashTable *parents; // directories of files named as PATHs
    HashTable *seen;    // files listed, by device and inode
    dev_t pairs_dev;    // the pairs file, which is never edited
    ino_t pairs_ino;
    bool verbose;       // name each file skipped
    bool failed;        // something could not be walked (and was reported)
    // Files left out, by cause.
    unsigned long symlinks;
    unsigned long not_regular;
    unsigned long linked;
};

// False when memory runs out.
bool tree_init(Tree *tree, dev_t pairs_dev, ino_t pairs_ino, bool verbose);

// Adds a file, or every file below a directory, in name order.  Problems are
// reported and set tree->failed; false only when memory runs out.
bool tree_add(Tree *tree, const char *path);

// The descriptor of the directory that holds file, for openat and its
// kin: the only way to it, so that how the directories are kept open stays
// the walk's business.  -1, with errno set, when it cannot be had.
int tree_file_dir(const Tree *tree, const TreeFile *file);

void tree_free(Tree *tree);

#endif
