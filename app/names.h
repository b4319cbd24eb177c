// The two name tables of a run, how they are loaded from a pairs file, and
// the translation loop that renames words through them.
#ifndef TOKSWAP_NAMES_H
#define TOKSWAP_NAMES_H

#include <hashtable/hashtable.h>
#include "stream.h"

// The item of both tables.  partner borrows the name of the record paired
// with this one in the other table.
struct NameRecord {
    char *name;
    const char *partner;
    int used;
    int count;
};

struct NameTables {
    HashTable *from_table; // keys replaced during translation
    HashTable *to_table;
};

enum LoadStatus { LOAD_OK, LOAD_NO_TABLES, LOAD_INSERT_FAILED };

uint32_t name_hash(const void *record);
uint32_t name_rehash(const void *record);
int name_compare(const void *stored, const void *key);
void *name_dup(const void *key);
void name_free(void *record);

// Creates both tables and fills them from the pairs stream, two words at the
// head of each line; reverse swaps the tables' roles.  On failure the tables
// made so far are left in *tables.  A read error of the pairs stream ends
// the loading like end of file and stays in pairs->error.
LoadStatus load_pairs(InStream *pairs, int reverse, NameTables *tables);

// Copies in to out, writing every key of from_table as its partner.  Stops
// early once out has failed, since nothing more can be written.
void translate(InStream *in, OutStream *out, const NameTables *tables);

// Destroys both tables and their records.  The program never needs this (its
// tables live until exit); in-process callers do.
void release_tables(NameTables *tables);

#endif
