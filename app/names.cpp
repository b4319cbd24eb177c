#include "names.h"

#include "scanner.h"

#include <cstdint>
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
    record->number = 0;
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
    NameRecord key = {word, nullptr, 0, 0, 0};
    return key;
}

// Translation reads words into a buffer of this size on its stack; a pairs
// file with longer names gets a buffer of its own (NameTables::long_word).
// The loader starts its name buffers at the same size.
enum { STACK_WORD = 256 };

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

LoadStatus new_name_tables(NameTables *tables)
{
    tables->from_table = new_name_table();
    tables->to_table = new_name_table();
    tables->from_longest = 0;
    tables->to_longest = 0;
    tables->long_word = nullptr;
    tables->used_marks = nullptr;
    if (tables->from_table == nullptr || tables->to_table == nullptr)
        return LOAD_NO_TABLES;
    return LOAD_OK;
}

// The stored record of name, made when the table does not hold it yet.  At
// a table's last size an insertion fails once the table is full, before it
// looks at the name, so a name that is stored already is then looked up:
// a file within the tables' capacity always loads.  (Looking every name up
// first would do the same at the cost of a second search for every new
// name, about 40 % of the loading time.)
static NameRecord *store_name(HashTable *table, char *name)
{
    NameRecord key = name_key(name);
    void *record = ht_insert(table, &key);
    if (record == nullptr)
        record = ht_find(table, &key);
    return static_cast<NameRecord *>(record);
}

LoadStatus add_pair(NameTables *tables, char *first, char *second)
{
    NameRecord *r = store_name(tables->from_table, first);
    NameRecord *s = store_name(tables->to_table, second);
    if (r == nullptr || s == nullptr)
        return LOAD_INSERT_FAILED;
    r->count++;
    r->partner = s->name;
    s->count++;
    s->partner = r->name;
    size_t first_length = std::strlen(first);
    size_t second_length = std::strlen(second);
    if (first_length > tables->from_longest)
        tables->from_longest = first_length;
    if (second_length > tables->to_longest)
        tables->to_longest = second_length;
    return LOAD_OK;
}

LoadStatus finish_tables(NameTables *tables, int reverse)
{
    if (reverse) {
        HashTable *t = tables->from_table;
        tables->from_table = tables->to_table;
        tables->to_table = t;
        size_t longest = tables->from_longest;
        tables->from_longest = tables->to_longest;
        tables->to_longest = longest;
    }
    if (tables->from_longest >= STACK_WORD) {
        tables->long_word = static_cast<char *>(std::malloc(tables->from_longest + 1));
        if (tables->long_word == nullptr)
            return LOAD_INSERT_FAILED;
    }
    return LOAD_OK;
}

LoadStatus load_pairs(InStream *pairs, int reverse, NameTables *tables)
{
    LoadStatus status = new_name_tables(tables);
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
        status = add_pair(tables, first.data, second.data);
    } while (status == LOAD_OK && c != EOF);
    name_buffer_free(&first);
    name_buffer_free(&second);
    return status == LOAD_OK ? finish_tables(tables, reverse) : status;
}

static void write_word(OutStream *out, const char *word, size_t length)
{
    // Short words, nearly all of them, go out with one fixed-size copy.
    if (length < WORD_BUFFER)
        out_write_padded(out, word, length, WORD_BUFFER);
    else
        out_write(out, word, length);
}

// The loop of translate, made twice by the compiler: with marks (tables
// shared by processes) and without, so that tokswap's loop has no test for
// them.
template <bool WITH_MARKS>
static unsigned long long translate_words(InStream *in, OutStream *out, const NameTables *tables)
{
    char stack_word[STACK_WORD];
    char *word = tables->long_word != nullptr ? tables->long_word : stack_word;
    size_t max = tables->long_word != nullptr ? tables->from_longest : STACK_WORD - 1;
    unsigned long long replaced = 0;
    while (out->error == 0 && skip_to_word(in, out) != EOF) {
        if (is_word_char(read_word(word, max, in, nullptr))) {
            // Longer than every key: copied through as it streams.
            out_write(out, word, max);
            pass_word(in, out);
            continue;
        }
        size_t length = std::strlen(word);
        NameRecord *r = nullptr;
        if (length <= tables->from_longest) {
            NameRecord key = name_key(word);
            r = static_cast<NameRecord *>(ht_find(tables->from_table, &key));
        }
        if (r == nullptr) {
            write_word(out, word, length);
            continue;
        }
        out_write(out, r->partner, std::strlen(r->partner));
        replaced++;
        if (WITH_MARKS) {
            tables->used_marks[r->number] = 1;
            continue;
        }
        r->used = 1;
        NameRecord key = name_key(word);
        NameRecord *s = static_cast<NameRecord *>(ht_find(tables->to_table, &key));
        if (s != nullptr)
            s->used = 1;
    }
    return replaced;
}

unsigned long long translate(InStream *in, OutStream *out, const NameTables *tables)
{
    if (tables->used_marks != nullptr)
        return translate_words<true>(in, out, tables);
    return translate_words<false>(in, out, tables);
}

void release_tables(NameTables *tables)
{
    ht_destroy(tables->from_table);
    ht_destroy(tables->to_table);
    std::free(tables->long_word);
    tables->from_table = nullptr;
    tables->to_table = nullptr;
    tables->long_word = nullptr;
}
