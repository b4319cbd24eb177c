// The pairs file as tokswap-files reads it: tokswap's format, read line by
// line, with every line that tokswap would read in a surprising way an
// error.
#ifndef TOKSWAP_FILES_PAIRS_H
#define TOKSWAP_FILES_PAIRS_H

#include "io.h"
#include "names.h"

#include <sys/types.h>

// The pairs file: read whole first, its names loaded from the text after.
struct PairsFile {
    dev_t dev; // the file, which must never be edited
    ino_t ino;
    uint32_t names; // names to be replaced: the records of from_table
    const char *path;
    ReadBuffer text; // until the names are loaded
};

// Reads the file at path whole into file; false after a message when it
// cannot be read.
bool read_pairs_file(const char *path, PairsFile *file);

// Loads the pairs of the text read (reverse as tokswap -r) into tables,
// names being words by word_rule (scanner.h), the rule the tables then
// rename text by, numbers the records of from_table 0, 1, ... in the order
// their names first appear, and frees the text.  A line holding a single
// name is an error: every such line is reported and the result is false.
// A name to be replaced given again with another partner is a warning
// naming both lines; the later line wins.  Lines without a name are
// skipped.  False, after a message, on any failure.  The messages are
// written from the thread that calls it.
bool load_pairs_strictly(PairsFile *file, int reverse, unsigned word_rule, NameTables *tables);

#endif
