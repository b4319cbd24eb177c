#include "names.h"

#include "grow.h"
#include "key_filter.h"
#include "scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

// A stored record keeps its name's hash, which every rebuild of its table
// asks for again; a key brings it when its maker has it.  A hash of 0 is
// taken for one not known and made each time, which is only slower.
uint32_t name_hash(const void *record)
{
    const NameRecord *r = static_cast<const NameRecord *>(record);
    return r->hash != 0 ? r->hash : string_hash(r->name);
}

uint32_t name_rehash(const void *record)
{
    return string_rehash(static_cast<const NameRecord *>(record)->name);
}

// Names are short and usually differ in their first byte: a plain loop
// ends there, where a library call would cost more than the comparison.
int name_compare(const void *stored, const void *key)
{
    const unsigned char *a = reinterpret_cast<const unsigned char *>(
        static_cast<const NameRecord *>(stored)->name);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(
        static_cast<const NameRecord *>(key)->name);
    while (*a == *b && *a != 0) {
        a++;
        b++;
    }
    return *a - *b;
}

// The record and its copy of the name are one piece of the arena, the
// name right after the record: a lookup that compares against a stored
// name reads both from the same place in memory.
void *name_dup(const void *key)
{
    const NameKey *k = static_cast<const NameKey *>(key);
    size_t size = std::strlen(k->record.name) + 1;
    NameRecord *record = static_cast<NameRecord *>(arena_alloc(k->arena, sizeof *record + size));
    if (record == nullptr)
        return nullptr;
    record->name = reinterpret_cast<char *>(record + 1);
    std::memcpy(record->name, k->record.name, size);
    record->partner = nullptr;
    record->number = 0;
    record->hash = name_hash(&k->record);
    return record;
}

void name_free(void *)
{
}

static HashTable *new_name_table()
{
    return ht_create(name_hash, name_rehash, name_compare, name_dup, name_free, 0);
}

static NameKey name_key(char *word, Arena *arena = nullptr)
{
    NameKey key = {{word, nullptr, 0, 0}, arena};
    return key;
}

// A name being read from the pairs file: on the stack while it is short,
// on the heap once a longer one comes.
struct NameBuffer {
    char *data;
    size_t size;
    char space[STACK_WORD];
};

static void name_buffer_init(NameBuffer *b)
{
    b->data = b->space;
    b->size = sizeof b->space;
}

static void name_buffer_free(NameBuffer *b)
{
    if (b->data != b->space)
        std::free(b->data);
}

static bool name_buffer_grow(NameBuffer *b)
{
    if (b->size > SIZE_MAX / 2)
        return false;
    size_t size = b->size * 2;
    char *data = static_cast<char *>(std::malloc(size));
    if (data == nullptr)
        return false;
    std::memcpy(data, b->data, b->size);
    name_buffer_free(b);
    b->data = data;
    b->size = size;
    return true;
}

// Reads the next name whole into b, the separators before it skipped; at
// end of file b holds the empty name.  False when memory for it ran out.
static bool read_name(NameBuffer *b, InStream *in)
{
    int c = read_word(b->data, b->size - 1, in, nullptr);
    if (!is_word_char(c))
        return true;
    size_t n = b->size - 1;
    while (is_word_char(c)) {
        if (!name_buffer_grow(b))
            return false;
        c = read_word_more(b->data + n, b->size - 1 - n, in);
        n += std::strlen(b->data + n);
    }
    return true;
}

LoadStatus new_name_tables(NameTables *tables, unsigned word_rule)
{
    arena_init(&tables->records);
    arena_init(&tables->partner_records);
    tables->word_rule = word_rule;
    tables->from_longest = 0;
    tables->to_longest = 0;
    tables->long_word = nullptr;
    tables->filter = nullptr;
    tables->filter_shift = 0;
    tables->key_cache = nullptr;
    tables->key_cache_bits = 0;
    tables->key_mixes = nullptr;
    tables->key_mix_count = 0;
    tables->key_mix_room = 0;
    tables->from_table = new_name_table();
    tables->to_table = new_name_table();
    tables->used_marks = nullptr;
    tables->watching = false;
    tables->watched = 0;
    tables->judged_longest = 0;
    tables->watch_mixes = nullptr;
    tables->watch_mix_count = 0;
    tables->watch_mix_room = 0;
    tables->watch_hashes = nullptr;
    tables->watch_hash_bits = 0;
    tables->on_watched = nullptr;
    tables->watch_context = nullptr;
    tables->kept_in_places = nullptr;
    tables->kept_here = nullptr;
    tables->kept_context = nullptr;
    tables->other_word = nullptr;
    tables->other_context = nullptr;
    if (tables->from_table == nullptr || tables->to_table == nullptr)
        return LOAD_NO_TABLES;
    return LOAD_OK;
}

