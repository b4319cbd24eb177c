// Files and directories known by device and inode, each with the marks the
// walk has given it: one table for the directories walked, the
// repositories entered and the files with several links met.
#ifndef TOKSWAP_FILES_INODES_H
#define TOKSWAP_FILES_INODES_H

#include <hashtable/hashtable.h>

#include <sys/types.h>

enum InodeMark : unsigned {
    INODE_WALKED = 1,  // a directory walked
    INODE_ENTERED = 2, // a repository listed by git
    INODE_LINKED = 4,  // a file with several links
};

// Null when memory runs out.
HashTable *inodes_new();

// Gives the inode the mark; whether it had it already.  False also when
// it cannot be stored (*ok then false).  One insertion finds or stores it.
bool inodes_mark(HashTable *table, dev_t dev, ino_t ino, InodeMark mark, bool *ok);

#endif
