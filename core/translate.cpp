#include "translate.h"

#include "key_filter.h"
#include "scanner.h"

#include <cstdint>
#include <cstring>

static bool may_be_key(const NameTables *tables, const unsigned char *p, size_t length,
                       const unsigned char *end)
{
    uint64_t bit = filter_index(p, length, end, tables->filter_shift);
    return (tables->filter[bit / 64] >> (bit % 64)) & 1;
}

static void write_word(OutStream *out, const char *word, size_t length)
{
    // Short words, nearly all of them, go out with one fixed-size copy.
    if (length < WORD_BUFFER)
        out_write_padded(out, word, length, WORD_BUFFER);
    else
        out_write(out, word, length);
}

// The record of a key, or none; marks the name used.
static const NameRecord *find_key(const NameTables *tables, char *word)
{
    NameRecord key = {};
    key.name = word;
    const NameRecord *r = static_cast<const NameRecord *>(ht_find(tables->from_table, &key));
    // Read before written: processes that share the marks would otherwise
    // take the cache line from one another at every renamed word, though
    // a mark only ever goes from 0 to 1.
    if (r != nullptr && tables->used_marks != nullptr && tables->used_marks[r->number] == 0)
        tables->used_marks[r->number] = 1;
    return r;
}

// Renames the words that lie whole in the stream's buffered data.  Bytes
// up to a renamed word are copied in one piece, so text that holds no key
// costs one copy per buffer.  Stops at the end of the data, or at a word
// that reaches it (it may go on past it), leaving that word unread.
static unsigned long long translate_buffered(InStream *in, OutStream *out,
                                             const NameTables *tables, char *word)
{
    const unsigned char *p = in->next;
    const unsigned char *end = in->end;
    const unsigned char *copied = p;
    unsigned long long replaced = 0;
    WordFinder words;
    word_finder_init(&words, p, end);
    for (;;) {
        const unsigned char *start = next_word_start(&words, p);
        const unsigned char *stop = start == end ? end : next_word_end(&words, start + 1);
        if (stop == end) {
            p = start;
            break;
        }
        p = stop;
        size_t length = static_cast<size_t>(stop - start);
        if (length > tables->from_longest || !may_be_key(tables, start, length, end))
            continue;
        std::memcpy(word, start, length);
        word[length] = '\0';
        const NameRecord *r = find_key(tables, word);
        if (r == nullptr)
            continue;
        out_write(out, copied, static_cast<size_t>(start - copied));
        out_write(out, r->partner, std::strlen(r->partner));
        copied = stop;
        replaced++;
    }
    out_write(out, copied, static_cast<size_t>(p - copied));
    in->next = p;
    return replaced;
}

// Renames the one word at the head of in, read through the stream where it
// crosses the end of the buffered data; max is the word buffer's room.
static unsigned long long translate_word(InStream *in, OutStream *out, const NameTables *tables,
                                         char *word, size_t max)
{
    if (is_word_char(read_word(word, max, in, nullptr))) {
        // Longer than every key: copied through as it streams.
        out_write(out, word, max);
        pass_word(in, out);
        return 0;
    }
    size_t length = std::strlen(word);
    const NameRecord *r = length <= tables->from_longest ? find_key(tables, word) : nullptr;
    if (r == nullptr) {
        write_word(out, word, length);
        return 0;
    }
    out_write(out, r->partner, std::strlen(r->partner));
    return 1;
}

unsigned long long translate(InStream *in, OutStream *out, const NameTables *tables)
{
    char stack_word[STACK_WORD];
    char *word = tables->long_word != nullptr ? tables->long_word : stack_word;
    size_t max = tables->long_word != nullptr ? tables->from_longest : STACK_WORD - 1;
    unsigned long long replaced = 0;
    while (out->error == 0) {
        if (!in->in_backup)
            replaced += translate_buffered(in, out, tables, word);
        if (skip_to_word(in, out) == EOF)
            break;
        replaced += translate_word(in, out, tables, word, max);
    }
    return replaced;
}

