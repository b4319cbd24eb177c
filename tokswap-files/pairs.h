// The pairs file as tokswap-files reads it: tokswap's format, read line by
// line, with every line that tokswap would read in a surprising way an
// error.
#ifndef TOKSWAP_FILES_PAIRS_H
#define TOKSWAP_FILES_PAIRS_H

#include "names.h"

#include <sys/types.h>

struct PairsFile {
    dev_t dev; // the file, which must never be edited
    ino_t ino;
    uint32_t names; // names to be replaced: the records of from_table
};

// Loads the pairs of the file at path into tables (reverse as tokswap -r),
// names being words by word_rule (scanner.h), the rule the tables then
// rename text by, and numbers the records of from_table 0, 1, ... in the order their
// names first appear.  A line holding a single name is an error: every
// such line is reported and the result is false.  A name to be replaced
// given again with another partner is a warning naming both lines; the
// later line wins.  Lines without a name are skipped.  False, after a
// message, on any failure.
bool read_pairs_strictly(const char *path, int reverse, unsigned word_rule, NameTables *tables,
                         PairsFile *file);

#endif
