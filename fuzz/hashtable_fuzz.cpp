// Fuzz target for the hash table: runs a sequence of operations read from the
// input and checks the table after every step against a model that keeps
// its own slot array (so it knows where every item and every deletion marker
// must be) and its own counters, plus a shadow std::unordered_map of the
// live items.  The table is looked at only through its public interface:
// results, ht_stats, and ht_walk (which, with the debug flag, gives the slot
// index of every item).
//
// Input layout: a header of four bytes, then operations.
//   flags: bit 0 the debug flag, bit 1 the real string hashes (else the hash
//          is key % hash range, spread, and the step key % step range, which
//          forces collisions), bit 2 a key space 64 times larger;
//   hash range - 1, step range - 1, key space - 1 (one byte each).
// Each operation is an opcode byte (mod 8) and a two-byte key (mod the key
// space): 0 insert, 1 find, 2 remove, 3 walk stopping after key % 8 items,
// 4 make the next dup fail, 5 insert a run of keys (one more byte: its
// length - 1), 6 a debug walk whose callback skips key % 5 slots, 7 a walk
// whose callback removes every item with key divisible by key % 3 + 1.
#include "fuzz_targets.h"
#include <hashtable/hashtable.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Item {
    uint32_t key;
    char text[8]; // the key as non-zero bytes, hashed in string mode
};

// Callbacks are plain function pointers, so their settings are globals; the
// fuzzer and the replay run one input at a time.
bool string_mode;
uint32_t hash_range;
uint32_t step_range;
bool fail_next_dup;
uint32_t dup_calls;
uint32_t compare_calls;
std::set<const Item *> live; // items the table owns now

[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "hash table fault: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fault(what);
}

// The model's own string hash, written apart from the library's.
uint32_t model_string_hash(const char *text, uint32_t multiplier)
{
    uint32_t h = 0;
    for (size_t i = 0; text[i] != '\0'; i++)
        h = h * multiplier + static_cast<unsigned char>(text[i]);
    return h;
}

uint32_t model_hash(uint32_t key, const char *text)
{
    return string_mode ? model_string_hash(text, 31) : key % hash_range * 2654435761u;
}

uint32_t model_rehash(uint32_t key, const char *text)
{
    return string_mode ? model_string_hash(text, 37) : key % step_range;
}

void render_key(uint32_t key, char *text)
{
    size_t n = 0;
    do {
        text[n++] = static_cast<char>(key % 255 + 1);
        key /= 255;
    } while (key != 0);
    text[n] = '\0';
}

uint32_t item_hash(const void *p)
{
    const Item *item = static_cast<const Item *>(p);
    return string_mode ? string_hash(item->text) : item->key % hash_range * 2654435761u;
}

uint32_t item_rehash(const void *p)
{
    const Item *item = static_cast<const Item *>(p);
    return string_mode ? string_rehash(item->text) : item->key % step_range;
}

int item_compare(const void *stored, const void *key)
{
    compare_calls++;
    check(live.count(static_cast<const Item *>(stored)) == 1, "compare given a slot that holds no item");
    return static_cast<const Item *>(stored)->key != static_cast<const Item *>(key)->key;
}

void *item_dup(const void *key)
{
    dup_calls++;
    if (fail_next_dup) {
        fail_next_dup = false;
        return nullptr;
    }
    Item *item = new (std::nothrow) Item(*static_cast<const Item *>(key));
    check(item != nullptr, "out of memory for an item");
    live.insert(item);
    return item;
}

void item_release(void *p)
{
    Item *item = static_cast<Item *>(p);
    check(live.erase(item) == 1, "release of an item the table does not own");
    delete item;
}

// The table as the algorithms define it, slot by slot.
const int32_t EMPTY = -1;
const int32_t MARKER = -2;
const uint32_t prime_offsets[16] = {45, 45, 41, 45, 45, 45, 45, 49, 57, 49, 41, 45, 59, 55, 57, 61};

struct Model {
    std::vector<int64_t> slots = std::vector<int64_t>(HT_INITIAL_SIZE, EMPTY); // key, EMPTY or MARKER
    HashStats stats = {0, 0, 0, 0, 0, HT_VERSION};
    std::unordered_map<uint32_t, Item *> items; // live keys and the item the table returned
    uint32_t compares = 0; // calls of compare: one per stored item met, none in a rebuild

    uint32_t size() const { return static_cast<uint32_t>(slots.size()); }

    // Walks the probe sequence of key until stop(slot) says so; returns the
    // index it stopped at.
    template <class Stop> uint32_t probe(uint32_t key, Stop stop)
    {
        char text[8];
        render_key(key, text);
        uint32_t index = model_hash(key, text) % size();
        stats.probes++;
        if (stop(slots[index]))
            return index;
        uint32_t step = model_rehash(key, text) % (size() / 8) + 1;
        for (;;) {
            stats.collisions++;
            index = (index + step) % size();
            stats.probes++;
            if (stop(slots[index]))
                return index;
        }
    }

