// Every allocation of the library and of the filter fails, in turn.  The
// library must answer with none and the right error bit, leave the table as
// it was and leak nothing; the filter must end with status 1, its message and
// an empty standard output.  The last tests show both filter messages on the
// real binary under a lowered address-space limit.
#include "alloc_hook.h"
#include "child_run.h"
#include "messages.h"
#include "names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string name_of(int i)
{
    return "w" + std::to_string(i);
}

NameRecord key_of(std::string &name)
{
    return NameRecord{&name[0], nullptr, 0, 0};
}

// The library's own allocations are the point here, so each record is a
// heap block of its own (the filter's tables take theirs from an arena).
void *record_dup(const void *key)
{
    const char *name = static_cast<const NameRecord *>(key)->name;
    size_t size = std::strlen(name) + 1;
    NameRecord *record = static_cast<NameRecord *>(std::malloc(sizeof *record + size));
    if (record == nullptr)
        return nullptr;
    record->name = reinterpret_cast<char *>(record + 1);
    std::memcpy(record->name, name, size);
    record->partner = nullptr;
    record->number = 0;
    record->hash = 0;
    return record;
}

void record_free(void *record)
{
    std::free(record);
}

int count_visit(void *, void *user, uint32_t *)
{
    ++*static_cast<size_t *>(user);
    return 0;
}

// The table holds exactly the records of shadow.
void expect_exactly(HashTable *table, std::map<std::string, NameRecord *> &shadow)
{
    HashStats stats = ht_stats(table);
    EXPECT_EQ(stats.occupied - stats.deleted, shadow.size());
    size_t visited = 0;
    EXPECT_EQ(ht_walk(table, count_visit, &visited), 0);
    EXPECT_EQ(visited, shadow.size());
    for (auto &entry : shadow) {
        std::string name = entry.first;
        NameRecord key = key_of(name);
        EXPECT_EQ(ht_find(table, &key), entry.second) << name;
    }
}

enum Op { INSERT, REMOVE };

// Growth 17 -> 211 -> 467, removals, then a rebuild at the same size (120
// markers are more than a quarter of 409 slots in use) and more insertions.
std::vector<std::pair<Op, int>> table_script()
{
    std::vector<std::pair<Op, int>> script;
    for (int i = 0; i < 300; i++)
        script.push_back({INSERT, i});
    for (int i = 0; i < 120; i++)
        script.push_back({REMOVE, i * 2});
    for (int i = 300; i < 430; i++)
        script.push_back({INSERT, i});
    return script;
}

// Runs the script with the n-th allocation failing.  Returns false when no
// allocation failed (n is past the last one).
bool run_table_script(unsigned long n)
{
    size_t live_before = alloc_live();
    alloc_fail_at(n);
    HashTable *table = ht_create(name_hash, name_rehash, name_compare, record_dup, record_free, 0);
    if (table == nullptr) {
        EXPECT_LE(n, 2u) << "creation makes two allocations";
        EXPECT_EQ(alloc_live(), live_before) << "failed creation leaked";
        return true;
    }
    bool failed = false;
    std::map<std::string, NameRecord *> shadow;
    for (auto [op, i] : table_script()) {
        std::string name = name_of(i);
        NameRecord key = key_of(name);
        if (op == REMOVE) {
            NameRecord *removed = static_cast<NameRecord *>(ht_remove(table, &key));
            EXPECT_EQ(removed, shadow[name]);
            shadow.erase(name);
            if (removed != nullptr)
                record_free(removed); // the caller owns a removed record
            continue;
        }
        HashStats before = ht_stats(table);
        NameRecord *got = static_cast<NameRecord *>(ht_insert(table, &key));
        if (got != nullptr) {
            EXPECT_STREQ(got->name, name.c_str());
            shadow[name] = got;
            continue;
        }
        EXPECT_FALSE(failed) << "a second insertion failed at " << name;
        EXPECT_EQ(alloc_count(), n) << "insertion failed without an allocation failing";
        failed = true;
        EXPECT_EQ(ht_stats(table).errors, alloc_failed_was_calloc() ? HT_ERR_NOROOM : HT_ERR_NOMEM)
            << "failed allocation " << n << " at " << name;
        expect_exactly(table, shadow);
        // The counters are those from before, unless a rebuild completed
        // before dup failed: then the markers are gone.
        HashStats after = ht_stats(table);
        if (after.occupied != before.occupied || after.deleted != before.deleted) {
            EXPECT_FALSE(alloc_failed_was_calloc());
            EXPECT_EQ(after.deleted, 0u);
        }
        EXPECT_EQ(ht_find(table, &key), nullptr);
        // The same insertion succeeds once memory is back.
        got = static_cast<NameRecord *>(ht_insert(table, &key));
        EXPECT_NE(got, nullptr) << name;
        shadow[name] = got;
    }
    ht_destroy(table);
    EXPECT_EQ(alloc_live(), live_before) << "leak with allocation " << n << " failing";
    return failed;
}

TEST(AllocationFailure, EveryLibraryAllocationFailsInTurn)
{
    unsigned long points = 0;
    for (unsigned long n = 1; run_table_script(n); n++) {
        points++;
        if (::testing::Test::HasFailure())
            break;
    }
    alloc_fail_at(0);
    // 2 for the table, 1 per record (the name lives in the record's block)
    // and one slot array per rebuild: three rebuilds here.
    EXPECT_EQ(points, 2 + 430 + 3u);
    std::printf("allocation failure points injected in the library: %lu\n", points);
}

