// The table record, shared by the library's own files and never by its users.
#ifndef HASHTABLE_TABLE_H
#define HASHTABLE_TABLE_H

#include "hashtable.h"

struct HashTable {
    void **slots;
    uint32_t size;
    HashFn hash;
    HashFn rehash;
    CompareFn compare;
    DupFn dup;
    FreeFn release;
    int32_t debug;
    uint32_t probes;
    uint32_t collisions;
    uint32_t occupied;
    uint32_t deleted;
    uint32_t errors;
    uint32_t version;
};

// A removed item leaves the table's own address in its slot: no item can
// have that address, so a marker needs neither storage nor a flag.
static inline bool is_stored_item(const HashTable *table, const void *slot)
{
    return slot != nullptr && slot != table;
}

#endif
