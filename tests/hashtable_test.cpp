// The hash table library through its public header alone.  Items carry the
// hash and rehash values they are to give, so each test places its items in
// chosen slots and chooses their probe steps; the callbacks count their
// calls, record what hash and release saw, and can run a nested call into
// the table from inside a callback.
#include <hashtable/hashtable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

extern "C" int c99_round_trip(void);

namespace {

struct Item {
    uint32_t key;
    uint32_t hash;
    uint32_t rehash;
};

enum Callback { HASH, REHASH, COMPARE, DUP };

struct Calls {
    int hash, rehash, compare, dup;
    bool fail_dup;
    std::vector<uint32_t> hashed;   // keys, in the order hash saw them
    std::vector<uint32_t> released; // keys, in the order release saw them
    // Run by hash, rehash, compare and dup (not by itself: a nested call
    // into the table calls the callbacks again).
    std::function<void(Callback, const Item *)> nested;
    bool in_nested;
};

Calls calls;

void run_nested(Callback which, const void *item)
{
    if (!calls.nested || calls.in_nested)
        return;
    calls.in_nested = true;
    calls.nested(which, static_cast<const Item *>(item));
    calls.in_nested = false;
}

uint32_t item_hash(const void *p)
{
    const Item *item = static_cast<const Item *>(p);
    calls.hash++;
    calls.hashed.push_back(item->key);
    run_nested(HASH, p);
    return item->hash;
}

uint32_t item_rehash(const void *p)
{
    calls.rehash++;
    run_nested(REHASH, p);
    return static_cast<const Item *>(p)->rehash;
}

int item_compare(const void *stored, const void *key)
{
    calls.compare++;
    run_nested(COMPARE, key);
    return static_cast<const Item *>(stored)->key != static_cast<const Item *>(key)->key;
}

void *item_dup(const void *key)
{
    calls.dup++;
    run_nested(DUP, key);
    if (calls.fail_dup)
        return nullptr;
    return new (std::nothrow) Item(*static_cast<const Item *>(key));
}

void item_free(void *p)
{
    calls.released.push_back(static_cast<Item *>(p)->key);
    delete static_cast<Item *>(p);
}

// What a walk's callback saw, call by call.
struct Visits {
    std::vector<uint32_t> keys;
    std::vector<const uint32_t *> indexes;
    std::vector<uint32_t> slots; // *index, where one was given
};

int record_visit(void *item, void *user, uint32_t *index)
{
    Visits *visits = static_cast<Visits *>(user);
    visits->keys.push_back(static_cast<Item *>(item)->key);
    visits->indexes.push_back(index);
    if (index != nullptr)
        visits->slots.push_back(*index);
    return 0;
}

Item key_of(uint32_t key, uint32_t hash, uint32_t rehash)
{
    return Item{key, hash, rehash};
}

// A table of Items, made with the debug flag unless told otherwise.
// Destroying it must release every stored item once, in slot order.
class Table {
public:
    explicit Table(int debug = 1)
        : table_(ht_create(item_hash, item_rehash, item_compare, item_dup, item_free, debug))
    {
        EXPECT_NE(table_, nullptr);
    }
    ~Table()
    {
        if (table_ != nullptr)
            destroy();
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    HashTable *get() { return table_; }

    // hash defaults to the key, so that key k sits in slot k % size when
    // nothing collides: slot order is then neither insertion nor key order.
    Item *insert(uint32_t key) { return insert(key, key); }
    Item *insert(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = key_of(key, hash, rehash);
        return static_cast<Item *>(ht_insert(table_, &k));
    }
    Item *find(uint32_t key) { return find(key, key); }
    Item *find(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = key_of(key, hash, rehash);
        return static_cast<Item *>(ht_find(table_, &k));
    }
    // The caller owns a removed item; it is freed here, not released.
    std::unique_ptr<Item> remove(uint32_t key) { return remove(key, key); }
    std::unique_ptr<Item> remove(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = key_of(key, hash, rehash);
        return std::unique_ptr<Item>(static_cast<Item *>(ht_remove(table_, &k)));
    }
    void insert_all(const std::vector<uint32_t> &keys)
    {
        for (uint32_t key : keys)
            ASSERT_NE(insert(key), nullptr) << "key " << key;
    }
    HashStats stats() const { return ht_stats(table_); }
    Visits walk()
    {
        Visits visits;
        EXPECT_EQ(ht_walk(table_, record_visit, &visits), 0);
        return visits;
    }
    // Keys in slot order.
    std::vector<uint32_t> keys() { return walk().keys; }
    // key -> slot index of every stored item (debug tables only).
    std::map<uint32_t, uint32_t> slots()
    {
        Visits visits = walk();
        std::map<uint32_t, uint32_t> found;
        for (size_t i = 0; i < visits.slots.size(); i++)
            found[visits.keys[i]] = visits.slots[i];
        return found;
    }
    // Returns the keys release was given, in call order.
    std::vector<uint32_t> destroy()
    {
        std::vector<uint32_t> stored = keys();
        HashStats s = stats();
        EXPECT_EQ(stored.size(), s.occupied - s.deleted);
        size_t before = calls.released.size();
        ht_destroy(table_);
        table_ = nullptr;
        std::vector<uint32_t> released(calls.released.begin() + before, calls.released.end());
        EXPECT_EQ(released, stored) << "release once per stored item, in slot order";
        return released;
    }

private:
    HashTable *table_;
};

// The table holds exactly the keys of shadow, each once, and every one of
// them is found where its probe sequence leads.  The lookups add to the
// counters, so a test reads those first.
void expect_exactly(Table &t, const std::set<uint32_t> &shadow)
{
    Visits visits = t.walk();
    std::vector<uint32_t> seen = visits.keys;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, std::vector<uint32_t>(shadow.begin(), shadow.end()));
    HashStats s = t.stats();
    EXPECT_EQ(s.occupied - s.deleted, shadow.size());
    std::vector<Item> stored;
    EXPECT_EQ(ht_walk(t.get(), [](void *item, void *user, uint32_t *) {
        static_cast<std::vector<Item> *>(user)->push_back(*static_cast<Item *>(item));
        return 0;
    }, &stored), 0);
    for (const Item &item : stored) {
        Item *found = t.find(item.key, item.hash, item.rehash);
        EXPECT_TRUE(found != nullptr && found->key == item.key) << "key " << item.key;
    }
}

// Keys 0..14 with hashes 20 * i, which fall in distinct slots both at 17
// and at 211: a new table taken to its fill limit.  Returns where each key
// sits once the table has grown to 211.
std::map<uint32_t, uint32_t> fill_to_the_limit(Table &t)
{
    std::map<uint32_t, uint32_t> at211;
    for (uint32_t i = 0; i < 15; i++) {
        EXPECT_NE(t.insert(i, 20 * i), nullptr);
        at211[i] = 20 * i % 211;
    }
    return at211;
}

std::set<uint32_t> keys_of(const std::map<uint32_t, uint32_t> &slots)
{
    std::set<uint32_t> keys;
    for (const auto &entry : slots)
        keys.insert(entry.first);
    return keys;
}

bool same_stats(const HashStats &a, const HashStats &b)
{
    return a.probes == b.probes && a.collisions == b.collisions && a.occupied == b.occupied
        && a.deleted == b.deleted && a.errors == b.errors && a.version == b.version;
}

class HashTableTest : public testing::Test {
protected:
    void SetUp() override { calls = Calls(); }
};

// --- Creation and a new table ----------------------------------------------

TEST_F(HashTableTest, MissingCallbackGivesNoTable)
{
    for (int missing = 0; missing < 5; missing++) {
        SCOPED_TRACE(missing);
        HashTable *t = ht_create(missing == 0 ? nullptr : item_hash,
                                 missing == 1 ? nullptr : item_rehash,
                                 missing == 2 ? nullptr : item_compare,
                                 missing == 3 ? nullptr : item_dup,
                                 missing == 4 ? nullptr : item_free, 0);
        EXPECT_EQ(t, nullptr);
    }
    EXPECT_EQ(calls.hash + calls.rehash + calls.compare + calls.dup, 0);
    EXPECT_TRUE(calls.released.empty());
}

TEST_F(HashTableTest, NewTableHasZeroCountersAndNothingToVisit)
{
    for (int debug : {0, 1, -1, 0x7fffffff}) {
        SCOPED_TRACE(debug);
        Table t(debug);
        HashStats s = t.stats();
        EXPECT_EQ(s.probes + s.collisions + s.occupied + s.deleted + s.errors, 0u);
        EXPECT_EQ(s.version, static_cast<uint32_t>(HT_VERSION));
        EXPECT_TRUE(t.keys().empty());
        EXPECT_TRUE(t.destroy().empty());
    }
    EXPECT_EQ(calls.hash + calls.rehash + calls.compare + calls.dup, 0);
}

// --- Insertion and lookup ----------------------------------------------------

TEST_F(HashTableTest, EqualKeyCallsCompareNotDup)
{
    Table t;
    Item *first = t.insert(7, 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key, 7u);
    Item *again = t.insert(7, 5);
    EXPECT_EQ(again, first);
    EXPECT_EQ(calls.dup, 1);
    EXPECT_EQ(calls.compare, 1);
    EXPECT_EQ(t.stats().occupied, 1u);
    // The returned item is the stored one: a change to it stays in the table.
    first->rehash = 99;
    EXPECT_EQ(t.find(7, 5)->rehash, 99u);
}

TEST_F(HashTableTest, ProbeStepComesFromRehashOnce)
{
    Table t;
    ASSERT_NE(t.insert(1, 3), nullptr);
    ASSERT_NE(t.insert(2, 3, 4), nullptr);  // 4 mod 2 = 0: step 1
    ASSERT_NE(t.insert(3, 3, 5), nullptr);  // step 2
    ASSERT_NE(t.insert(4, 16), nullptr);
    ASSERT_NE(t.insert(5, 16, 1), nullptr); // wraps to slot 1
    int rehashes = calls.rehash;
    HashStats s = t.stats();
    ASSERT_NE(t.insert(6, 16 + 17 * 1000, 3), nullptr); // 16, 1, 3, 5, 7
    EXPECT_EQ(calls.rehash - rehashes, 1);
    EXPECT_EQ(t.stats().collisions - s.collisions, 4u);
    EXPECT_EQ(t.stats().probes - s.probes, 5u) << "every slot tried is a probe";
    std::map<uint32_t, uint32_t> expected = {{1, 3}, {2, 4}, {3, 5}, {4, 16}, {5, 1}, {6, 7}};
    EXPECT_EQ(t.slots(), expected);

    // At 211 slots the step runs from 1 to 211/8 = 26.
    for (uint32_t i = 7; i < 17; i++)
        ASSERT_NE(t.insert(i, 100 + i), nullptr);
    ASSERT_EQ(t.stats().occupied, 16u);
    ASSERT_NE(t.insert(20, 3, 26), nullptr);      // step 1
    ASSERT_NE(t.insert(21, 3, 25), nullptr);      // step 26
    ASSERT_NE(t.insert(22, 3, 26 + 25), nullptr); // step 26 again, past key 21
    auto slots = t.slots();
    EXPECT_EQ(slots.at(1), 3u);
    EXPECT_EQ(slots.at(20), 4u);
    EXPECT_EQ(slots.at(21), 29u);
    EXPECT_EQ(slots.at(22), 55u);
}

// Seeded random insertions, lookups and removals, checked against a
// std::set at every step and in full every so often.  The hash puts keys in
// few clusters, so probes run long and markers pile up.
TEST_F(HashTableTest, AgreesWithAShadowSet)
{
    Table t;
    std::set<uint32_t> shadow;
    std::mt19937 random(12345);
    auto hash_of = [](uint32_t key) { return key % 13 * 7919; };
    for (int op = 0; op < 40000; op++) {
        uint32_t key = random() % 700;
        switch (random() % 4) {
        case 0:
        case 1: {
            Item *stored = t.insert(key, hash_of(key), key / 13);
            ASSERT_NE(stored, nullptr);
            ASSERT_EQ(stored->key, key);
            shadow.insert(key);
            break;
        }
        case 2: {
            Item *found = t.find(key, hash_of(key), key / 13);
            ASSERT_EQ(found != nullptr, shadow.count(key) == 1) << key;
            if (found) {
                ASSERT_EQ(found->key, key);
            }
            break;
        }
        default: {
            std::unique_ptr<Item> removed = t.remove(key, hash_of(key), key / 13);
            ASSERT_EQ(removed != nullptr, shadow.erase(key) == 1) << key;
            if (removed) {
                ASSERT_EQ(removed->key, key);
            }
        }
        }
        HashStats s = t.stats();
        ASSERT_EQ(s.occupied - s.deleted, shadow.size());
        if (op % 997 == 0)
            expect_exactly(t, shadow);
    }
    EXPECT_EQ(t.stats().errors, 0u);
}

// --- Removal and deletion markers ------------------------------------------

TEST_F(HashTableTest, RemoveLeavesAMarkerThatReinsertionPassesOver)
{
    Table t;
    // Key 1 starts at slot 5 with step 2; key 2 sits on its second slot, 7.
    Item *one = t.insert(1, 5, 1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(t.insert(2, 7), nullptr);

    std::unique_ptr<Item> removed = t.remove(1, 5, 1);
    EXPECT_EQ(removed.get(), one) << "the caller gets the stored item";
    EXPECT_TRUE(calls.released.empty());
    HashStats s = t.stats();
    EXPECT_EQ(s.occupied, 2u);
    EXPECT_EQ(s.deleted, 1u);

    // Removing what is absent changes nothing but probes and collisions.
    EXPECT_EQ(t.remove(1, 5, 1), nullptr);
    EXPECT_EQ(t.remove(9, 5, 1), nullptr);
    EXPECT_EQ(t.find(1, 5, 1), nullptr);
    HashStats after = t.stats();
    EXPECT_EQ(after.occupied, s.occupied);
    EXPECT_EQ(after.deleted, s.deleted);
    EXPECT_EQ(after.errors, 0u);
    EXPECT_EQ(after.probes - s.probes, 9u); // marker, key 2, empty slot 9; three times
    EXPECT_EQ(after.collisions - s.collisions, 6u);

    s = after;
    int compares = calls.compare;
    Item *back = t.insert(1, 5, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(calls.dup, 3);
    EXPECT_EQ(calls.compare - compares, 1) << "the marker is never compared";
    after = t.stats();
    EXPECT_EQ(after.probes - s.probes, 3u);
    EXPECT_EQ(after.collisions - s.collisions, 2u);
    EXPECT_EQ(after.occupied, 3u);
    EXPECT_EQ(after.deleted, 1u);
    std::map<uint32_t, uint32_t> expected = {{1, 9}, {2, 7}};
    EXPECT_EQ(t.slots(), expected);
    EXPECT_EQ(t.find(1, 5, 1), back);
}

TEST_F(HashTableTest, TableOfMarkersOnlyNeverComparesOrVisits)
{
    Table t;
    // One key inserted and removed 15 times: each insertion passes over the
    // markers before it, so 15 slots end up holding markers.
    for (int round = 0; round < 15; round++) {
        ASSERT_NE(t.insert(1, 5), nullptr) << round;
        ASSERT_NE(t.remove(1, 5), nullptr) << round;
    }
    HashStats s = t.stats();
    EXPECT_EQ(s.occupied, 15u);
    EXPECT_EQ(s.deleted, 15u);
    EXPECT_TRUE(t.keys().empty());

    int compares = calls.compare;
    for (uint32_t h = 0; h < 17; h++) {
        for (uint32_t r = 0; r < 2; r++) {
            EXPECT_EQ(t.find(1, h, r), nullptr);
            EXPECT_EQ(t.remove(2, h, r), nullptr);
        }
    }
    EXPECT_EQ(calls.compare, compares);
    EXPECT_EQ(t.stats().deleted, 15u);

    // The sixteenth insertion finds 15 markers: rebuilt at 17, then inserted.
    int hashes = calls.hash;
    ASSERT_NE(t.insert(1, 5), nullptr);
    EXPECT_EQ(calls.hash - hashes, 1) << "there was nothing to move";
    s = t.stats();
    EXPECT_EQ(s.occupied, 1u);
    EXPECT_EQ(s.deleted, 0u);
    std::map<uint32_t, uint32_t> expected = {{1, 5}};
    EXPECT_EQ(t.slots(), expected);
}

// --- Rebuilding --------------------------------------------------------------

TEST_F(HashTableTest, GrowsTo211AtTheSixteenthInsertionEvenOfAPresentKey)
{
    Table t;
    // Hashes 20*i fall in distinct slots both at 17 and at 211.
    std::map<uint32_t, uint32_t> at17, at211;
    std::vector<std::pair<uint32_t, uint32_t>> by_old_slot;
    Item *third = nullptr;
    for (uint32_t i = 0; i < 15; i++) {
        Item *stored = t.insert(i, 20 * i);
        ASSERT_NE(stored, nullptr);
        if (i == 3)
            third = stored;
        at17[i] = 20 * i % 17;
        at211[i] = 20 * i % 211;
        by_old_slot.push_back({20 * i % 17, i});
    }
    EXPECT_EQ(t.slots(), at17);
    EXPECT_EQ(calls.dup, 15);
    EXPECT_EQ(calls.compare, 0);
    EXPECT_EQ(calls.rehash, 0) << "no insertion went past its first slot";
    HashStats s = t.stats();
    EXPECT_EQ(s.occupied, 15u);
    EXPECT_EQ(s.probes, 15u);
    EXPECT_EQ(s.collisions, 0u);

    // The table stands at its fill limit: the next insertion rebuilds first,
    // although its key is already present.
    calls.hashed.clear();
    EXPECT_EQ(t.insert(3, 60), third);
    EXPECT_EQ(t.slots(), at211);
    std::sort(by_old_slot.begin(), by_old_slot.end());
    std::vector<uint32_t> expected_hashed;
    for (const auto &p : by_old_slot)
        expected_hashed.push_back(p.second);
    expected_hashed.push_back(3);
    EXPECT_EQ(calls.hashed, expected_hashed) << "items move in the order of their old slots";
    EXPECT_EQ(calls.dup, 15);
    EXPECT_EQ(calls.compare, 1);
    s = t.stats();
    EXPECT_EQ(s.occupied, 15u);
    EXPECT_EQ(s.probes, 15u + 15u + 1u);
    EXPECT_EQ(s.errors, 0u);

    ASSERT_NE(t.insert(15, 300), nullptr);
    EXPECT_EQ(t.slots().at(15), 300u % 211);
}

// A table at its limit with m markers among 15 non-empty slots grows when
// m <= 15/4 and is only cleared when m is above it.
TEST_F(HashTableTest, MarkersAboveAQuarterRebuildAtTheSameSize)
{
    for (uint32_t markers : {3u, 4u}) {
        SCOPED_TRACE(markers);
        calls = Calls();
        Table t;
        fill_to_the_limit(t);
        for (uint32_t i = 0; i < markers; i++)
            ASSERT_NE(t.remove(i, 20 * i), nullptr);
        EXPECT_EQ(t.stats().deleted, markers);
        int hashes_before = calls.hash;
        ASSERT_NE(t.insert(100, 300), nullptr);
        EXPECT_EQ(calls.hash - hashes_before, static_cast<int>(15 - markers) + 1);

        uint32_t size = markers == 3 ? 211 : 17;
        std::map<uint32_t, uint32_t> expected;
        for (uint32_t i = markers; i < 15; i++)
            expected[i] = 20 * i % size;
        expected[100] = 300 % size;
        EXPECT_EQ(t.slots(), expected);
        HashStats s = t.stats();
        EXPECT_EQ(s.occupied, 15 - markers + 1);
        EXPECT_EQ(s.deleted, 0u);
    }
}

// --- A failed dup ------------------------------------------------------------

// A failed dup sets HT_ERR_NOMEM and ends that insertion; later insertions
// work as if it had never happened, whatever their first slot holds.
TEST_F(HashTableTest, FailedDupDoesNotStopLaterInsertions)
{
    Table t;
    calls.fail_dup = true;
    EXPECT_EQ(t.insert(1, 3, 1), nullptr) << "into an empty table";
    HashStats s = t.stats();
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOMEM));
    EXPECT_EQ(s.occupied, 0u);
    calls.fail_dup = false;
    Item *one = t.insert(1, 3, 1);
    ASSERT_NE(one, nullptr);

    calls.fail_dup = true;
    EXPECT_EQ(t.insert(2, 4), nullptr);
    EXPECT_EQ(t.stats().occupied, 1u);
    s = t.stats();
    int dups = calls.dup;
    EXPECT_EQ(t.insert(4, 3, 1), nullptr); // slot 3 taken, dup fails at slot 5
    EXPECT_EQ(calls.dup - dups, 1);
    EXPECT_EQ(t.stats().probes - s.probes, 2u) << "the probe ends where dup failed";
    EXPECT_TRUE(t.slots() == (std::map<uint32_t, uint32_t>{{1, 3}}));
    calls.fail_dup = false;

    EXPECT_NE(t.insert(3, 3, 1), nullptr); // first slot holds another item
    EXPECT_NE(t.insert(2, 4), nullptr);
    EXPECT_EQ(t.insert(1, 3, 1), one);
    std::map<uint32_t, uint32_t> expected = {{1, 3}, {2, 4}, {3, 5}};
    EXPECT_EQ(t.slots(), expected);

    // The table still grows: every key collides at slot 3.
    std::set<uint32_t> shadow = {1, 2, 3};
    for (uint32_t key = 10; key < 40; key++) {
        ASSERT_NE(t.insert(key, 3, key), nullptr) << key;
        shadow.insert(key);
    }
    EXPECT_EQ(t.stats().errors, static_cast<uint32_t>(HT_ERR_NOMEM)) << "no rebuild was undone";
    expect_exactly(t, shadow);
}

// The insertion that finds the table at its fill limit rebuilds it before
// it calls dup: when dup then fails, the rebuild stands.
TEST_F(HashTableTest, RebuildBeforeAFailedDupStands)
{
    Table t;
    std::map<uint32_t, uint32_t> at211 = fill_to_the_limit(t);
    ASSERT_NE(t.remove(0, 0), nullptr);
    at211.erase(0);
    calls.fail_dup = true;
    EXPECT_EQ(t.insert(100, 300), nullptr);
    HashStats s = t.stats();
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOMEM));
    EXPECT_EQ(s.occupied, 14u);
    EXPECT_EQ(s.deleted, 0u) << "the marker went with the rebuild";
    EXPECT_EQ(t.slots(), at211);
    expect_exactly(t, keys_of(at211));
}

