// Walk, statistics and destruction of the hash table.
//
// Items are heap-allocated integers hashed by identity, so a key k lands in
// slot k % size when nothing collides: slot order can then be told apart
// from insertion order and from key order.  Every release is recorded, so a
// test can see which items were released, how often and in which order, and
// LeakSanitizer (in the sanitizer build) reports any item or array left over.
#include <hashtable/hashtable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Item {
    uint32_t key;
};

std::vector<uint32_t> released;
bool fail_next_dup = false;

uint32_t key_of(const void *item)
{
    return static_cast<const Item *>(item)->key;
}

uint32_t identity_hash(const void *item)
{
    return key_of(item);
}

int compare_keys(const void *stored, const void *key)
{
    return key_of(stored) == key_of(key) ? 0 : 1;
}

void *dup_item(const void *key)
{
    if (fail_next_dup) {
        fail_next_dup = false;
        return nullptr;
    }
    Item *item = static_cast<Item *>(std::malloc(sizeof *item));
    if (item != nullptr)
        item->key = key_of(key);
    return item;
}

void release_item(void *item)
{
    released.push_back(key_of(item));
    std::free(item);
}

class Services : public ::testing::Test {
protected:
    HashTable *table = nullptr;

    void SetUp() override
    {
        released.clear();
        fail_next_dup = false;
    }
    void TearDown() override { ht_destroy(table); }

    void create(int debug = 0)
    {
        table = ht_create(identity_hash, identity_hash, compare_keys, dup_item,
                          release_item, debug);
        ASSERT_NE(table, nullptr);
    }
    void *insert(uint32_t key)
    {
        Item probe = {key};
        return ht_insert(table, &probe);
    }
    void *find(uint32_t key)
    {
        Item probe = {key};
        return ht_find(table, &probe);
    }
    // The caller owns a removed item, so the test frees it itself (without
    // recording it as released by the table).
    void remove(uint32_t key)
    {
        Item probe = {key};
        void *item = ht_remove(table, &probe);
        ASSERT_NE(item, nullptr) << "key " << key;
        std::free(item);
    }
    void insert_all(const std::vector<uint32_t> &keys)
    {
        for (uint32_t key : keys)
            ASSERT_NE(insert(key), nullptr) << "key " << key;
    }
};

// What a walk's callback saw, call by call.
struct Visits {
    std::vector<uint32_t> keys;
    std::vector<bool> index_given;
    std::vector<uint32_t> index_seen;
};

int record_visit(void *item, void *user, uint32_t *index)
{
    Visits *visits = static_cast<Visits *>(user);
    visits->keys.push_back(key_of(item));
    visits->index_given.push_back(index != nullptr);
    visits->index_seen.push_back(index != nullptr ? *index : 0);
    return 0;
}

std::vector<uint32_t> walk_keys(HashTable *table)
{
    Visits visits;
    EXPECT_EQ(ht_walk(table, record_visit, &visits), 0);
    return visits.keys;
}

bool same_stats(const HashStats &a, const HashStats &b)
{
    return a.probes == b.probes && a.collisions == b.collisions && a.occupied == b.occupied
        && a.deleted == b.deleted && a.errors == b.errors && a.version == b.version;
}

// The counters that do not depend on how probes went.
void expect_counts(const HashStats &stats, uint32_t occupied, uint32_t deleted, uint32_t errors)
{
    EXPECT_EQ(stats.occupied, occupied);
    EXPECT_EQ(stats.deleted, deleted);
    EXPECT_EQ(stats.errors, errors);
    EXPECT_EQ(stats.version, 1001u);
}

TEST_F(Services, WalkVisitsStoredItemsInSlotOrder)
{
    create();
    EXPECT_TRUE(walk_keys(table).empty()) << "a new table has nothing to visit";

    // Slots 3, 2 and 16 of the 17: neither insertion nor key order.
    insert_all({20, 2, 16});
    EXPECT_EQ(walk_keys(table), (std::vector<uint32_t>{2, 20, 16}));
}

