// The names a run keeps (--keep NAME, a pairs line "NAME ="): never
// renamed, and no pair may rename a name into one.  A sorted array of
// copies, looked up by binary search: there are few of them.
#ifndef TOKSWAP_FILES_KEPT_H
#define TOKSWAP_FILES_KEPT_H

#include <cstddef>

struct KeptNames {
    char **names;
    size_t count;
    size_t room;
};

// Adds a copy of the length bytes at name; false when memory runs out.
bool kept_add(KeptNames *k, const char *name, size_t length);

// Sorts the names and drops the repeated ones; is_kept needs it done.
void kept_sort(KeptNames *k);

bool is_kept(const KeptNames *k, const char *name);

void kept_free(KeptNames *k);

#endif
