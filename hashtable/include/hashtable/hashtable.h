/* Copyright (c) 2026 the tokswap authors
 * SPDX-License-Identifier: MIT */
/*
 * hashtable: a generic open-addressing hash table with a C interface.
 *
 * Design, in a few facts:
 * - A table is one array of item pointers (open addressing, double hashing).
 *   The first slot of an item is hash(item) mod size; when that slot does not
 *   settle the operation, the probe steps by (rehash(item) mod (size/8)) + 1.
 * - Sizes are primes: 17 at creation, then a fixed ladder of sixteen primes
 *   from 211 up to 8388547, each about twice the one before.
 * - Items are opaque.  The table hashes, compares, copies and releases them
 *   only through the five callbacks given to ht_create.
 * - The key passed to an operation may be a temporary on the caller's stack;
 *   the table stores only what dup() makes from it, and owns that item.
 * - ht_remove leaves a deletion marker in the slot.  Markers count as used
 *   until the table is rebuilt.  An insertion that finds the table at its
 *   fill limit (size - size/8 non-empty slots) rebuilds it first: at the same
 *   size when markers are more than a quarter of the non-empty slots, else at
 *   the next ladder size.  At most 7339979 slots are ever in use.
 * - Failures return NULL and set bits in the table's error word, which only
 *   ever gains bits; read it with ht_stats.  The library never prints, never
 *   throws and never ends the process.
 * - One thread at a time per table; no locks.
 */
#ifndef HASHTABLE_H
#define HASHTABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HashTable HashTable;

/* A snapshot of a table's counters, copied out by ht_stats. */
typedef struct HashStats {
    uint32_t probes;     /* slots examined since creation (wraps at 2^32) */
    uint32_t collisions; /* steps along second-hash probe sequences */
    uint32_t occupied;   /* non-empty slots: stored items plus markers */
    uint32_t deleted;    /* slots holding the deletion marker */
    uint32_t errors;     /* HT_ERR_* bits, accumulated, never cleared */
    uint32_t version;    /* HT_VERSION */
} HashStats;

/* Hash of an item.  Must give the same value for a key and for the item dup
 * made from it, and must not change while the item is stored. */
typedef uint32_t (*HashFn)(const void *item);
/* 0 when the stored item (first) equals the key (second). */
typedef int (*CompareFn)(const void *stored, const void *key);
/* Makes the item the table will own from a key, or NULL on failure.  It
 * must not return the table's own handle, which marks removed slots. */
typedef void *(*DupFn)(const void *key);
/* Releases a stored item; called only by ht_destroy. */
typedef void (*FreeFn)(void *item);
/* Visits one stored item during ht_walk; 0 goes on, anything else ends the
 * walk and becomes its result.  index is NULL unless the table was created
 * with a non-zero debug flag; then it points at the walk's slot index, which
 * the callback may read or change (the walk goes on at *index + 1). */
typedef int (*WalkFn)(void *item, void *user, uint32_t *index);

/* Callbacks and their own table.  While ht_insert, ht_find or ht_remove runs
 * hash, rehash, compare or dup, a call of ht_insert or ht_remove on the same
 * table returns NULL and sets HT_ERR_BUSY, and changes nothing else.  ht_find
 * works from those callbacks, except from hash or rehash while an insertion
 * rebuilds the table: the items are then half moved, so it returns NULL and
 * sets HT_ERR_BUSY.  ht_stats always works.  A walk's callback is not under
 * these rules: it may insert, remove and look up (see ht_walk), unless the
 * walk itself was started from one of the four callbacks.  No callback may
 * destroy its own table, and release may not call into it.  A callback must
 * return to the table: one left by longjmp or an exception stays busy. */

enum {
    HT_ERR_NOMEM = 1,  /* dup returned NULL; the key was not stored */
    HT_ERR_NOROOM = 2, /* at the fill limit and no rebuild possible */
    HT_ERR_REORG = 4,  /* a rebuild did not find the items counted; undone */
    HT_ERR_BUSY = 8    /* a call from hash, rehash, compare or dup, refused */
};
enum { HT_VERSION = 1001, HT_INITIAL_SIZE = 17 };

/* A new empty table of 17 slots, or NULL when a callback is missing or memory
 * runs out (nothing is left allocated).  debug only affects ht_walk. */
HashTable *ht_create(HashFn hash, HashFn rehash, CompareFn compare,
                     DupFn dup, FreeFn release, int debug);

/* The stored item equal to key: the one already present (compare is called,
 * dup is not), or a new one made by dup.  A table at its fill limit is
 * rebuilt first, even when key is present.  The caller may change fields of
 * the returned item that do not affect its hash or equality.
 * NULL on failure, with the stored items and their addresses as they were
 * and key not stored:
 * - HT_ERR_NOROOM: the table was at its fill limit and could not be rebuilt
 *   (the largest size with too few markers to clear, no memory for a new
 *   slot array, or a rebuild undone with HT_ERR_REORG).  Slots, occupied and
 *   deleted are as they were.
 * - HT_ERR_NOMEM: dup returned NULL.  A rebuild that ran before it stands:
 *   the items may sit in other slots, of a larger array, and no marker is
 *   left.
 * - HT_ERR_BUSY: called from hash, rehash, compare or dup of this table;
 *   nothing else changed.
 * probes and collisions count every slot examined, by an undone rebuild too. */
void *ht_insert(HashTable *table, const void *key);

/* The stored item equal to key, or NULL.  It counts its probes and
 * collisions, which is why table is not const, and sets no error bit but
 * HT_ERR_BUSY (NULL, nothing counted) when called from hash or rehash during
 * a rebuild. */
void *ht_find(HashTable *table, const void *key);

/* Takes the item equal to key out of the table and returns it, or NULL when
 * absent.  The caller owns the item from then on; release is not called.
 * Counts its probes and collisions; NULL with HT_ERR_BUSY, and nothing
 * changed, when called from hash, rehash, compare or dup of this table. */
void *ht_remove(HashTable *table, const void *key);

/* Calls callback(item, user, index) for every stored item in slot order.
 * Returns 0 after the last slot, the callback's first non-zero result, or -1
 * when callback is NULL.  A walk counts no probes and sets no error bit.
 * The callback may insert, remove and look up items: the walk reads the
 * slot array and size afresh at every slot and goes on at the next index of
 * whatever array the table then holds, so after a rebuild during the walk an
 * item may be visited twice or not at all. */
int ht_walk(HashTable *table, WalkFn callback, void *user);

/* The table's six counters; the table does not change. */
HashStats ht_stats(const HashTable *table);

/* Calls release once for every stored item (not for removed ones), in slot
 * order, then frees the table.  NULL is harmless. */
void ht_destroy(HashTable *table);

/* Hashes of a zero-terminated byte string: h = h * 31 + byte (string_hash) or
 * h * 37 + byte (string_rehash), bytes read unsigned, modulo 2^32.  They have
 * no seed, and many strings with the same value of both are easy to make:
 * such keys share one probe chain, so loading n of them takes time in n
 * squared.  A table keyed by untrusted text should use hashes of its own
 * (seeded, or keyed with a secret). */
uint32_t string_hash(const char *text);
uint32_t string_rehash(const char *text);

#ifdef __cplusplus
}
#endif

#endif