int stop_at_second_call(void *, void *user, uint32_t *)
{
    int *calls = static_cast<int *>(user);
    return ++*calls == 2 ? 5 : 0;
}

TEST_F(Services, WalkEndsWithTheFirstNonZeroResult)
{
    create();
    insert_all({1, 2, 3});
    int calls = 0;
    EXPECT_EQ(ht_walk(table, stop_at_second_call, &calls), 5);
    EXPECT_EQ(calls, 2);
}

TEST_F(Services, WalkWithoutCallbackReturnsMinusOneAndChangesNothing)
{
    create();
    insert_all({4, 21});
    HashStats before = ht_stats(table);
    EXPECT_EQ(ht_walk(table, nullptr, nullptr), -1);
    EXPECT_TRUE(same_stats(ht_stats(table), before));
}

TEST_F(Services, IndexPointerIsGivenOnlyInDebugMode)
{
    for (int debug : {0, 1, -7}) {
        SCOPED_TRACE(debug);
        create(debug);
        insert_all({9, 30, 0}); // slots 9, 13, 0
        HashStats before = ht_stats(table);
        Visits visits;
        ASSERT_EQ(ht_walk(table, record_visit, &visits), 0);
        EXPECT_EQ(visits.keys, (std::vector<uint32_t>{0, 9, 30}));
        EXPECT_EQ(visits.index_given, std::vector<bool>(3, debug != 0));
        if (debug != 0) {
            EXPECT_EQ(visits.index_seen, (std::vector<uint32_t>{0, 9, 13}));
        }
        EXPECT_TRUE(same_stats(ht_stats(table), before)) << "a walk counts no probes";
        ht_destroy(table);
        table = nullptr;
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
    jump->keys.push_back(key_of(item));
    return 0;
}

TEST_F(Services, WritingTheIndexMakesTheWalkGoOnAtTheNextSlot)
{
    struct Case {
        uint32_t jump_to;
        std::vector<uint32_t> visited;
    };
    const Case cases[] = {
        {8, {1, 9, 13}},     // slot 9 is the one after 8
        {0, {1, 1, 5, 9, 13}}, // back to the start: slot 1 again, once
        {16, {1}},           // the last slot: nothing after it
    };
    create(1);
    insert_all({1, 5, 9, 13});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jump_to);
        Jump jump = {c.jump_to, {}};
        EXPECT_EQ(ht_walk(table, jump_once, &jump), 0);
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
    Item probe = {key_of(item)};
    if (ht_find(grower->table, &probe) != item)
        return 1;
    for (int i = 0; i < 50 && grower->next_key < 100 + grower->goal; i++) {
        Item key = {grower->next_key++};
        if (ht_insert(grower->table, &key) == nullptr)
            return 2;
    }
    return 0;
}

TEST_F(Services, CallbackMayInsertEnoughToGrowTheTable)
{
    create();
    insert_all({3, 7});
    Grower grower = {table, 100, 1000, 0};
    EXPECT_EQ(ht_walk(table, insert_while_walking, &grower), 0);
    EXPECT_GE(grower.visits, 2u);

    HashStats stats = ht_stats(table);
    EXPECT_EQ(stats.occupied, 1002u) << "the table grew past 17 slots";
    EXPECT_EQ(stats.errors, 0u);
    for (uint32_t key = 100; key < 1100; key++)
        ASSERT_NE(find(key), nullptr) << "key " << key;
    EXPECT_NE(find(3), nullptr);
    EXPECT_NE(find(7), nullptr);
}

struct Remover {
    HashTable *table;
    std::vector<uint32_t> keys;
};

// Takes out (and frees, as its new owner) every item with an even key.
int remove_even_keys(void *item, void *user, uint32_t *)
{
    Remover *remover = static_cast<Remover *>(user);
    uint32_t key = key_of(item);
    remover->keys.push_back(key);
    if (key % 2 == 0) {
        Item probe = {key};
        std::free(ht_remove(remover->table, &probe));
    }
    return 0;
}