// Each table's records hold about half the text's bytes, and a record
// besides each name.
void expect_name_bytes(NameTables *tables, size_t text_bytes)
{
    size_t per_table = text_bytes / 2 + text_bytes / 16 * sizeof(NameRecord);
    arena_expect(&tables->records, per_table);
    arena_expect(&tables->partner_records, per_table);
}

// The stored record of name, made when the table does not hold it yet.  At
// a table's last size an insertion fails once the table is full, before it
// looks at the name, so a name that is stored already is then looked up:
// a file within the tables' capacity always loads.  (Looking every name up
// first would do the same at the cost of a second search for every new
// name, about 40 % of the loading time.)
static NameRecord *store_name(HashTable *table, char *name, Arena *arena)
{
    NameKey key = name_key(name, arena);
    key.record.hash = string_hash(name);
    void *record = ht_insert(table, &key);
    if (record == nullptr)
        record = ht_find(table, &key);
    return static_cast<NameRecord *>(record);
}

// Keeps the filter mix of a name for finish_tables.  A key's name is at
// hand when it is added; a walk over the records afterwards would meet
// each of them in a cold cache line.
static bool keep_mix(uint32_t **mixes, size_t *count, size_t *room, const char *name, size_t length)
{
    if (!grow(mixes, room, *count, *count + 1, 1024))
        return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    (*mixes)[(*count)++] = static_cast<uint32_t>(filter_index(p, length, p + length, 32));
    return true;
}

static bool keep_key_mix(NameTables *tables, const char *name, size_t length)
{
    return keep_mix(&tables->key_mixes, &tables->key_mix_count, &tables->key_mix_room, name, length);
}

// The two tables' halves of add_pair touch different members of *tables,
// so that two threads may run one each.
static NameRecord *key_stored(NameTables *tables, char *key, NameRecord *r)
{
    if (r == nullptr)
        return nullptr;
    size_t length = std::strlen(key);
    if (length > tables->from_longest)
        tables->from_longest = length;
    return keep_key_mix(tables, key, length) ? r : nullptr;
}

static NameRecord *partner_stored(NameTables *tables, const char *partner, NameRecord *s)
{
    size_t length = s != nullptr ? std::strlen(partner) : 0;
    if (length > tables->to_longest)
        tables->to_longest = length;
    return s;
}

void join_pair(NameRecord *key, NameRecord *partner, const char **old_partner)
{
    if (old_partner != nullptr)
        *old_partner = key->partner;
    key->partner = partner->name;
    partner->partner = key->name;
}

NameRecord *add_pair(NameTables *tables, char *key, char *partner, const char **old_partner)
{
    NameRecord *r = store_name(tables->from_table, key, &tables->records);
    NameRecord *s = store_name(tables->to_table, partner, &tables->records);
    if (r == nullptr || s == nullptr)
        return nullptr;
    join_pair(r, s, old_partner);
    partner_stored(tables, partner, s);
    return key_stored(tables, key, r);
}

NameRecord *add_key(NameTables *tables, char *key)
{
    return key_stored(tables, key, store_name(tables->from_table, key, &tables->records));
}

NameRecord *add_partner(NameTables *tables, char *partner)
{
    return partner_stored(tables, partner,
                          store_name(tables->to_table, partner, &tables->partner_records));
}

// Sets the filter bit of each mix: bit `which` of its slot, of `width`
// bits a slot.
static void set_filter_bits(NameTables *tables, const uint32_t *mixes, size_t count, unsigned bits,
                            unsigned width, unsigned which)
{
    for (size_t i = 0; i < count; i++) {
        uint64_t bit = uint64_t(mixes[i] >> (32 - bits)) * width + which;
        tables->filter[bit / 64] |= UINT64_C(1) << (bit % 64);
    }
}

// The bits of the least power of two from 2^least to 2^most that gives
// each key of from_table per_key places.
static unsigned places_bits(const NameTables *tables, unsigned per_key, unsigned least, unsigned most)
{
    HashStats stats = ht_stats(tables->from_table);
    uint64_t keys = stats.occupied - stats.deleted;
    unsigned bits = least;
    while (bits < most && (UINT64_C(1) << bits) < per_key * keys)
        bits++;
    return bits;
}

