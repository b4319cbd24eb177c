// Which of the files found below a directory operand are taken, by the -g
// globs and the -t and -T types.  A file is taken when the globs take it
// and the types do: the last glob that matches its path (relative to the
// operand) or one of its directories decides, a '!' one leaving it out;
// when none matches, it is taken unless a glob without '!' was given.  A
// -T type that names it leaves it out, and once a -t type is given, only a
// file of one of the -t types is taken.  Types name files by their last
// part.
#ifndef TOKSWAP_FILES_FILTER_H
#define TOKSWAP_FILES_FILTER_H

#include "select/glob.h"
#include "select/types.h"

#include <cstddef>

struct GlobList {
    Glob *globs;
    size_t count;
    size_t room;
};

struct Filter {
    GlobList globs;     // -g, in the order given
    GlobList types;     // the globs of the -t types
    GlobList types_not; // of the -T types
    bool any_taking;    // a -g glob without '!'
};

void filter_init(Filter *filter);

// Adds a -g glob; GLOB_OK, or what is wrong with it.
GlobStatus filter_add_glob(Filter *filter, const char *text);

// Adds the type called name, as the table holds it now, to take (-t) or
// to leave out (-T): TYPE_OK, TYPE_UNKNOWN or TYPE_NO_MEMORY.
TypeStatus filter_add_type(Filter *filter, const char *name, bool leave_out);

// Whether the filter takes the file at path, relative to its operand.
bool filter_takes(const Filter *filter, const char *path);

void filter_free(Filter *filter);

#endif