TEST_F(Services, CallbackMayRemoveTheItemItVisits)
{
    create();
    insert_all({1, 2, 3, 4, 5, 6});
    Remover remover = {table, {}};
    EXPECT_EQ(ht_walk(table, remove_even_keys, &remover), 0);
    EXPECT_EQ(remover.keys, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(walk_keys(table), (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(ht_stats(table).deleted, 3u);

    ht_destroy(table);
    table = nullptr;
    EXPECT_EQ(released, (std::vector<uint32_t>{1, 3, 5}));
}

TEST_F(Services, TableOfMarkersOnlyHasNothingToVisitOrRelease)
{
    create();
    insert_all({2, 19, 36}); // one probe chain from slot 2
    remove(2);
    remove(19);
    remove(36);
    expect_counts(ht_stats(table), 3, 3, 0);
    EXPECT_TRUE(walk_keys(table).empty());

    ht_destroy(table);
    table = nullptr;
    EXPECT_TRUE(released.empty());
}

TEST_F(Services, StatsOfANewTable)
{
    create();
    HashStats stats = ht_stats(table);
    EXPECT_EQ(stats.probes, 0u);
    EXPECT_EQ(stats.collisions, 0u);
    expect_counts(stats, 0, 0, 0);
}

TEST_F(Services, StatsCountEveryProbeOfFifteenInsertions)
{
    create();
    // All fifteen keys start at slot 0, so most insertions collide.
    for (uint32_t i = 0; i < 15; i++)
        ASSERT_NE(insert(17 * i), nullptr);
    HashStats stats = ht_stats(table);
    expect_counts(stats, 15, 0, 0);
    EXPECT_GT(stats.collisions, 0u);
    EXPECT_EQ(stats.probes, 15u + stats.collisions);

    remove(17 * 4);
    expect_counts(ht_stats(table), 15, 1, 0);
}

TEST_F(Services, StatsKeepTheErrorOfAFailedDup)
{
    create();
    fail_next_dup = true;
    EXPECT_EQ(insert(1), nullptr);
    expect_counts(ht_stats(table), 0, 0, HT_ERR_NOMEM);
    // Later insertions succeed, but the bit stays.
    insert_all({1, 2, 3});
    expect_counts(ht_stats(table), 3, 0, HT_ERR_NOMEM);
}

TEST_F(Services, DestroyOfNullIsHarmless)
{
    ht_destroy(nullptr);
    EXPECT_TRUE(released.empty());
}

// ht_destroy releases each remaining item exactly once, in slot order, and
// never one taken out by ht_remove; with the table's own memory that leaves
// nothing for LeakSanitizer to find.
TEST_F(Services, DestroyReleasesEveryRemainingItemOnce)
{
    struct Case {
        const char *name;
        uint32_t inserted;          // keys 0 .. inserted-1
        std::vector<uint32_t> removed;
    };
    const Case cases[] = {
        {"empty", 0, {}},
        {"ten, none removed", 10, {}},
        {"ten, three removed", 10, {0, 4, 9}},
        {"grown to 467 slots, some removed", 300, {1, 77, 150, 151, 299}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        released.clear();
        create();
        for (uint32_t key = 0; key < c.inserted; key++)
            ASSERT_NE(insert(key), nullptr);
        for (uint32_t key : c.removed)
            remove(key);
        std::vector<uint32_t> slot_order = walk_keys(table);

        ht_destroy(table);
        table = nullptr;
        EXPECT_EQ(released, slot_order);
        std::vector<uint32_t> expected;
        for (uint32_t key = 0; key < c.inserted; key++) {
            if (std::find(c.removed.begin(), c.removed.end(), key) == c.removed.end())
                expected.push_back(key);
        }
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, expected);
    }
}

} // namespace
