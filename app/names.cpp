#include "names.h"

#include "scanner.h"

#include <cstdlib>
#include <cstring>

uint32_t name_hash(const void *record)
{
    return string_hash(static_cast<const NameRecord *>(record)->name);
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

// The record and its copy of the name share one allocation: half the
// allocations at load time, and a lookup that compares against a stored
// name reads the record and the name from the same place in memory.  The
// name always follows the record in the block.
void *name_dup(const void *key)
{
    const char *name = static_cast<const NameRecord *>(key)->name;
    size_t size = std::strlen(name) + 1;
    NameRecord *record = static_cast<NameRecord *>(std::malloc(sizeof *record + size));
    if (record == nullptr)
        return nullptr;
    record->name = reinterpret_cast<char *>(record + 1);
    std::memcpy(record->name, name, size);
    record->partner = nullptr;
    record->used = 0;
    record->count = 0;
    return record;
}

void name_free(void *record)
{
    // The name lives inside the record's block: one release frees both.
    std::free(record);
}

static HashTable *new_name_table()
{
    return ht_create(name_hash, name_rehash, name_compare, name_dup, name_free, 0);
}

static NameRecord name_key(char *word)
{
    NameRecord key = {word, nullptr, 0, 0};
    return key;
}

LoadStatus load_pairs(InStream *pairs, int reverse, NameTables *tables)
{
    tables->from_table = new_name_table();
    tables->to_table = new_name_table();
    if (tables->from_table == nullptr || tables->to_table == nullptr)
        return LOAD_NO_TABLES;

    char first[MAX_WORD + 1];
    char second[MAX_WORD + 1];
    int c;
    do {
        read_word(first, MAX_WORD, pairs, nullptr);
        read_word(second, MAX_WORD, pairs, nullptr);
        c = skip_line(pairs);
        NameRecord first_key = name_key(first);
        NameRecord second_key = name_key(second);
        NameRecord *r = static_cast<NameRecord *>(ht_insert(tables->from_table, &first_key));
        NameRecord *s = static_cast<NameRecord *>(ht_insert(tables->to_table, &second_key));
        if (r == nullptr || s == nullptr)
            return LOAD_INSERT_FAILED;
        r->count++;
        r->partner = s->name;
        s->count++;
        s->partner = r->name;
    } while (c != EOF);

    if (reverse) {
        HashTable *t = tables->from_table;
        tables->from_table = tables->to_table;
        tables->to_table = t;
    }
    return LOAD_OK;
}

static void write_string(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

// Room for a word and its zero byte, rounded up so that the word can be
// written out with one fixed-size copy.
constexpr size_t WORD_BUFFER = 48;
static_assert(WORD_BUFFER > MAX_WORD, "a word and its zero byte must fit");

void translate(InStream *in, OutStream *out, const NameTables *tables)
{
    char word[WORD_BUFFER];
    while (out->error == 0 && skip_to_word(in, out) != EOF) {
        read_word(word, MAX_WORD, in, nullptr);
        NameRecord key = name_key(word);
        NameRecord *r = static_cast<NameRecord *>(ht_find(tables->from_table, &key));
        if (r == nullptr) {
            out_write_padded(out, word, std::strlen(word), sizeof word);
            continue;
        }
        write_string(out, r->partner);
        r->used = 1;
        NameRecord *s = static_cast<NameRecord *>(ht_find(tables->to_table, &key));
        if (s != nullptr)
            s->used = 1;
    }
}

void release_tables(NameTables *tables)
{
    ht_destroy(tables->from_table);
    ht_destroy(tables->to_table);
    tables->from_table = nullptr;
    tables->to_table = nullptr;
}
