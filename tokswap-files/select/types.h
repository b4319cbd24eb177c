// The file types of -t and -T: each a name and the globs of its files'
// names (extensions, and whole names such as Makefile).
#ifndef TOKSWAP_FILES_TYPES_H
#define TOKSWAP_FILES_TYPES_H

#include "stream.h"

#include <cstddef>

struct FileType {
    const char *name;
    const char *globs[16]; // ended by a null
};

// The type called name, or null when there is none.
const FileType *find_file_type(const char *name);

// The i-th type in the order of --type-list, or null past the last.
const FileType *file_type_at(size_t i);

// --type-list: a line for each type, "NAME: GLOB, GLOB...".
void write_type_list(OutStream *out);

#endif