// Sixteen slots a key keep a word that is no key from passing the filter in
// all but about one case in sixteen (and there are no more watched names
// than keys); 2^12 slots at least, 2^24 at most: 512 bytes to 2 MiB, twice
// that while watching.
static bool make_filter(NameTables *tables)
{
    unsigned bits = places_bits(tables, 16, 12, 24);
    unsigned width = tables->watching ? 2 : 1;
    tables->filter = static_cast<uint64_t *>(std::calloc((UINT64_C(1) << bits) * width / 64, 8));
    if (tables->filter == nullptr)
        return false;
    tables->filter_shift = 64 - bits;
    set_filter_bits(tables, tables->key_mixes, tables->key_mix_count, bits, width, 0);
    set_filter_bits(tables, tables->watch_mixes, tables->watch_mix_count, bits, width, 1);
    std::free(tables->key_mixes);
    std::free(tables->watch_mixes);
    tables->key_mixes = tables->watch_mixes = nullptr;
    tables->key_mix_count = tables->key_mix_room = 0;
    tables->watch_mix_count = tables->watch_mix_room = 0;
    return true;
}

namespace {

struct Watching {
    NameTables *tables;
    // A bit for each key's tail mix, so that most partners are known to be
    // no key without a search of from_table.
    uint64_t *keys;
    unsigned bits;
    // The keys that may share their partner with another key: each whose
    // partner is itself a key, and both keys each time a watched name is
    // met again.
    const NameRecord **shared;
    size_t shared_count;
    size_t shared_room;
    bool failed;
};

uint32_t mix_of(const char *name, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    return static_cast<uint32_t>(filter_index(p, length, p + length, 32));
}

// The keys' bits are of the tail mix: the filter's mix, of the length and
// first eight bytes, would let through most of the partners that differ
// from a key only at the end (count, count_2).
uint32_t key_bit(const Watching *w, const char *name, size_t length)
{
    return tail_mix(name, length) >> (32 - w->bits);
}

bool may_be_key(const Watching *w, const char *name, size_t length)
{
    uint32_t slot = key_bit(w, name, length);
    return (w->keys[slot / 64] >> (slot % 64)) & 1;
}

bool note_shared(Watching *w, const NameRecord *key)
{
    if (!grow(&w->shared, &w->shared_room, w->shared_count, w->shared_count + 1, 64))
        return false;
    w->shared[w->shared_count++] = key;
    return true;
}

// Watches the partner s of key when it is no key.  False when memory runs
// out.
bool watch_partner(Watching *w, const NameRecord *key, NameRecord *s)
{
    NameTables *tables = w->tables;
    if (s->name[0] == '\0')
        return true;
    if (s->number != 0) {
        // Another key becomes this watched name too; the keys come in the
        // order of their numbers, so the first one stays its partner.
        if (!note_shared(w, key) || !note_shared(w, record_of_name(s->partner)))
            return false;
        return true;
    }
    size_t length = std::strlen(s->name);
    uint32_t mix = mix_of(s->name, length);
    NameRecord probe = {s->name, nullptr, 0, 0};
    if (may_be_key(w, s->name, length) && ht_find(tables->from_table, &probe) != nullptr)
        return note_shared(w, key);
    s->number = ++tables->watched;
    uint32_t slot = tail_mix(s->name, length) >> (32 - tables->watch_hash_bits);
    tables->watch_hashes[slot / 64] |= UINT64_C(1) << (slot % 64);
    s->partner = key->name;
    if (length > tables->judged_longest)
        tables->judged_longest = length;
    if (!grow(&tables->watch_mixes, &tables->watch_mix_room, tables->watch_mix_count,
              tables->watch_mix_count + 1, 1024))
        return false;
    tables->watch_mixes[tables->watch_mix_count++] = mix;
    return true;
}

// Of the keys noted, those whose partner another key has too, each once,
// at the start of w->shared; their number.
size_t keep_shared(Watching *w)
{
    std::sort(w->shared, w->shared + w->shared_count, [](const NameRecord *a, const NameRecord *b) {
        if (a->partner != b->partner)
            return std::less<const char *>()(a->partner, b->partner);
        return a->number < b->number;
    });
    size_t kept = 0;
    for (size_t i = 0; i < w->shared_count;) {
        size_t end = i + 1;
        while (end < w->shared_count && w->shared[end]->partner == w->shared[i]->partner)
            end++;
        for (size_t k = i; k < end; k++) {
            if (end - i > 1 && (kept == 0 || w->shared[kept - 1] != w->shared[k]))
                w->shared[kept++] = w->shared[k];
        }
        i = end;
    }
    return kept;
}

} // namespace