// --- Walks -------------------------------------------------------------------

TEST_F(HashTableTest, WalkVisitsStoredItemsInSlotOrder)
{
    Table t(0);
    // Slots 3, 2 and 16 of the 17: neither insertion nor key order.
    t.insert_all({20, 2, 16});
    EXPECT_EQ(t.keys(), (std::vector<uint32_t>{2, 20, 16}));
}

TEST_F(HashTableTest, WalkEndsWithTheFirstNonZeroResultOrGivesMinusOneWithoutCallback)
{
    Table t;
    t.insert_all({1, 2, 3});
    int visits = 0;
    EXPECT_EQ(ht_walk(t.get(), [](void *, void *user, uint32_t *) {
        return ++*static_cast<int *>(user) == 2 ? 5 : 0;
    }, &visits), 5);
    EXPECT_EQ(visits, 2);

    HashStats before = t.stats();
    EXPECT_EQ(ht_walk(t.get(), nullptr, nullptr), -1);
    EXPECT_TRUE(same_stats(t.stats(), before));
}

TEST_F(HashTableTest, IndexPointerIsGivenOnlyInDebugModeAndAWalkCountsNothing)
{
    for (int debug : {0, 1, -7}) {
        SCOPED_TRACE(debug);
        Table t(debug);
        t.insert_all({9, 30, 0}); // slots 9, 13, 0
        HashStats before = t.stats();
        Visits visits = t.walk();
        EXPECT_EQ(visits.keys, (std::vector<uint32_t>{0, 9, 30}));
        for (const uint32_t *index : visits.indexes)
            EXPECT_EQ(index != nullptr, debug != 0);
        if (debug != 0) {
            EXPECT_EQ(visits.slots, (std::vector<uint32_t>{0, 9, 13}));
        }
        EXPECT_TRUE(same_stats(t.stats(), before)) << "a walk counts no probes";
    }
}

