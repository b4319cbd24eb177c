// The old names that a run leaves in the files it renames, by cause: kept
// by --keep; and under --leftovers a pair's name inside a longer
// identifier when --compounds is not given, in another spelling when -c is
// not given, right after a digit; and every old name in a binary file.
// Without --leftovers each worker counts the names kept that translation
// shows it, through the tables' rules, which rename nothing; under
// --leftovers each file is looked through again (leftover_scan.h), since
// looking into identifiers costs what --compounds costs.
#ifndef TOKSWAP_FILES_LEFTOVERS_H
#define TOKSWAP_FILES_LEFTOVERS_H

#include "names/pairs.h"
#include "options.h"
#include "names.h"

#include <cstddef>

enum LeftCause : unsigned char {
    LEFT_NONE,
    LEFT_COMPOUND, // inside a longer identifier (--compounds)
    LEFT_SPELLING, // in a spelling that -c would rename
    LEFT_KEPT,     // kept by --keep or a line "NAME ="
    LEFT_DIGIT,    // right after a digit, in a run that is left whole (--rename-in-numbers)
    LEFT_CONTEXT,  // in a comment or string that --in leaves
    LEFT_BINARY,   // in a file that holds a NUL byte
    // In the files that the choice of files left out (--leftovers).
    LEFT_IGNORED,   // by git's rules
    LEFT_UNMATCHED, // by -g or -t
    LEFT_SYMLINK,   // a symbolic link's target
    LEFT_SUBMODULE, // another repository
    LEFT_CAUSES
};

// Counts by cause, one slot each (LEFT_NONE's unused).
struct LeftCounts {
    unsigned long long n[LEFT_CAUSES];
};

// In the parent, once the pairs are loaded: what the words are looked up
// in, and the tables' rules that count them.  False, after a message, when
// memory runs out.
bool leftovers_open(NameTables *tables, const PairsFile *pairs, const Options *options);

// In a worker: where the file renamed next counts its leftovers (null:
// nowhere).
void leftovers_count_into(LeftCounts *counts);

// Why a word that is no key, of length bytes, is an old name left behind;
// LEFT_NONE when it is none.
LeftCause leftover_cause(const char *word, size_t length);

// Why a key at the end of the length bytes at before (the text before it,
// which at_start says begins the file) is left as it is: LEFT_KEPT when a
// --keep QUALIFIER.NAME keeps it there, else LEFT_NONE.
LeftCause kept_key_cause(const NameTables *tables, const NameRecord *key, const unsigned char *before,
                         size_t length, bool at_start);

// How the summary and --leftovers name a cause.
const char *left_cause_summary(LeftCause cause, bool one);
const char *left_cause_word(LeftCause cause);

#endif
