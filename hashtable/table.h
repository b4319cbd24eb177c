// Copyright (c) 2026 the tokswap authors
// SPDX-License-Identifier: MIT
// The table record, shared by the library's own files and never by its users.
#ifndef HASHTABLE_TABLE_H
#define HASHTABLE_TABLE_H

#include <hashtable/hashtable.h>

struct HashTable {
    void **slots;
    uint32_t size;
    uint32_t busy; // TABLE_IDLE, TABLE_PROBING or TABLE_REBUILDING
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
    // Reciprocals of size and size/8 that turn the two reductions of every
    // probe sequence into multiplications (a division is the slowest step
    // of a lookup in a small table).  They are valid while reduced_size
    // equals size, which is checked on use, so nothing that changes size
    // has to remember them.
    uint32_t reduced_size;
    uint64_t size_reciprocal;
    uint64_t step_reciprocal;
};

// Values of HashTable::busy.  While an operation runs hash, rehash, compare
// or dup, an insertion or removal from a callback would change the slots
// under the probe that called it; while a rebuild moves items, half of them
// are in neither array, so a lookup would miss them too.
enum : uint32_t { TABLE_IDLE = 0, TABLE_PROBING = 1, TABLE_REBUILDING = 2 };

// A removed item leaves the table's own address in its slot: no item can
// have that address, so a marker needs neither storage nor a flag.
static inline bool is_stored_item(const HashTable *table, const void *slot)
{
    return slot != nullptr && slot != table;
}

#endif