// At the first visit, writes jump_to into the walk's slot index.
struct Jump {
    uint32_t jump_to;
    std::vector<uint32_t> keys;
};

int jump_once(void *item, void *user, uint32_t *index)
{
    Jump *jump = static_cast<Jump *>(user);
    if (jump->keys.empty())
        *index = jump->jump_to;
    jump->keys.push_back(static_cast<Item *>(item)->key);
    return 0;
}

TEST_F(HashTableTest, WritingTheIndexMakesTheWalkGoOnAtTheNextSlot)
{
    struct Case {
        uint32_t jump_to;
        std::vector<uint32_t> visited;
    };
    const Case cases[] = {
        {8, {1, 9, 13}},       // slot 9 is the one after 8
        {0, {1, 1, 5, 9, 13}}, // back to the start: slot 1 again, once
        {16, {1}},             // the last slot: nothing after it
    };
    Table t;
    t.insert_all({1, 5, 9, 13});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jump_to);
        Jump jump = {c.jump_to, {}};
        EXPECT_EQ(ht_walk(t.get(), jump_once, &jump), 0);
        EXPECT_EQ(jump.keys, c.visited);
    }
}

// Inserts keys 100, 101, ... at every visit until `goal` are in, so the
// table is rebuilt several times under the walk.
struct Grower {
    HashTable *table;
    uint32_t next_key;
    uint32_t goal;
    uint32_t visits;
};