LoadStatus watch_new_names(NameTables *tables, NameRecord *const *keys, NameRecord *const *partners,
                           uint32_t count, const NameRecord ***shared, size_t *shared_count)
{
    *shared = nullptr;
    *shared_count = 0;
    tables->watching = true;
    tables->judged_longest = tables->from_longest;
    Watching w = {tables, nullptr, 12, nullptr, 0, 0, false};
    while (w.bits < 24 && (UINT64_C(1) << w.bits) < 16 * uint64_t(count))
        w.bits++;
    w.keys = static_cast<uint64_t *>(std::calloc((UINT64_C(1) << w.bits) / 64, 8));
    if (w.keys == nullptr)
        return LOAD_INSERT_FAILED;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t slot = key_bit(&w, keys[i]->name, std::strlen(keys[i]->name));
        w.keys[slot / 64] |= UINT64_C(1) << (slot % 64);
    }
    // There are no more watched names than keys.
    tables->watch_hash_bits = w.bits;
    tables->watch_hashes = static_cast<uint64_t *>(std::calloc((UINT64_C(1) << w.bits) / 64, 8));
    if (tables->watch_hashes == nullptr) {
        std::free(w.keys);
        return LOAD_INSERT_FAILED;
    }
    // In the order of the numbers, from arrays the caller filled as the
    // pairs loaded: a walk of the table would meet each record cold.
    for (uint32_t i = 0; i < count && !w.failed; i++)
        w.failed = !watch_partner(&w, keys[i], partners[i]);
    std::free(w.keys);
    if (w.failed) {
        std::free(w.shared);
        return LOAD_INSERT_FAILED;
    }
    *shared_count = keep_shared(&w);
    *shared = w.shared;
    return LOAD_OK;
}

// Four entries a key keep two keys from sharing an entry in most cases;
// 2^8 entries at least, 2^13 (128 KiB) at most, which stays in a
// processor's second-level cache beside the text and the records.
static bool make_key_cache(NameTables *tables)
{
    unsigned bits = places_bits(tables, 4, 8, 13);
    tables->key_cache = static_cast<NameTables::CachedKey *>(std::calloc(size_t(1) << bits, sizeof *tables->key_cache));
    tables->key_cache_bits = bits;
    return tables->key_cache != nullptr;
}

LoadStatus finish_tables(NameTables *tables)
{
    if (!make_filter(tables) || !make_key_cache(tables))
        return LOAD_INSERT_FAILED;
    if (tables->judged_longest < tables->from_longest)
        tables->judged_longest = tables->from_longest;
    if (tables->judged_longest >= STACK_WORD) {
        tables->long_word = static_cast<char *>(std::malloc(tables->judged_longest + 1));
        if (tables->long_word == nullptr)
            return LOAD_INSERT_FAILED;
    }
    return LOAD_OK;
}

LoadStatus load_pairs(InStream *pairs, int reverse, NameTables *tables)
{
    LoadStatus status = new_name_tables(tables, WORD_RULE_TOKSWAP);
    if (status != LOAD_OK)
        return status;
    NameBuffer first, second;
    name_buffer_init(&first);
    name_buffer_init(&second);
    int c;
    do {
        if (!read_name(&first, pairs) || !read_name(&second, pairs)) {
            status = LOAD_INSERT_FAILED;
            break;
        }
        c = skip_line(pairs);
        NameRecord *added = reverse ? add_pair(tables, second.data, first.data, nullptr)
                                    : add_pair(tables, first.data, second.data, nullptr);
        status = added != nullptr ? LOAD_OK : LOAD_INSERT_FAILED;
    } while (status == LOAD_OK && c != EOF);
    name_buffer_free(&first);
    name_buffer_free(&second);
    return status == LOAD_OK ? finish_tables(tables) : status;
}

void release_tables(NameTables *tables)
{
    ht_destroy(tables->from_table);
    ht_destroy(tables->to_table);
    arena_release(&tables->records);
    arena_release(&tables->partner_records);
    std::free(tables->long_word);
    std::free(tables->filter);
    std::free(tables->key_cache);
    std::free(tables->key_mixes);
    std::free(tables->watch_mixes);
    std::free(tables->watch_hashes);
    tables->watch_hashes = nullptr;
    tables->filter = nullptr;
    tables->key_cache = nullptr;
    tables->key_mixes = nullptr;
    tables->watch_mixes = nullptr;
    tables->from_table = nullptr;
    tables->to_table = nullptr;
    tables->long_word = nullptr;
}
