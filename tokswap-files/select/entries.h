// The entries of one directory, each with the kind of file it names, and
// sorted in git's order: what the walk goes through.
#ifndef TOKSWAP_FILES_ENTRIES_H
#define TOKSWAP_FILES_ENTRIES_H

#include <cstddef>
#include <dirent.h>

// A name of a directory being walked, and what kind of file it names.
// The kind is the directory's own word for it (d_type) where the file
// system gives one: the walk then needs no lstat of it, and looks at the
// files it takes later, many at once.  Where the kind is unknown, lstat
// tells it as the directory is read.
struct Entry {
    char *name;     // in the names of its Entries
    size_t name_at; // where, while they grow
    unsigned char type; // DT_REG, DT_DIR, DT_LNK or another DT_ kind
    int error;      // of lstat, when not 0 (the type is then DT_UNKNOWN)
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
// and ".svn", each with its kind, sorted; 0 or the errno of reading the
// directory (ENOMEM included), with the entries read until then.  When
// no descriptor is left for its copy of fd, one is given back (limits.h):
// fd must be one that is not given back, the directory set's newest.
int read_entries(int fd, Entries *entries);

void free_entries(Entries *entries);

#endif