int insert_while_walking(void *item, void *user, uint32_t *)
{
    Grower *grower = static_cast<Grower *>(user);
    grower->visits++;
    // The item must still be a live stored item: ht_find gives it back.
    if (ht_find(grower->table, item) != item)
        return 1;
    for (int i = 0; i < 50 && grower->next_key < 100 + grower->goal; i++) {
        Item key = key_of(grower->next_key, grower->next_key, 0);
        grower->next_key++;
        if (ht_insert(grower->table, &key) == nullptr)
            return 2;
    }
    return 0;
}

TEST_F(HashTableTest, WalkCallbackMayInsertEnoughToGrowTheTable)
{
    Table t(0);
    t.insert_all({3, 7});
    Grower grower = {t.get(), 100, 1000, 0};
    EXPECT_EQ(ht_walk(t.get(), insert_while_walking, &grower), 0);
    EXPECT_GE(grower.visits, 2u);

    std::set<uint32_t> shadow = {3, 7};
    for (uint32_t key = 100; key < 1100; key++)
        shadow.insert(key);
    EXPECT_EQ(t.stats().errors, 0u);
    EXPECT_EQ(t.stats().occupied, 1002u) << "the table grew past 17 slots";
    expect_exactly(t, shadow);
}

struct Remover {
    HashTable *table;
    std::vector<uint32_t> keys;
};

