// The hash table library through its public header alone.  Items carry the
// hash and rehash values they are to give, so each test places its items in
// chosen slots and chooses their probe steps; the callbacks count their calls.
#include <hashtable/hashtable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

extern "C" int c99_round_trip(void);

namespace {

struct Item {
    uint32_t key;
    uint32_t hash;
    uint32_t rehash;
};

struct Calls {
    int hash, rehash, compare, dup, release;
    bool fail_dup;
    std::vector<uint32_t> hashed; // keys, in the order hash saw them
};

Calls calls;

uint32_t item_hash(const void *p)
{
    const Item *item = static_cast<const Item *>(p);
    calls.hash++;
    calls.hashed.push_back(item->key);
    return item->hash;
}

uint32_t item_rehash(const void *p)
{
    calls.rehash++;
    return static_cast<const Item *>(p)->rehash;
}

int item_compare(const void *stored, const void *key)
{
    calls.compare++;
    return static_cast<const Item *>(stored)->key != static_cast<const Item *>(key)->key;
}

void *item_dup(const void *key)
{
    calls.dup++;
    if (calls.fail_dup)
        return nullptr;
    return new (std::nothrow) Item(*static_cast<const Item *>(key));
}

void item_free(void *p)
{
    calls.release++;
    delete static_cast<Item *>(p);
}

int record_slot(void *item, void *user, uint32_t *index)
{
    auto *slots = static_cast<std::map<uint32_t, uint32_t> *>(user);
    (*slots)[static_cast<Item *>(item)->key] = *index;
    return 0;
}

// A table of Items made with the debug flag, so that a walk reports slot
// indexes.  Destroying it must release every stored item exactly once.
class Table {
public:
    Table() : table_(ht_create(item_hash, item_rehash, item_compare, item_dup, item_free, 1))
    {
        EXPECT_NE(table_, nullptr);
    }
    ~Table()
    {
        HashStats s = stats();
        int before = calls.release;
        ht_destroy(table_);
        EXPECT_EQ(static_cast<uint32_t>(calls.release - before), s.occupied - s.deleted);
    }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    Item *insert(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = {key, hash, rehash};
        return static_cast<Item *>(ht_insert(table_, &k));
    }
    Item *find(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = {key, hash, rehash};
        return static_cast<Item *>(ht_find(table_, &k));
    }
    std::unique_ptr<Item> remove(uint32_t key, uint32_t hash, uint32_t rehash = 0)
    {
        Item k = {key, hash, rehash};
        return std::unique_ptr<Item>(static_cast<Item *>(ht_remove(table_, &k)));
    }
    HashStats stats() const { return ht_stats(table_); }
    // key -> slot index of every stored item
    std::map<uint32_t, uint32_t> slots()
    {
        std::map<uint32_t, uint32_t> found;
        EXPECT_EQ(ht_walk(table_, record_slot, &found), 0);
        return found;
    }

private:
    HashTable *table_;
};

class HashTableTest : public testing::Test {
protected:
    void SetUp() override { calls = Calls(); }
};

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

// A table at its limit with m markers among 15 non-empty slots grows when
// m <= 15/4 and is only cleared when m is above it.
TEST_F(HashTableTest, MarkersAboveAQuarterRebuildAtTheSameSize)
{
    for (uint32_t markers : {3u, 4u}) {
        SCOPED_TRACE(markers);
        calls = Calls();
        Table t;
        for (uint32_t i = 0; i < 15; i++)
            ASSERT_NE(t.insert(i, 20 * i), nullptr);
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

TEST_F(HashTableTest, RemoveLeavesAMarkerThatReinsertionPassesOver)
{
    Table t;
    // Key 1 starts at slot 5 with step 2; key 2 sits on its second slot, 7.
    Item *one = t.insert(1, 5, 1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(t.insert(2, 7), nullptr);

    std::unique_ptr<Item> removed = t.remove(1, 5, 1);
    EXPECT_EQ(removed.get(), one) << "the caller gets the stored item";
    EXPECT_EQ(calls.release, 0);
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

TEST_F(HashTableTest, TableOfMarkersOnlyNeverCompares)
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
    EXPECT_TRUE(t.slots().empty());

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

// A failed dup sets HT_ERR_NOMEM and ends that insertion; later insertions
// work as if it had never happened, whatever their first slot holds.
TEST_F(HashTableTest, FailedDupDoesNotStopLaterInsertions)
{
    Table t;
    Item *one = t.insert(1, 3, 1);
    ASSERT_NE(one, nullptr);

    calls.fail_dup = true;
    EXPECT_EQ(t.insert(2, 4), nullptr);
    EXPECT_EQ(t.stats().errors, static_cast<uint32_t>(HT_ERR_NOMEM));
    EXPECT_EQ(t.stats().occupied, 1u);
    HashStats s = t.stats();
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
    for (uint32_t key = 10; key < 40; key++)
        ASSERT_NE(t.insert(key, 3, key), nullptr) << key;
    for (uint32_t key = 10; key < 40; key++)
        EXPECT_NE(t.find(key, 3, key), nullptr) << key;
    s = t.stats();
    EXPECT_EQ(s.occupied, 33u);
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOMEM)) << "no rebuild was undone";
}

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
    for (int debug : {0, 1, -1, 0x7fffffff}) {
        HashTable *t = ht_create(item_hash, item_rehash, item_compare, item_dup, item_free, debug);
        ASSERT_NE(t, nullptr) << debug;
        HashStats s = ht_stats(t);
        EXPECT_EQ(s.probes + s.collisions + s.occupied + s.deleted + s.errors, 0u);
        EXPECT_EQ(s.version, static_cast<uint32_t>(HT_VERSION));
        ht_destroy(t);
    }
    EXPECT_EQ(calls.hash + calls.rehash + calls.compare + calls.dup + calls.release, 0);
}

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

// Seeded random insertions, lookups and removals, checked against a
// std::unordered_set at every step and in full every so often.  The hash
// puts keys in few clusters, so probes run long and markers pile up.
TEST_F(HashTableTest, AgreesWithAShadowSet)
{
    Table t;
    std::unordered_set<uint32_t> shadow;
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
        if (op % 997 == 0) {
            std::set<uint32_t> stored;
            for (const auto &p : t.slots())
                stored.insert(p.first);
            ASSERT_EQ(stored, std::set<uint32_t>(shadow.begin(), shadow.end()));
        }
    }
    EXPECT_EQ(t.stats().errors, 0u);
}

// The ladder, walked by growing one table with keys 0, 1, 2, ...  Items are
// bare 32-bit keys that hash to themselves, kept in one array, so that
// millions of them cost little.  While a table of size S holds keys 0..n-1
// (n < S) each sits in the slot of its own number, so the smallest absent
// key >= n whose lookup examines more than one slot is S itself (S mod S
// is slot 0).
namespace ladder {

std::vector<uint32_t> pool;
uint64_t hash_calls;

uint32_t hash(const void *p)
{
    hash_calls++;
    return *static_cast<const uint32_t *>(p);
}
uint32_t rehash(const void *)
{
    return 0;
}
int compare(const void *a, const void *b)
{
    return *static_cast<const uint32_t *>(a) != *static_cast<const uint32_t *>(b);
}
void *dup(const void *key)
{
    return &pool[*static_cast<const uint32_t *>(key)];
}
void release(void *) {}

uint32_t size_of(HashTable *table, uint32_t held)
{
    for (uint32_t key = held;; key++) {
        uint32_t probes = ht_stats(table).probes;
        EXPECT_EQ(ht_find(table, &key), nullptr);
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

TEST(HashTableLadder, GrowsThroughEveryPrimeToTheTopThenReportsNoRoom)
{
    const uint32_t top_fill = 8388547 - 8388547 / 8;
    ladder::pool.resize(top_fill + 1);
    for (uint32_t i = 0; i <= top_fill; i++)
        ladder::pool[i] = i;
    HashTable *table = ht_create(ladder::hash, ladder::rehash, ladder::compare, ladder::dup,
                                 ladder::release, 0);
    ASSERT_NE(table, nullptr);

    std::vector<uint32_t> sizes = {HT_INITIAL_SIZE};
    uint32_t key = 0;
    for (;; key++) {
        uint64_t before = ladder::hash_calls;
        if (ht_insert(table, &key) == nullptr)
            break;
        if (ladder::hash_calls - before == 1)
            continue;
        // This insertion rebuilt the table: it found key (= occupied) at
        // the fill limit of the old size.
        uint32_t old = sizes.back();
        ASSERT_EQ(key, old - old / 8) << "rebuilt at the wrong fill";
        ASSERT_EQ(ladder::hash_calls - before, key + 1u);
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
    EXPECT_EQ(ht_insert(table, &present), nullptr);
    EXPECT_EQ(ht_find(table, &present), &ladder::pool[present]);
    const uint32_t quarter = top_fill / 4;
    for (uint32_t k = 0; k < quarter; k++)
        ASSERT_EQ(ht_remove(table, &k), &ladder::pool[k]);
    EXPECT_EQ(ht_insert(table, &key), nullptr) << "markers are not above a quarter yet";
    EXPECT_EQ(ht_stats(table).errors, static_cast<uint32_t>(HT_ERR_NOROOM));

    // One more marker: the rebuild clears them at the same size.
    ASSERT_EQ(ht_remove(table, &quarter), &ladder::pool[quarter]);
    EXPECT_EQ(ht_insert(table, &key), &ladder::pool[key]);
    s = ht_stats(table);
    EXPECT_EQ(s.occupied, top_fill - quarter - 1 + 1);
    EXPECT_EQ(s.deleted, 0u);
    EXPECT_EQ(s.errors, static_cast<uint32_t>(HT_ERR_NOROOM));
    EXPECT_EQ(ht_find(table, &present), nullptr);
    EXPECT_EQ(ht_find(table, &top_fill), &ladder::pool[top_fill]);
    ht_destroy(table);
    ladder::pool.clear();
    ladder::pool.shrink_to_fit();
}

} // namespace
