// The pairs file as tokswap-files reads it: tokswap's format, read line by
// line, with every line that tokswap would read in a surprising way an
// error; under -c each pair in its other spellings too (spellings.h); and
// two names that the pairs would make one refused.
#ifndef TOKSWAP_FILES_PAIRS_H
#define TOKSWAP_FILES_PAIRS_H

#include "options.h"
#include "io.h"
#include "names.h"
#include "names/kept.h"

#include <sys/types.h>

// The pairs file: read whole first, its names loaded from the text after.
struct PairsFile {
    dev_t dev; // the file, which must never be edited
    ino_t ino;
    // The names to be replaced: the records of from_table, numbered 0, 1,
    // ... in the order their names first appear in the file, then the
    // names that -c derives, in the order of the lines they come from.
    uint32_t names;
    uint32_t written; // the names numbered below this come from the file
    // By number: the line that gives the pair (for a derived one, the line
    // of the pair it is a spelling of).
    unsigned long *line;
    // By number, under -c: the number of the written name that a name is a
    // spelling of (its own for a written one); null without -c.
    uint32_t *origin;
    // By number, under -c: set for a spelling whose new name -r gives back
    // as another spelling (HttpServer, when both it and HTTPServer become
    // WebServer): renaming it is a merge of spellings.  Null without -c.
    unsigned char *one_way;
    const char *path; // as messages name it
    ReadBuffer text; // until the names are loaded
    KeptNames kept;  // once loaded
    // The old names that a kept name takes out of the pairs (under -c
    // its spellings too), sorted once loaded.
    KeptNames kept_old;
};

// Reads the file at path whole into file, standard input for "-"; false
// after a message when it cannot be read.
bool read_pairs_file(const char *path, PairsFile *file);

// The pairs of -e, each of the count lines a line of the text, named in
// messages as "-e:N" for the Nth; false after a message when memory runs
// out.
bool pairs_from_lines(char *const *lines, size_t count, PairsFile *file);

// Loads the pairs of the text read into tables (reverse as tokswap -r),
// names being words by word_rule (scanner.h), the rule the tables then
// rename text by, and frees the text.  Lines are read by pair_line.h: a
// line in error (a single name, a name paired with itself, text that is no
// name, text after the two names) is reported and the result is false; so
// is a name to be replaced given again with another partner, naming both
// lines.  Blank lines and comments are skipped.  The names kept (--keep,
// "NAME =") go into file->kept, and a pair that renames one is left out.  Under -c
// the spellings of each pair are added, a written pair winning over a
// spelling; two spellings that give one name two partners are an error
// naming both lines.  Unless options->merge_check is off, two names to be
// replaced that the pairs give one partner are an error naming both lines
// (unless --allow-merge), and the new names that are no key are watched
// (names.h).  False, after a message, on any failure.  The messages are
// written from the thread that calls it.
bool load_pairs_strictly(PairsFile *file, const Options *options, unsigned word_rule, NameTables *tables);

// The records of from_table by number (count of them), in an array that
// the caller frees; null, after a message, when memory runs out.
const NameRecord **records_by_number(NameTables *tables, uint32_t count);

#endif