// Takes out (and frees, as its new owner) every item with an even key.
int remove_even_keys(void *item, void *user, uint32_t *)
{
    Remover *remover = static_cast<Remover *>(user);
    Item key = *static_cast<Item *>(item);
    remover->keys.push_back(key.key);
    if (key.key % 2 == 0)
        delete static_cast<Item *>(ht_remove(remover->table, &key));
    return 0;
}

TEST_F(HashTableTest, WalkCallbackMayRemoveTheItemItVisits)
{
    Table t(0);
    t.insert_all({1, 2, 3, 4, 5, 6});
    Remover remover = {t.get(), {}};
    EXPECT_EQ(ht_walk(t.get(), remove_even_keys, &remover), 0);
    EXPECT_EQ(remover.keys, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t.keys(), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(t.stats().deleted, 3u);
    EXPECT_EQ(t.destroy(), (std::vector<uint32_t>{1, 3, 5}));
}

// --- Calls into the table from its own callbacks -------------------------------

// Keys 1 and 2 share first slot 3 (step 2), so that inserting key 3, or
// finding or removing key 2, calls hash, compare and rehash; inserting key 3
// calls dup as well.  From inside each callback in turn, a nested insertion
// or removal must be refused without a trace but HT_ERR_BUSY, and a nested
// lookup must work and leave the table as busy as it was.
TEST_F(HashTableTest, NestedCallsFromACallbackAreRefusedButLookups)
{
    enum Outer { INSERT, FIND, REMOVE };
    enum Nested { NESTED_INSERT, NESTED_REMOVE, NESTED_FIND };
    const char *outer_names[] = {"insert", "find", "remove"};
    const char *nested_names[] = {"insert", "remove", "find"};
    const char *callback_names[] = {"hash", "rehash", "compare", "dup"};
    for (Outer outer : {INSERT, FIND, REMOVE}) {
        for (Callback callback : {HASH, REHASH, COMPARE, DUP}) {
            if (callback == DUP && outer != INSERT)
                continue;
            for (Nested nested : {NESTED_INSERT, NESTED_REMOVE, NESTED_FIND}) {
                SCOPED_TRACE(std::string(outer_names[outer]) + ", " + nested_names[nested]
                             + " from " + callback_names[callback]);
                calls = Calls();
                Table t;
                Item *one = t.insert(1, 3, 1);
                Item *two = t.insert(2, 3, 1);
                ASSERT_TRUE(one != nullptr && two != nullptr);
                bool ran = false;
                calls.nested = [&](Callback which, const Item *) {
                    if (which != callback || ran)
                        return;
                    ran = true;
                    HashStats before = t.stats();
                    void *got = nested == NESTED_INSERT ? static_cast<void *>(t.insert(9, 10))
                              : nested == NESTED_REMOVE ? static_cast<void *>(t.remove(1, 3, 1).release())
                              : static_cast<void *>(t.find(1, 3, 1));
                    if (nested == NESTED_FIND) {
                        EXPECT_EQ(got, one);
                        EXPECT_EQ(t.stats().errors, 0u);
                        // The table is as busy as before the lookup.
                        before = t.stats();
                        got = t.insert(9, 10);
                    }
                    EXPECT_EQ(got, nullptr);
                    before.errors |= HT_ERR_BUSY;
                    EXPECT_TRUE(same_stats(t.stats(), before)) << "only the error bit changes";
                };
                std::set<uint32_t> shadow = {1, 2};
                if (outer == INSERT) {
                    Item *three = t.insert(3, 3, 1);
                    ASSERT_NE(three, nullptr);
                    EXPECT_EQ(three->key, 3u);
                    shadow.insert(3);
                } else if (outer == FIND) {
                    EXPECT_EQ(t.find(2, 3, 1), two);
                } else {
                    EXPECT_EQ(t.remove(2, 3, 1).get(), two);
                    shadow.erase(2);
                }
                calls.nested = nullptr;
                EXPECT_TRUE(ran);
                EXPECT_EQ(t.stats().errors, static_cast<uint32_t>(HT_ERR_BUSY));
                expect_exactly(t, shadow);
            }
        }
    }
}

// With one hash for every key, a dup that inserts another key would take
// the very slot its own insertion is about to fill: the nested item would be
// lost, the count of items overstated and every later rebuild undone.
TEST_F(HashTableTest, DupThatInsertsIntoItsOwnTableIsRefused)
{
    Table t;
    int refused = 0;
    calls.nested = [&](Callback which, const Item *key) {
        if (which != DUP)
            return;
        refused += t.insert(key->key + 1000, 0, key->key + 1000) == nullptr;
    };
    std::set<uint32_t> shadow;
    for (uint32_t key = 0; key < 100; key++) {
        ASSERT_NE(t.insert(key, 0, key), nullptr) << key;
        shadow.insert(key);
    }
    calls.nested = nullptr;
    EXPECT_EQ(refused, 100);
    EXPECT_EQ(calls.dup, 100) << "the refused insertions called nothing";
    HashStats s = t.stats();
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_BUSY)) << "no rebuild was undone";
    EXPECT_EQ(s.occupied, 100u);
    expect_exactly(t, shadow);
}

