// Microbenchmarks of the hash table library beside std::unordered_set<std::string>
// doing the same work: inserting N string keys into a new set, looking up keys
// that are present and keys that are absent, for N of 1,000, 100,000 and 1,000,000.
// Both sides copy each key on insertion and hash the bytes of each key looked up.
#include <hashtable/hashtable.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

uint32_t key_hash(const void *item)
{
    return string_hash(static_cast<const char *>(item));
}

uint32_t key_rehash(const void *item)
{
    return string_rehash(static_cast<const char *>(item));
}

int key_compare(const void *stored, const void *key)
{
    return std::strcmp(static_cast<const char *>(stored), static_cast<const char *>(key));
}

void *key_dup(const void *key)
{
    size_t size = std::strlen(static_cast<const char *>(key)) + 1;
    void *copy = std::malloc(size);
    if (copy != nullptr)
        std::memcpy(copy, key, size);
    return copy;
}

void key_free(void *item)
{
    std::free(item);
}

// Identifier-like keys of 4 to 20 characters; the seed picks the set, and the
// sets for different seeds are disjoint (the first character says which).
std::vector<std::string> make_keys(size_t n, uint64_t seed)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> keys;
    keys.reserve(n);
    std::unordered_set<std::string> seen;
    while (keys.size() < n) {
        std::string key(1, static_cast<char>('a' + seed % 26));
        for (size_t len = 3 + next() % 17; len > 0; len--)
            key += letters[next() % 63];
        if (seen.insert(key).second)
            keys.push_back(key);
    }
    return keys;
}

HashTable *new_table()
{
    return ht_create(key_hash, key_rehash, key_compare, key_dup, key_free, 0);
}

HashTable *filled_table(const std::vector<std::string> &keys)
{
    HashTable *table = new_table();
    for (const std::string &key : keys)
        if (table == nullptr || ht_insert(table, key.c_str()) == nullptr)
            std::abort();
    return table;
}

void table_insert(benchmark::State &state)
{
    std::vector<std::string> keys = make_keys(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        HashTable *table = filled_table(keys);
        benchmark::DoNotOptimize(table);
        ht_destroy(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

void set_insert(benchmark::State &state)
{
    std::vector<std::string> keys = make_keys(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        std::unordered_set<std::string> set;
        for (const std::string &key : keys)
            set.insert(key);
        benchmark::DoNotOptimize(set);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
}

// Looks up the keys of seed `probe` in a set of the keys of seed 1: seed 1
// finds every key, seed 2 none.
void table_find(benchmark::State &state, uint64_t probe)
{
    std::vector<std::string> keys = make_keys(static_cast<size_t>(state.range(0)), 1);
    std::vector<std::string> probes = probe == 1 ? keys : make_keys(keys.size(), probe);
    HashTable *table = filled_table(keys);
    uint32_t probes_before = ht_stats(table).probes;
    size_t found = 0;
    for (auto _ : state)
        for (const std::string &key : probes)
            found += ht_find(table, key.c_str()) != nullptr;
    if (found != (probe == 1 ? probes.size() * state.iterations() : 0))
        state.SkipWithError("wrong lookup result");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    // Slots examined per lookup (the counter wraps at 2^32; the difference
    // is still right unless a run examines more than that).
    double lookups = static_cast<double>(state.iterations()) * static_cast<double>(probes.size());
    state.counters["slots/lookup"] = static_cast<uint32_t>(ht_stats(table).probes - probes_before) / lookups;
    ht_destroy(table);
}

void set_find(benchmark::State &state, uint64_t probe)
{
    std::vector<std::string> keys = make_keys(static_cast<size_t>(state.range(0)), 1);
    std::vector<std::string> probes = probe == 1 ? keys : make_keys(keys.size(), probe);
    std::unordered_set<std::string> set(keys.begin(), keys.end());
    size_t found = 0;
    for (auto _ : state)
        for (const std::string &key : probes)
            found += set.find(key) != set.end();
    if (found != (probe == 1 ? probes.size() * state.iterations() : 0))
        state.SkipWithError("wrong lookup result");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
}

void table_find_hit(benchmark::State &state) { table_find(state, 1); }
void set_find_hit(benchmark::State &state) { set_find(state, 1); }
void table_find_miss(benchmark::State &state) { table_find(state, 2); }
void set_find_miss(benchmark::State &state) { set_find(state, 2); }

} // namespace

BENCHMARK(table_insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(set_insert)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(table_find_hit)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(set_find_hit)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(table_find_miss)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(set_find_miss)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
