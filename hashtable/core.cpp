// Copyright (c) 2026 the tokswap authors
// SPDX-License-Identifier: MIT
// Creation, insertion with rebuilding, lookup, removal and the string hashes.
#include "table.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

// Ladder entry i is 2^(i+8) - prime_offsets[i], the largest prime below
// 2^(i+8) - 40; the 0 ends the ladder.
const uint32_t prime_offsets[17] = {
    45, 45, 41, 45, 45, 45, 45, 49, 57, 49, 41, 45, 59, 55, 57, 61, 0,
};

uint32_t prime_at(uint32_t i)
{
    if (i > 16 || prime_offsets[i] == 0)
        return 0;
    return (UINT32_C(1) << (i + 8)) - prime_offsets[i];
}

// A slot array of 2 MiB or more is placed on huge pages where the system
// has them: lookups and rebuilds reach random slots, and with small pages
// most of those reaches also miss the TLB.
constexpr size_t HUGE_PAGE = 2 * 1024 * 1024;

// The array is cleared by writing it even where calloc has cleared it:
// calloc leaves fresh pages from the system unwritten, the probes then
// read them first, which maps the shared zero page, and the first store
// into each faults a second time and flushes that mapping from the TLB of
// every processor running a thread of the process (nearly half the
// processor time of loading 100,000 pairs into two tables in two threads).
// Where calloc did write the zeroes, writing them again costs less than
// one probe per slot.
void **new_slot_array(uint32_t n)
{
    size_t bytes = static_cast<size_t>(n) * sizeof(void *);
    void *slots = nullptr;
    if (bytes < HUGE_PAGE) {
        slots = std::calloc(n, sizeof(void *));
        if (slots == nullptr)
            return nullptr;
    } else {
        size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        if (posix_memalign(&slots, HUGE_PAGE, whole) != 0)
            return nullptr;
#if defined(MADV_HUGEPAGE)
        madvise(slots, whole, MADV_HUGEPAGE); // advice only: failure changes nothing
#endif
    }
    // All bits zero is the null pointer on every platform this builds for.
    std::memset(slots, 0, bytes);
    return static_cast<void **>(slots);
}

uint32_t fill_limit(uint32_t size)
{
    return size - size / 8;
}

// ceil(2^64 / d); 0 for d of 0 or 1, where every remainder is 0 anyway.
uint64_t reciprocal(uint32_t d)
{
    return d > 1 ? UINT64_MAX / d + 1 : 0;
}

// a mod d from the reciprocal of d, exact for every 32-bit a and d: the
// fraction a/d kept in 64 bits, times d, keeps the remainder in its top 32
// bits.  The 96-bit product is formed from two halves.
uint32_t reduce(uint32_t a, uint64_t d_reciprocal, uint32_t d)
{
    uint64_t fraction = d_reciprocal * a;
    uint64_t high = (fraction >> 32) * d;
    uint64_t low = ((fraction & 0xFFFFFFFFu) * d) >> 32;
    return static_cast<uint32_t>((high + low) >> 32);
}

void refresh_reciprocals(HashTable *table)
{
    if (table->reduced_size != table->size) {
        table->reduced_size = table->size;
        table->size_reciprocal = reciprocal(table->size);
        table->step_reciprocal = reciprocal(table->size / 8);
    }
}

uint32_t first_slot(HashTable *table, const void *item)
{
    refresh_reciprocals(table);
    return reduce(table->hash(item), table->size_reciprocal, table->size);
}

uint32_t probe_step(const HashTable *table, const void *item)
{
    return reduce(table->rehash(item), table->step_reciprocal, table->size / 8) + 1;
}

uint32_t next_slot(const HashTable *table, uint32_t index, uint32_t step)
{
    // index < size <= 8388547 and step <= size/8, so the sum cannot wrap.
    index += step;
    return index >= table->size ? index - table->size : index;
}

// Tries one slot for an insertion (moving == false) or a rebuild's move.
// Returns the item now in the slot when it took the item or holds its
// equal; else NULL.  A failed dup leaves the slot empty.
void *place_at(HashTable *table, uint32_t index, const void *item, bool moving)
{
    table->probes++;
    void *slot = table->slots[index];
    if (slot == nullptr) {
        if (moving) {
            table->slots[index] = const_cast<void *>(item);
            return table->slots[index];
        }
        void *stored = table->dup(item);
        if (stored == nullptr) {
            table->errors |= HT_ERR_NOMEM;
            return nullptr;
        }
        table->slots[index] = stored;
        table->occupied++;
        return stored;
    }
    if (slot == table || moving)
        return nullptr;
    return table->compare(slot, item) == 0 ? slot : nullptr;
}