// While a rebuild moves the items, hash may not insert, remove or even look
// up: half the items are not in place yet.  Once the rebuild is over, a
// lookup from hash works again.
TEST_F(HashTableTest, HashThatCallsIntoATableBeingRebuiltIsRefused)
{
    Table t;
    std::map<uint32_t, uint32_t> at211 = fill_to_the_limit(t);
    int moving = 0, after_rebuild = 0;
    calls.nested = [&](Callback which, const Item *item) {
        if (which != HASH)
            return;
        if (item->key == 100) {
            // The insertion's own key: the rebuild is over.
            after_rebuild++;
            EXPECT_NE(t.find(7, 140), nullptr);
            return;
        }
        moving++;
        HashStats before = t.stats();
        EXPECT_EQ(t.find(0, 0), nullptr) << "key 0 is the first one moved";
        EXPECT_EQ(t.insert(500, 500), nullptr);
        EXPECT_EQ(t.remove(7, 140), nullptr);
        before.errors |= HT_ERR_BUSY;
        EXPECT_TRUE(same_stats(t.stats(), before)) << "only the error bit changes";
    };
    ASSERT_NE(t.insert(100, 300), nullptr);
    calls.nested = nullptr;
    EXPECT_EQ(moving, 15);
    EXPECT_EQ(after_rebuild, 1);
    at211[100] = 300 % 211;
    HashStats s = t.stats();
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_BUSY));
    EXPECT_EQ(s.occupied, 16u);
    EXPECT_EQ(t.slots(), at211);
    expect_exactly(t, keys_of(at211));
}

