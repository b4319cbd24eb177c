// The old names left in one file of the tree, looked for in its whole
// text by the rule that counts them while it is renamed (names/leftovers.h):
// counted, and under --leftovers listed as "path:line:column: name (cause)",
// the column counting bytes from 1.
#ifndef TOKSWAP_FILES_LEFTOVER_SCAN_H
#define TOKSWAP_FILES_LEFTOVER_SCAN_H

#include "names/leftovers.h"
#include "select/walk.h"
#include "names.h"
#include "stream.h"

#include <cstddef>

// Looks through file index of the tree.  file_cause is LEFT_NONE for a
// file that is renamed, whose keys are renamed but where kept, or the cause
// of every key in a file that is not renamed (LEFT_BINARY).  Adds to
// *counts, and writes each place to list unless it is null.  False, after a
// message, when the file cannot be read or memory runs out.
bool scan_leftovers(const Tree *tree, size_t index, const NameTables *tables, LeftCause file_cause, OutStream *list,
                    LeftCounts *counts);

// How the scans go from now on: the places written as --json's lines when
// json is set,
// {"type":"leftover","path":..,"line":..,"column":..,"name":..,"cause":..};
// and the contexts renamed in (--in), outside which every old name that
// would be left, or renamed, in a file with lexical rules is left by them.
void set_up_leftover_scan(bool json, unsigned char contexts);

// The same for a path that the walk left out (select/walk.h), of the
// cause given: a file, every regular file below a directory (but the
// metadata of repositories), or what a symbolic link names when it is a
// regular file that is no file of the tree.  Every key there is left.
// False, after a message, when it cannot be read (a link to nothing is no
// failure) or memory runs out.
bool scan_path_leftovers(const Tree *tree, const char *path, const NameTables *tables, LeftCause cause,
                         OutStream *list, LeftCounts *counts);

#endif
