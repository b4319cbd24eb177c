// The names a run keeps (--keep NAME, a pairs line "NAME ="): never
// renamed, and no pair may rename a name into one.  A sorted array of
// copies, looked up by binary search: there are few of them.  And the
// names kept only after a qualifier (--keep QUALIFIER.NAME): NAME is left
// alone right after QUALIFIER and one of ".", "::", "->", and renamed
// elsewhere.
#ifndef TOKSWAP_FILES_KEPT_H
#define TOKSWAP_FILES_KEPT_H

#include <cstddef>

struct QualifiedName {
    char *qualifier;
    char *name;
};

struct KeptNames {
    char **names;
    size_t count;
    size_t room;
    QualifiedName *qualified;
    size_t qualified_count;
    size_t qualified_room;
    size_t longest_qualifier;
};

// Adds a copy of the length bytes at name; false when memory runs out.
bool kept_add(KeptNames *k, const char *name, size_t length);

// Sorts the names and drops the repeated ones; is_kept needs it done.
void kept_sort(KeptNames *k);

bool is_kept(const KeptNames *k, const char *name);

// Adds copies of qualifier and name; false when memory runs out.
bool kept_add_qualified(KeptNames *k, const char *qualifier, size_t qualifier_length, const char *name);

// Whether name is kept after some qualifier: cheaper than kept_after.
bool kept_after_some(const KeptNames *k, const char *name);

// Whether name, the word right after the length bytes at before, is kept
// there: they end with a qualifier of name, a whole word by word_rule (no
// word character before it, or before is where the text starts, which
// at_start says), and a separator.
bool kept_after(const KeptNames *k, const char *name, const unsigned char *before, size_t length,
                bool at_start, unsigned word_rule);

void kept_free(KeptNames *k);

#endif
