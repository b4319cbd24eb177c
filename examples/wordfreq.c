/* Copyright (c) 2026 the tokswap authors
 * SPDX-License-Identifier: MIT */
/*
 * wordfreq: counts the words of standard input with the hashtable library.
 *
 *   wordfreq < text              one line "count word" for every word
 *   wordfreq < text | sort -rn   the same, most frequent first
 *   wordfreq the and < text      the counts of just the words named
 *
 * A word is a run of ASCII letters, digits and underscores, folded to lower
 * case.  Exit status 0, or 1 with a message when memory runs out or a
 * stream fails.
 *
 * Build it against an installed library, either way:
 *
 *   cc -std=c99 wordfreq.c $(pkg-config --cflags --libs hashtable) -o wordfreq
 *   cmake -S . -B build -DCMAKE_PREFIX_PATH=/where/it/is && cmake --build build
 *
 * How the library is used, in four steps, all in main below:
 *  1. ht_create takes five callbacks that tell the table how to hash,
 *     compare, copy and free the items; the table never looks inside them.
 *  2. ht_insert takes a key, which may live on the caller's stack, and
 *     returns the stored item equal to it: the one already there, or a new
 *     one that the table made with the dup callback and now owns.
 *  3. ht_find looks an item up without ever adding one; ht_walk visits every
 *     stored item, in the table's own order.
 *  4. ht_destroy hands every stored item to the release callback, then
 *     frees the table.
 */
#include <hashtable/hashtable.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The item stored in the table: a word and how often it was seen.  A key is
 * the same struct with only the word set. */
typedef struct WordCount {
    char *word;
    unsigned long count;
} WordCount;

/* ---- The five callbacks given to ht_create ---- */

/* The library's string hashes do the work; the two must differ, since the
 * second one sets the step between the slots tried after a collision. */
static uint32_t word_hash(const void *item)
{
    return string_hash(((const WordCount *)item)->word);
}

static uint32_t word_rehash(const void *item)
{
    return string_rehash(((const WordCount *)item)->word);
}

static int word_compare(const void *stored, const void *key)
{
    return strcmp(((const WordCount *)stored)->word, ((const WordCount *)key)->word);
}

/* Called by ht_insert for a word not yet in the table: the key's word lives
 * in the reading buffer, which changes with the next word, so the item gets
 * its own copy.  NULL tells the table that memory ran out. */
static void *word_dup(const void *key)
{
    const char *word = ((const WordCount *)key)->word;
    size_t size = strlen(word) + 1;
    WordCount *item = malloc(sizeof *item);
    if (item == NULL)
        return NULL;
    item->word = malloc(size);
    if (item->word == NULL) {
        free(item);
        return NULL;
    }
    memcpy(item->word, word, size);
    item->count = 0;
    return item;
}

/* Called by ht_destroy for every item still in the table. */
static void word_release(void *item)
{
    free(((WordCount *)item)->word);
    free(item);
}

/* ---- Reading words ---- */

typedef struct Buffer {
    char *text;
    size_t length;
    size_t capacity;
} Buffer;

static int is_word_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_';
}

static int lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

/* Appends c, growing the buffer as needed; 0 when memory runs out. */
static int append(Buffer *buffer, char c)
{
    if (buffer->length + 1 >= buffer->capacity) {
        size_t capacity = buffer->capacity == 0 ? 64 : buffer->capacity * 2;
        char *text = realloc(buffer->text, capacity);
        if (text == NULL)
            return 0;
        buffer->text = text;
        buffer->capacity = capacity;
    }
    buffer->text[buffer->length++] = c;
    buffer->text[buffer->length] = '\0';
    return 1;
}

/* Reads the next word of in into buffer.  1 when there is one, 0 at end of
 * input, -1 when memory runs out. */
static int read_word(FILE *in, Buffer *buffer)
{
    int c;
    buffer->length = 0;
    do
        c = getc(in);
    while (c != EOF && !is_word_char(c));
    while (c != EOF && is_word_char(c)) {
        if (!append(buffer, (char)lower(c)))
            return -1;
        c = getc(in);
    }
    return buffer->length > 0 ? 1 : 0;
}

/* ---- Output ---- */

/* The ht_walk callback: prints one item.  A non-zero result stops the walk
 * and becomes ht_walk's result, so a failed write ends it at once.  index
 * is NULL: the table was created with debug 0. */
static int print_count(void *item, void *user, uint32_t *index)
{
    const WordCount *entry = item;
    (void)index;
    return fprintf((FILE *)user, "%lu %s\n", entry->count, entry->word) < 0;
}

static int fail(const char *message)
{
    fprintf(stderr, "wordfreq: %s\n", message);
    return 1;
}

/* Counts every word of in; NULL on success, else what went wrong. */
static const char *count_words(HashTable *table, FILE *in)
{
    Buffer buffer = {NULL, 0, 0};
    const char *failure = NULL;
    int got;
    while ((got = read_word(in, &buffer)) == 1) {
        WordCount key;
        WordCount *item;
        key.word = buffer.text;
        item = ht_insert(table, &key);
        if (item == NULL) {
            /* The error bits say why: dup found no memory, or the table is
             * at its limit of distinct items. */
            failure = ht_stats(table).errors & HT_ERR_NOROOM ? "too many distinct words"
                                                              : "out of memory";
            break;
        }
        item->count++;
    }
    if (got < 0)
        failure = "out of memory";
    else if (failure == NULL && ferror(in))
        failure = "can't read standard input";
    free(buffer.text);
    return failure;
}

/* Prints the count of each word named, 0 for one never seen.  The names are
 * looked up as they are given, so they are folded to lower case first. */
static int print_named(HashTable *table, char **names, FILE *out)
{
    for (; *names != NULL; names++) {
        WordCount key;
        const WordCount *item;
        char *p;
        for (p = *names; *p != '\0'; p++)
            *p = (char)lower((unsigned char)*p);
        key.word = *names;
        item = ht_find(table, &key);
        if (fprintf(out, "%lu %s\n", item != NULL ? item->count : 0UL, *names) < 0)
            return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *failure;
    int write_failed;
    HashTable *table = ht_create(word_hash, word_rehash, word_compare, word_dup,
                                 word_release, 0);
    if (table == NULL)
        return fail("out of memory");

    failure = count_words(table, stdin);
    if (failure != NULL) {
        ht_destroy(table);
        return fail(failure);
    }
    if (argc > 1)
        write_failed = print_named(table, argv + 1, stdout);
    else
        write_failed = ht_walk(table, print_count, stdout) != 0;
    ht_destroy(table);

    if (fflush(stdout) != 0 || write_failed || ferror(stdout))
        return fail("can't write standard output");
    return 0;
}