    // Insertion and lookup stop at the equal item or an empty slot, calling
    // compare on every stored item on the way.
    uint32_t locate(uint32_t key)
    {
        return probe(key, [this, key](int64_t s) {
            compares += s >= 0;
            return s == EMPTY || s == key;
        });
    }

    bool rebuild()
    {
        uint32_t new_size = size();
        if (stats.deleted <= stats.occupied / 4) {
            new_size = 0;
            for (uint32_t i = 0; i < 16 && new_size == 0; i++) {
                uint32_t prime = (UINT32_C(1) << (i + 8)) - prime_offsets[i];
                if (prime > size())
                    new_size = prime;
            }
            if (new_size == 0)
                return false;
        }
        std::vector<int64_t> old = std::move(slots);
        slots.assign(new_size, EMPTY);
        for (int64_t s : old) {
            if (s >= 0)
                slots[probe(static_cast<uint32_t>(s), [](int64_t t) { return t == EMPTY; })] = s;
        }
        stats.occupied = static_cast<uint32_t>(items.size());
        stats.deleted = 0;
        return true;
    }

    // What ht_insert must do; dup_fails tells whether dup will return none.
    // Returns true when the insertion must succeed.
    bool insert(uint32_t key, bool dup_fails, bool *calls_dup)
    {
        *calls_dup = false;
        if (stats.occupied >= size() - size() / 8 && !rebuild()) {
            stats.errors |= HT_ERR_NOROOM;
            return false;
        }
        uint32_t index = locate(key);
        if (slots[index] == key)
            return true;
        *calls_dup = true;
        if (dup_fails) {
            stats.errors |= HT_ERR_NOMEM;
            return false;
        }
        slots[index] = key;
        stats.occupied++;
        return true;
    }
};

Model model;
HashTable *table;

bool same_stats(const HashStats &a, const HashStats &b)
{
    return a.probes == b.probes && a.collisions == b.collisions && a.occupied == b.occupied
        && a.deleted == b.deleted && a.errors == b.errors && a.version == b.version;
}

struct WalkLog {
    std::vector<std::pair<uint32_t, const Item *>> visits; // slot index (debug) and item
    size_t stop_at;                                       // 1-based call that ends the walk, 0: none
    bool debug;
};

int log_visit(void *item, void *user, uint32_t *index)
{
    WalkLog *log = static_cast<WalkLog *>(user);
    check((index != nullptr) == log->debug, "walk index pointer does not follow the debug flag");
    log->visits.push_back({index != nullptr ? *index : 0, static_cast<const Item *>(item)});
    return log->visits.size() == log->stop_at ? 7 : 0;
}

// The walk must visit exactly the model's items, in slot order, and in debug
// mode report the very slot the model holds each one in.
void check_walk(bool debug, size_t stop_at)
{
    WalkLog log = {{}, stop_at, debug};
    int result = ht_walk(table, log_visit, &log);
    std::vector<std::pair<uint32_t, uint32_t>> expected; // slot, key
    for (uint32_t i = 0; i < model.size(); i++) {
        if (model.slots[i] >= 0)
            expected.push_back({i, static_cast<uint32_t>(model.slots[i])});
    }
    bool stopped = stop_at != 0 && stop_at <= expected.size();
    if (stopped)
        expected.resize(stop_at);
    check(result == (stopped ? 7 : 0), "walk result");
    check(log.visits.size() == expected.size(), "walk visits a different number of items");
    for (size_t i = 0; i < expected.size(); i++) {
        check(log.visits[i].second == model.items.at(expected[i].second), "walk visits another item");
        if (debug)
            check(log.visits[i].first == expected[i].first, "item in another slot");
    }
}

// A walk whose callback moves the walk's slot index on by skip (debug mode
// only: otherwise it has no index to move).  The walk goes on at the index
// the callback left, plus one.
struct SkipWalk {
    uint32_t skip;
    std::vector<std::pair<uint32_t, const Item *>> visits;
};

int skip_visit(void *item, void *user, uint32_t *index)
{
    SkipWalk *walk = static_cast<SkipWalk *>(user);
    walk->visits.push_back({*index, static_cast<const Item *>(item)});
    *index += walk->skip;
    return 0;
}

void check_skip_walk(uint32_t skip)
{
    SkipWalk walk = {skip, {}};
    check(ht_walk(table, skip_visit, &walk) == 0, "skipping walk result");
    size_t n = 0;
    for (uint32_t i = 0; i < model.size(); i++) {
        if (model.slots[i] < 0)
            continue;
        check(n < walk.visits.size() && walk.visits[n].first == i
                  && walk.visits[n].second == model.items.at(static_cast<uint32_t>(model.slots[i])),
              "skipping walk visits another slot");
        n++;
        i += skip;
    }
    check(n == walk.visits.size(), "skipping walk visits too many slots");
}

void do_remove(uint32_t key);

// A walk whose callback removes every visited item with key % modulus == 0:
// every item is still visited once, in slot order.
uint32_t removal_modulus;
std::vector<const Item *> removal_visits;