// Follows the item's probe sequence from its first slot, index, until
// place_at succeeds.  It stops early only when the place_at just made met an
// empty slot and still failed, which means dup returned none: older error
// bits do not end the probe.
void *probe_place_from(HashTable *table, uint32_t index, const void *item, bool moving)
{
    void *placed = place_at(table, index, item, moving);
    if (placed != nullptr || table->slots[index] == nullptr)
        return placed;
    uint32_t step = probe_step(table, item);
    for (;;) {
        table->collisions++;
        index = next_slot(table, index, step);
        placed = place_at(table, index, item, moving);
        if (placed != nullptr || table->slots[index] == nullptr)
            return placed;
    }
}

void *probe_place(HashTable *table, const void *item, bool moving)
{
    return probe_place_from(table, first_slot(table, item), item, moving);
}

uint32_t next_size(const HashTable *table)
{
    if (table->deleted > table->occupied / 4)
        return table->size;
    for (uint32_t i = 0;; i++) {
        uint32_t size = prime_at(i);
        if (size == 0 || size > table->size)
            return size;
    }
}

// A rebuild reads each item (for its hash) and writes it to a random slot of
// the new array; in a large table both are rarely in the cache.  Items are
// asked for PREFETCH_DISTANCE slots ahead, and each item's new slot is asked
// for when its hash is taken, MOVES_AHEAD items before it is placed.  Items
// are still hashed, and placed, in the order of their old slots.
constexpr uint32_t PREFETCH_DISTANCE = 16;
constexpr uint32_t MOVES_AHEAD = 8;

// Items hashed but not yet placed, oldest first.
struct PendingMoves {
    struct {
        void *item;
        uint32_t index; // the first slot of its probe sequence in the new array
    } move[MOVES_AHEAD];
    uint32_t from;
    uint32_t count;
};

// Places the oldest pending item; true when it found a slot.
bool place_oldest(HashTable *table, PendingMoves *pending)
{
    uint32_t at = pending->from;
    pending->from = (at + 1) % MOVES_AHEAD;
    pending->count--;
    return probe_place_from(table, pending->move[at].index, pending->move[at].item, true) != nullptr;
}

// Rebuilds the slot array, clearing the markers, at the same or the next
// ladder size.  On failure the table is left exactly as it was.
bool reorganise(HashTable *table)
{
    uint32_t new_size = next_size(table);
    if (new_size == 0)
        return false;
    void **new_slots = new_slot_array(new_size);
    if (new_slots == nullptr)
        return false;

    void **old_slots = table->slots;
    uint32_t old_size = table->size;
    table->slots = new_slots;
    table->size = new_size;
    table->busy = TABLE_REBUILDING;

    uint32_t moved = 0;
    PendingMoves pending;
    pending.from = pending.count = 0;
    for (uint32_t i = 0; i < old_size; i++) {
        // A prefetch never faults, so empty slots and markers need no test.
        if (i + PREFETCH_DISTANCE < old_size)
            __builtin_prefetch(old_slots[i + PREFETCH_DISTANCE]);
        void *item = old_slots[i];
        if (!is_stored_item(table, item))
            continue;
        if (pending.count == MOVES_AHEAD && place_oldest(table, &pending))
            moved++;
        uint32_t index = first_slot(table, item);
        __builtin_prefetch(&new_slots[index], 1);
        pending.move[(pending.from + pending.count) % MOVES_AHEAD] = {item, index};
        pending.count++;
    }
    while (pending.count > 0) {
        if (place_oldest(table, &pending))
            moved++;
    }
    table->busy = TABLE_PROBING;
    if (moved != table->occupied - table->deleted) {
        table->errors |= HT_ERR_REORG;
        std::free(new_slots);
        table->slots = old_slots;
        table->size = old_size;
        return false;
    }
    table->occupied = moved;
    table->deleted = 0;
    std::free(old_slots);
    return true;
}