// --- Destruction -------------------------------------------------------------

TEST_F(HashTableTest, DestroyOfNullIsHarmless)
{
    ht_destroy(nullptr);
    EXPECT_TRUE(calls.released.empty());
}

// ht_destroy releases each remaining item exactly once, in slot order (the
// Table checks that), and never one taken out by ht_remove; with the
// table's own memory that leaves nothing for LeakSanitizer to find.
TEST_F(HashTableTest, DestroyReleasesEveryRemainingItemOnce)
{
    struct Case {
        const char *name;
        uint32_t inserted; // keys 0 .. inserted-1
        std::vector<uint32_t> removed;
    };
    const Case cases[] = {
        {"ten, none removed", 10, {}},
        {"ten, three removed", 10, {0, 4, 9}},
        {"ten, all removed: markers only", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"grown to 467 slots, some removed", 300, {1, 77, 150, 151, 299}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Table t(0);
        std::vector<uint32_t> expected;
        for (uint32_t key = 0; key < c.inserted; key++) {
            ASSERT_NE(t.insert(key), nullptr);
            if (std::find(c.removed.begin(), c.removed.end(), key) == c.removed.end())
                expected.push_back(key);
        }
        for (uint32_t key : c.removed)
            ASSERT_NE(t.remove(key), nullptr) << key;
        std::vector<uint32_t> released = t.destroy();
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, expected);
    }
}

// --- The string hashes and the C header ------------------------------------

