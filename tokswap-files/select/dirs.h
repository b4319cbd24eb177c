// The directories that tokswap-files works in, each known by the directory
// it was opened from, its name there, and its device and inode.
//
// A start is "." (the working directory, which the process never changes)
// or "/"; every other directory was opened from its parent with
// O_NOFOLLOW | O_DIRECTORY, so no path ever passes a symbolic link.  Only a
// bounded number of them is held open: the least recently used is closed
// when room is needed, and a closed one is opened again from its parent
// (itself opened again if need be) and checked against the device and inode
// it had when first opened.  A directory found replaced is never used
// again: its files are left alone.  After a fork each process keeps its own
// set, shared descriptors included, and closes and opens its own.
#ifndef TOKSWAP_FILES_DIRS_H
#define TOKSWAP_FILES_DIRS_H

#include "arena.h"

#include <hashtable/hashtable.h>

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

enum : size_t { NO_DIR = ~static_cast<size_t>(0) };

struct DirRecord {
    size_t parent;       // NO_DIR for a start
    const char *name;    // in the parent; "." or "/" for a start
    dev_t dev;
    ino_t ino;
    int fd;              // -1 while closed
    bool replaced;       // not the directory first opened there
    size_t newer, older; // neighbours in the list of open ones
};

struct DirSet {
    DirRecord *dirs;
    size_t count;
    size_t room;
    HashTable *children; // (parent, name) -> record, so a path is opened once
    Arena names;
    size_t open_count;
    size_t budget;       // the most held open at a time, at least 2
    size_t newest;       // the open ones, most recently used first
    size_t oldest;
    size_t *chain;       // room for reopening a line of closed ancestors
    size_t chain_room;
};

// budget: how many descriptors the set may hold open (2 at least is used).
// False when memory runs out.
bool dirs_init(DirSet *set, size_t budget);

// Closes the least recently used directory, never the one used last;
// false when only that one is open.
bool dirs_give_back(DirSet *set);

// From here on at most budget directories (2 at least) are held open: the
// least recently used are closed now.
void dirs_hold_at_most(DirSet *set, size_t budget);

// Closes every descriptor and frees the set.
void dirs_free(DirSet *set);

// The record of the start "/" (root true) or ".", opened.  NO_DIR, with
// errno set, when it cannot be opened or memory runs out (ENOMEM).
size_t dirs_start(DirSet *set, bool root);

// The record of the directory name in the directory parent: known already,
// or opened without following a symbolic link and recorded.  NO_DIR, with
// errno set: ELOOP or ENOTDIR when name is a symbolic link or no directory
// (fstatat tells which), ENOMEM, or why it cannot be opened.
size_t dirs_child(DirSet *set, size_t parent, const char *name);

// An open descriptor of the directory, opened again when it was closed.  It
// stays open until the next call on the set.  -1 with errno set when it
// cannot be opened; ESTALE when another directory has taken its place since
// it was first opened (then for good, and for every directory below it).
int dirs_fd(DirSet *set, size_t index);

#endif