int remove_visit(void *item, void *, uint32_t *)
{
    const Item *visited = static_cast<const Item *>(item);
    removal_visits.push_back(visited);
    if (visited->key % removal_modulus == 0)
        do_remove(visited->key);
    return 0;
}

void check_removing_walk(uint32_t modulus)
{
    std::vector<const Item *> expected;
    for (int64_t s : model.slots) {
        if (s >= 0)
            expected.push_back(model.items.at(static_cast<uint32_t>(s)));
    }
    removal_modulus = modulus;
    removal_visits.clear();
    check(ht_walk(table, remove_visit, nullptr) == 0, "removing walk result");
    check(removal_visits == expected, "removing walk visits other items");
}

void check_everything(bool debug)
{
    HashStats got = ht_stats(table);
    check(same_stats(got, model.stats), "counters differ from the model");
    check(compare_calls == model.compares, "compare called a different number of times");
    check(got.occupied - got.deleted == model.items.size(), "occupied - deleted is not the live count");
    size_t markers = static_cast<size_t>(std::count(model.slots.begin(), model.slots.end(), MARKER));
    check(got.deleted == markers, "deleted is not the number of markers");
    check(live.size() == model.items.size(), "the table owns a different number of items");
    check_walk(debug, 0);
    for (const auto &entry : model.items) {
        Item key = {entry.first, {}};
        render_key(key.key, key.text);
        model.locate(key.key);
        check(ht_find(table, &key) == entry.second, "find misses a live item");
    }
    check(same_stats(ht_stats(table), model.stats), "lookups count differently from the model");
}

void do_insert(uint32_t key)
{
    Item k = {key, {}};
    render_key(key, k.text);
    bool calls_dup;
    bool dup_fails = fail_next_dup;
    bool ok = model.insert(key, dup_fails, &calls_dup);
    uint32_t dups_before = dup_calls;
    void *got = ht_insert(table, &k);
    check((dup_calls - dups_before == 1) == calls_dup, "dup called when it should not be, or not called");
    check((got != nullptr) == ok, "insertion result differs from the model");
    if (got == nullptr)
        return;
    check(static_cast<Item *>(got)->key == key, "insertion returned another item");
    auto found = model.items.find(key);
    if (found != model.items.end())
        check(found->second == got, "insertion of a present key returned a new item");
    else
        model.items[key] = static_cast<Item *>(got);
}

void do_remove(uint32_t key)
{
    Item k = {key, {}};
    render_key(key, k.text);
    uint32_t index = model.locate(key);
    void *got = ht_remove(table, &k);
    auto found = model.items.find(key);
    if (found == model.items.end()) {
        check(got == nullptr, "removal of an absent key returned an item");
        return;
    }
    check(got == found->second, "removal returned another item");
    model.slots[index] = MARKER;
    model.stats.deleted++;
    model.items.erase(found);
    item_release(got); // the caller owns a removed item
}

void do_find(uint32_t key)
{
    Item k = {key, {}};
    render_key(key, k.text);
    model.locate(key);
    void *got = ht_find(table, &k);
    auto found = model.items.find(key);
    check(got == (found == model.items.end() ? nullptr : found->second), "find result");
}

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t pos;
    bool more() const { return pos < size; }
    uint32_t byte() { return pos < size ? data[pos++] : 0; }
};

} // namespace

void hashtable_fuzz(const uint8_t *data, size_t size)
{
    Reader in = {data, size, 0};
    uint32_t flags = in.byte();
    bool debug = flags & 1;
    string_mode = flags & 2;
    hash_range = in.byte() + 1;
    step_range = in.byte() + 1;
    uint32_t key_space = (in.byte() + 1) * ((flags & 4) ? 64 : 1);
    fail_next_dup = false;
    dup_calls = 0;
    compare_calls = 0;
    live.clear();
    model = Model();

    table = ht_create(item_hash, item_rehash, item_compare, item_dup, item_release,
                      debug ? static_cast<int>(flags | 0x100) : 0);
    check(table != nullptr, "creation failed");
    check_everything(debug);
    while (in.more()) {
        uint32_t op = in.byte() % 8;
        // Two statements: the operands of | may be evaluated in either order.
        uint32_t key_low = in.byte();
        uint32_t key_high = in.byte();
        uint32_t key = (key_low | key_high << 8) % key_space;
        switch (op) {
        case 0:
            do_insert(key);
            break;
        case 1:
            do_find(key);
            break;
        case 2:
            do_remove(key);
            break;
        case 3:
            check_walk(debug, key % 8);
            break;
        case 4:
            fail_next_dup = true;
            break;
        case 5: // a run of keys, to reach the larger sizes
            for (uint32_t n = in.byte() + 1, i = 0; i < n; i++)
                do_insert((key + i) % key_space);
            break;
        case 6:
            if (debug)
                check_skip_walk(key % 5);
            break;
        case 7:
            check_removing_walk(key % 3 + 1);
            break;
        }
        check_everything(debug);
    }
    ht_destroy(table); // item_release checks that each is released once
    check(live.empty(), "destroy did not release every item");
}