class FilterAllocation : public ::testing::Test {
protected:
    // A pairs file of count lines "w<i> v<i>".
    std::string write_pairs(unsigned count)
    {
        return write_numbered_lines(scratch.path() + "/idpairs", count, "w%u v%u\n");
    }

    ScratchDir scratch;
};

// Runs the filter with allocation 1, 2, ... failing until it succeeds; each
// failure must give its message, status 1 and no output.  Returns the number
// of allocations that were made to fail.
unsigned long fail_each_allocation(const std::string &pairs, const std::string &input,
                                   const std::string &output)
{
    unsigned long n = 1;
    for (;; n++) {
        ChildSpec request;
        request.argv = {TOKSWAP_ALLOC_FAIL_BINARY, pairs};
        request.env = {"TOKSWAP_FAIL_AT=" + std::to_string(n)};
        request.input = input_of(input);
        ChildResult result = run_child(request);
        if (result.status == 0) {
            EXPECT_EQ(result.out, output);
            break;
        }
        // Two tables of two allocations each come first.
        EXPECT_EQ(result.err, n <= 4 ? MSG_NO_TABLES : MSG_INSERT_FAILED) << "allocation " << n;
        EXPECT_EQ(result.status, 1) << "allocation " << n;
        EXPECT_EQ(result.out, "") << "allocation " << n;
        if (::testing::Test::HasFailure())
            break;
    }
    return n - 1;
}

TEST_F(FilterAllocation, EveryFilterAllocationFailsInTurn)
{
    unsigned long points = fail_each_allocation(write_pairs(200), "w1 w199 x\n", "v1 v199 x\n");
    // 4 for the tables, the first block of the records' arena (402 records
    // fit in it), the keys' filter mixes (room for 1024), one slot array per
    // rebuild (two per table), the filter, the key cache.
    EXPECT_EQ(points, 4 + 1 + 1 + 4 + 1 + 1u);
    std::printf("allocation failure points injected in the filter: %lu\n", points);
}

// Names longer than the loader's and the translation's buffers on the stack
// take memory of their own, which may fail too.
TEST_F(FilterAllocation, LongNamesTakeMemoryThatMayFail)
{
    const std::string name(1000, 'L');
    std::string pairs = scratch.path() + "/idpairs";
    std::FILE *file = std::fopen(pairs.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%s short\n", name.c_str());
    ASSERT_EQ(std::fclose(file), 0);
    unsigned long points = fail_each_allocation(pairs, name + " " + name + "x\n",
                                                "short " + name + "x\n");
    // 4 for the tables, 2 to grow the name buffer (256 -> 512 -> 1024), the
    // records' arena block, the filter mixes, the filter, the key cache, the
    // translation buffer.
    EXPECT_EQ(points, 4 + 2 + 1 + 1 + 1 + 1 + 1u);
}

// The address-space limit hits the real binary wherever the system puts its
// allocations.  AddressSanitizer reserves terabytes of address space and
// cannot start under such a limit, so sanitizer builds skip these.
#if defined(TOKSWAP_SANITIZED)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "sanitizer builds cannot run under RLIMIT_AS"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

ChildResult run_limited(const std::string &pairs, const std::string &input, unsigned long limit)
{
    ChildSpec request;
    request.argv = {TOKSWAP_BINARY, pairs};
    request.input = input_of(input);
    request.address_space = limit;
    return run_child(request);
}

// The smallest address-space limit, in pages, under which the binary
// translates with an empty pairs file.
unsigned long smallest_working_limit()
{
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    unsigned long low = 1, high = (256ul << 20) / page; // fails at low, works at high
    while (high - low > 1) {
        unsigned long mid = (low + high) / 2;
        ChildResult r = run_limited("/dev/null", "a\n", mid * page);
        (r.status == 0 && r.out == "a\n" ? high : low) = mid;
    }
    return high * page;
}

TEST_F(FilterAllocation, AddressSpaceLimitGivesBothMessages)
{
    SKIP_UNDER_SANITIZER();
    const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    unsigned long working = smallest_working_limit();

    // Just below the limit that works, either the loader cannot map the
    // program at all, or the tables cannot be made.
    bool saw_no_tables = false;
    unsigned long tried = 0;
    for (unsigned long limit = working - page; limit + 64 * page > working; limit -= page) {
        tried++;
        ChildResult r = run_limited("/dev/null", "a\n", limit);
        EXPECT_EQ(r.out, "");
        if (r.status != 1) {
            // Below this the dynamic loader cannot map the program (127).
            EXPECT_EQ(r.status, 127) << r.err;
            break;
        }
        EXPECT_EQ(r.err, MSG_NO_TABLES);
        saw_no_tables = true;
    }
    EXPECT_TRUE(saw_no_tables);
    std::printf("address-space limits: smallest working %lu KiB, %lu pages below it tried\n",
                working >> 10, tried);

    // With room to start but not for a million pairs, an insertion fails.
    std::string pairs = write_pairs(1000000);
    ChildResult r = run_limited(pairs, "w1\n", working + (8ul << 20));
    EXPECT_EQ(r.err, MSG_INSERT_FAILED);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

} // namespace
