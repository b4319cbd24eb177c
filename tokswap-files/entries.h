// The entries of one directory, each looked at without following a
// symbolic link and sorted in git's order: what the walk goes through.
#ifndef TOKSWAP_FILES_ENTRIES_H
#define TOKSWAP_FILES_ENTRIES_H

#include <cstddef>
#include <sys/stat.h>

// A name of a directory being walked, with what lstat says of it.
struct Entry {
    char *name;     // in the names of its Entries
    size_t name_at; // where, while they grow
    struct stat st;
    int error;      // of fstatat, when not 0
};

// The names are kept in one block, so that a directory's entries cost two
// allocations, not one a name.
struct Entries {
    Entry *items;
    size_t count;
    size_t room;
    char *names;
    size_t names_size;
    size_t names_room;
    bool has_git; // a .git among them: the top of a work tree
};

// The entries of the directory open at fd, but ".", "..", ".git", ".hg"
// and ".svn", each looked at, sorted; 0 or the errno of reading the
// directory (ENOMEM included), with the entries read until then.
int read_entries(int fd, Entries *entries);

void free_entries(Entries *entries);

#endif
