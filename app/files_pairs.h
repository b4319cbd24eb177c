// The pairs file as tokswap-files reads it: tokswap's format, read line by
// line, with every line that tokswap would read in a surprising way an
// error.
#ifndef TOKSWAP_FILES_PAIRS_H
#define TOKSWAP_FILES_PAIRS_H

#include "names.h"

#include <sys/types.h>

// Loads the pairs of the file at path into tables (reverse as tokswap -r).
// A line holding a single name is an error: every such line is reported and
// the result is false.  A name to be replaced given again with another
// partner is a warning naming both lines; the later line wins.  Lines
// without a name are skipped.  The file's device and inode are stored in
// *dev and *ino.  False, after a message, on any failure.
bool read_pairs_strictly(const char *path, int reverse, NameTables *tables, dev_t *dev, ino_t *ino);

#endif
