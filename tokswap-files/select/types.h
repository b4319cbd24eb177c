// The file types of -t and -T: each a name and the globs of its files'
// names (extensions, and whole names such as Makefile).  A table built in,
// which --type-add and --type-clear change for the run.
#ifndef TOKSWAP_FILES_TYPES_H
#define TOKSWAP_FILES_TYPES_H

#include "select/glob.h"
#include "stream.h"

#include <cstddef>

struct FileType {
    const char *name;
    const char *const *globs;
    size_t glob_count;
    // What the table itself allocated for this type: the globs once one
    // was added, the name of a type the user made.
    bool owns_globs, owns_name;
    size_t room; // of globs, when owned
};

// The type called name, or null when there is none (or it was cleared).
const FileType *find_file_type(const char *name);

// The i-th type in the order of --type-list (the table's own in the order
// of their names, then those the user made), or null past the last.
const FileType *file_type_at(size_t i);

enum TypeStatus { TYPE_OK, TYPE_UNKNOWN, TYPE_NO_MEMORY, TYPE_BAD_DEFINITION, TYPE_BAD_GLOB };

// --type-add NAME:GLOB: GLOB becomes one more glob of the type NAME, which
// is made when there is none.  TYPE_BAD_DEFINITION for a text that is not
// a name (letters, digits, '_', '-', '+', '.'), a colon and a glob, or a
// glob with a '/' (types match a file's name, not its path);
// TYPE_NO_MEMORY when memory runs out, the table as it was.  The glob is
// kept where definition holds it, which must outlive the table (argv);
// TYPE_BAD_GLOB with *glob_status set for one that does not compile.
TypeStatus add_file_type_glob(const char *definition, GlobStatus *glob_status);

// --type-clear NAME: the type has no globs, and is unknown until a glob is
// added to it again.  TYPE_UNKNOWN when there is no such type.
TypeStatus clear_file_type(const char *name);

// The type of a file of this name, by its last component: the first type in
// the order of --type-list with a glob that matches it (a .h file is C).
// Null when none does.
const FileType *file_type_of(const char *name);

// --type-list: a line for each type, "NAME: GLOB, GLOB...", ended by
// "  (no lexical rules)" for a type that has_rules refuses.
void write_type_list(OutStream *out, bool (*has_rules)(const char *type));

#endif
