// Copyright (c) 2026 the tokswap authors
// SPDX-License-Identifier: MIT
// Whole-table operations: walk, statistics snapshot, destruction.
#include "table.h"

#include <cstdlib>

extern "C" {

int ht_walk(HashTable *table, WalkFn callback, void *user)
{
    if (callback == nullptr)
        return -1;
    uint32_t index = 0;
    uint32_t *index_pointer = table->debug != 0 ? &index : nullptr;
    // Size and slot array are read afresh at every slot: the callback may
    // insert or remove, and a rebuild replaces the array under the walk.
    for (index = 0; index < table->size; index++) {
        void *slot = table->slots[index];
        if (is_stored_item(table, slot)) {
            int result = callback(slot, user, index_pointer);
            if (result != 0)
                return result;
        }
    }
    return 0;
}

HashStats ht_stats(const HashTable *table)
{
    HashStats stats;
    stats.probes = table->probes;
    stats.collisions = table->collisions;
    stats.occupied = table->occupied;
    stats.deleted = table->deleted;
    stats.errors = table->errors;
    stats.version = table->version;
    return stats;
}

void ht_destroy(HashTable *table)
{
    if (table == nullptr)
        return;
    for (uint32_t i = 0; i < table->size; i++) {
        if (is_stored_item(table, table->slots[i]))
            table->release(table->slots[i]);
    }
    std::free(table->slots);
    std::free(table);
}

} // extern "C"