TEST(StringHash, Values)
{
    struct {
        const char *text;
        uint32_t hash, rehash;
    } cases[] = {
        {"", 0, 0},
        {"abc", 96354, 136518},
        {"\xe9", 233, 233}, // bytes are unsigned
        {"zzzzzzzzzzzz", 1097476992u, 572261640u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(string_hash(c.text), c.hash) << c.text;
        EXPECT_EQ(string_rehash(c.text), c.rehash) << c.text;
    }
}

TEST(CHeader, WholeApiFromC99)
{
    EXPECT_EQ(c99_round_trip(), 0);
}

// --- The ladder --------------------------------------------------------------

// The ladder, walked by growing one table with keys 0, 1, 2, ...  Items hash
// to their own key and live in one array (dup hands out its entries), so
// that millions of them cost little.  While a table of size S holds keys
// 0..n-1 (n < S) each sits in the slot of its own number, so the smallest
// absent key >= n whose lookup examines more than one slot is S itself
// (S mod S is slot 0).
namespace ladder {

std::vector<Item> pool;

void *dup(const void *key)
{
    return &pool[static_cast<const Item *>(key)->key];
}
void release(void *) {}

Item *insert(HashTable *table, uint32_t key)
{
    Item k = key_of(key, key, 0);
    return static_cast<Item *>(ht_insert(table, &k));
}

Item *find(HashTable *table, uint32_t key)
{
    Item k = key_of(key, key, 0);
    return static_cast<Item *>(ht_find(table, &k));
}

Item *remove(HashTable *table, uint32_t key)
{
    Item k = key_of(key, key, 0);
    return static_cast<Item *>(ht_remove(table, &k));
}

uint32_t size_of(HashTable *table, uint32_t held)
{
    for (uint32_t key = held;; key++) {
        uint32_t probes = ht_stats(table).probes;
        EXPECT_EQ(find(table, key), nullptr);
        if (ht_stats(table).probes - probes > 1)
            return key;
    }
}

bool is_prime(uint32_t n)
{
    if (n < 2)
        return false;
    for (uint32_t d = 2; d * d <= n; d++)
        if (n % d == 0)
            return false;
    return true;
}

} // namespace ladder

TEST_F(HashTableTest, GrowsThroughEveryPrimeToTheTopThenReportsNoRoom)
{
    const uint32_t top_fill = 8388547 - 8388547 / 8;
    ladder::pool.resize(top_fill + 1);
    for (uint32_t i = 0; i <= top_fill; i++)
        ladder::pool[i] = key_of(i, i, 0);
    HashTable *table = ht_create(item_hash, item_rehash, item_compare, ladder::dup,
                                 ladder::release, 0);
    ASSERT_NE(table, nullptr);

    std::vector<uint32_t> sizes = {HT_INITIAL_SIZE};
    uint32_t key = 0;
    for (;; key++) {
        calls.hashed.clear();
        int before = calls.hash;
        if (ladder::insert(table, key) == nullptr)
            break;
        if (calls.hash - before == 1)
            continue;
        // This insertion rebuilt the table: it found key (= occupied) at
        // the fill limit of the old size.
        uint32_t old = sizes.back();
        ASSERT_EQ(key, old - old / 8) << "rebuilt at the wrong fill";
        ASSERT_EQ(static_cast<uint32_t>(calls.hash - before), key + 1u);
        sizes.push_back(ladder::size_of(table, key + 1));
    }
    HashStats s = ht_stats(table);
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOROOM));
    EXPECT_EQ(key, top_fill);
    EXPECT_EQ(s.occupied, top_fill);

    // Entry i is the largest prime below 2^(i+8) - 40.
    ASSERT_EQ(sizes.size(), 17u);
    for (size_t i = 1; i < sizes.size(); i++) {
        SCOPED_TRACE(i);
        uint32_t below = (UINT32_C(1) << (i + 7)) - 40;
        EXPECT_LT(sizes[i - 1], sizes[i]);
        EXPECT_TRUE(ladder::is_prime(sizes[i])) << sizes[i];
        EXPECT_LT(sizes[i], below);
        for (uint32_t n = sizes[i] + 1; n < below; n++)
            EXPECT_FALSE(ladder::is_prime(n)) << n;
    }
    EXPECT_EQ(sizes[1], 211u);
    EXPECT_EQ(sizes.back(), 8388547u);

    // Full at the top: every insertion fails, of a present key too, while
    // lookups and removals go on working.
    uint32_t present = 12345;
    EXPECT_EQ(ladder::insert(table, present), nullptr);
    EXPECT_EQ(ladder::find(table, present), &ladder::pool[present]);
    const uint32_t quarter = top_fill / 4;
    for (uint32_t k = 0; k < quarter; k++)
        ASSERT_EQ(ladder::remove(table, k), &ladder::pool[k]);
    EXPECT_EQ(ladder::insert(table, key), nullptr) << "markers are not above a quarter yet";
    EXPECT_EQ(ht_stats(table).errors, static_cast<uint32_t>(HT_ERR_NOROOM));

    // One more marker: the rebuild clears them at the same size.
    ASSERT_EQ(ladder::remove(table, quarter), &ladder::pool[quarter]);
    EXPECT_EQ(ladder::insert(table, key), &ladder::pool[key]);
    s = ht_stats(table);
    EXPECT_EQ(s.occupied, top_fill - quarter - 1 + 1);
    EXPECT_EQ(s.deleted, 0u);
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOROOM));
    EXPECT_EQ(ladder::find(table, present), nullptr);
    EXPECT_EQ(ladder::find(table, top_fill), &ladder::pool[top_fill]);
    ht_destroy(table);
    ladder::pool.clear();
    ladder::pool.shrink_to_fit();
}

} // namespace