bool matches_at(HashTable *table, uint32_t index, const void *key)
{
    table->probes++;
    void *slot = table->slots[index];
    return is_stored_item(table, slot) && table->compare(slot, key) == 0;
}

// The slot holding the stored item equal to key, or the first empty slot of
// the key's probe sequence.
uint32_t locate(HashTable *table, const void *key)
{
    uint32_t index = first_slot(table, key);
    if (matches_at(table, index, key) || table->slots[index] == nullptr)
        return index;
    uint32_t step = probe_step(table, key);
    for (;;) {
        table->collisions++;
        index = next_slot(table, index, step);
        if (matches_at(table, index, key) || table->slots[index] == nullptr)
            return index;
    }
}

// The answer to a call that a callback of the same table made: the table
// is left alone but for the error bit.
void *refuse(HashTable *table)
{
    table->errors |= HT_ERR_BUSY;
    return nullptr;
}

// Four bytes a round: h * m^4 + (a * m^3 + b * m^2 + c * m + d) is four
// steps of h * m + byte, and the bracket does not wait for h, so only one
// multiplication per four bytes is on the dependency chain.  The result is
// the same as a byte at a time; no byte after the terminator is read.
inline uint32_t multiplicative_hash(const char *text, uint32_t m)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t m2 = m * m;
    uint32_t m3 = m2 * m;
    uint32_t m4 = m2 * m2;
    uint32_t h = 0;
    while (p[0] != 0 && p[1] != 0 && p[2] != 0 && p[3] != 0) {
        h = h * m4 + (p[0] * m3 + p[1] * m2 + p[2] * m + p[3]);
        p += 4;
    }
    for (; *p != 0; p++)
        h = h * m + *p;
    return h;
}

} // namespace

extern "C" {

HashTable *ht_create(HashFn hash, HashFn rehash, CompareFn compare,
                     DupFn dup, FreeFn release, int debug)
{
    if (!hash || !rehash || !compare || !dup || !release)
        return nullptr;
    HashTable *table = static_cast<HashTable *>(std::malloc(sizeof *table));
    if (table == nullptr)
        return nullptr;
    table->slots = new_slot_array(HT_INITIAL_SIZE);
    if (table->slots == nullptr) {
        std::free(table);
        return nullptr;
    }
    table->size = HT_INITIAL_SIZE;
    table->hash = hash;
    table->rehash = rehash;
    table->compare = compare;
    table->dup = dup;
    table->release = release;
    table->debug = debug;
    table->probes = 0;
    table->collisions = 0;
    table->occupied = 0;
    table->deleted = 0;
    table->errors = 0;
    table->version = HT_VERSION;
    table->busy = TABLE_IDLE;
    table->reduced_size = 0;
    refresh_reciprocals(table);
    return table;
}

void *ht_insert(HashTable *table, const void *key)
{
    if (table->busy != TABLE_IDLE)
        return refuse(table);
    table->busy = TABLE_PROBING;
    void *stored;
    // The fill test comes before any look at the key: a table at its limit
    // is rebuilt even by the insertion of a key it already holds.
    if (static_cast<int32_t>(fill_limit(table->size) - table->occupied) <= 0
        && !reorganise(table)) {
        table->errors |= HT_ERR_NOROOM;
        stored = nullptr;
    } else {
        stored = probe_place(table, key, false);
    }
    table->busy = TABLE_IDLE;
    return stored;
}

void *ht_find(HashTable *table, const void *key)
{
    // A lookup changes only the counters, so a callback may make one, but
    // not during a rebuild, which has moved only some of the items yet.
    if (table->busy == TABLE_REBUILDING)
        return refuse(table);
    uint32_t outer = table->busy;
    table->busy = TABLE_PROBING;
    uint32_t index = locate(table, key);
    table->busy = outer;
    return table->slots[index];
}

void *ht_remove(HashTable *table, const void *key)
{
    if (table->busy != TABLE_IDLE)
        return refuse(table);
    table->busy = TABLE_PROBING;
    uint32_t index = locate(table, key);
    table->busy = TABLE_IDLE;
    void *item = table->slots[index];
    if (item == nullptr)
        return nullptr;
    table->slots[index] = table;
    table->deleted++;
    return item;
}

uint32_t string_hash(const char *text)
{
    return multiplicative_hash(text, 31);
}

uint32_t string_rehash(const char *text)
{
    return multiplicative_hash(text, 37);
}

} // extern "C"
