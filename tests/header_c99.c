/* The public header used from strict C99: a table of words, driven through
 * every call of the API.  Returns 0, or the number of the first check that
 * failed. */
#include <hashtable/hashtable.h>

#include <stdlib.h>
#include <string.h>

/* The text lives inside the struct, so one assignment copies a whole entry. It holds at most 15
   characters and the terminating null, which the hash and compare callbacks rely on. */
typedef struct Word {
    char text[16];
} Word;

static uint32_t word_hash(const void *item)
{
    return string_hash(((const Word *)item)->text);
}

static uint32_t word_rehash(const void *item)
{
    return string_rehash(((const Word *)item)->text);
}

static int word_compare(const void *stored, const void *key)
{
    return strcmp(((const Word *)stored)->text, ((const Word *)key)->text);
}

static void *word_dup(const void *key)
{
    /* A failed allocation is passed on as NULL, with no copy made. */
    Word *word = (Word *)malloc(sizeof *word);
    if (word != NULL)
        *word = *(const Word *)key;
    return word;
}

static void word_free(void *item)
{
    free(item);
}

static int count_word(void *item, void *user, uint32_t *index)
{
    (void)item;
    (void)index;
    /* The walk's user pointer carries the caller's counter; returning 0 lets the walk go on to the
       next item. */
    ++*(int *)user;
    return 0;
}

int c99_round_trip(void);

int c99_round_trip(void)
{
    Word alpha = {"alpha"}, beta = {"beta"};
    HashStats stats;
    void *stored, *removed;
    int visited = 0, failed = 0;
    HashTable *table = ht_create(word_hash, word_rehash, word_compare, word_dup, word_free, 0);
    if (table == NULL)
        return 1;
    /* The table must keep word_dup's copy, not the caller's alpha. That pointer then identifies
       the entry: a duplicate insert and a find must both return it. */
    stored = ht_insert(table, &alpha);
    if (stored == NULL || stored == (void *)&alpha)
        failed = 2;
    else if (ht_insert(table, &beta) == NULL || ht_insert(table, &alpha) != stored)
        failed = 3;
    else if (ht_find(table, &alpha) != stored)
        failed = 4;
    else if (ht_walk(table, count_word, &visited) != 0 || visited != 2)
        failed = 5;
    if (failed == 0) {
        removed = ht_remove(table, &alpha);
        if (removed != stored || ht_find(table, &alpha) != NULL)
            failed = 6;
        /* Removal hands the copy back to the caller, so it is freed here and ht_destroy does not
           see it. */
        free(removed);
    }
    /* Taken before the table is destroyed. Removal leaves the occupied count alone: two inserts
       and one removal give occupied 2, deleted 1. */
    stats = ht_stats(table);
    if (failed == 0 && (stats.occupied != 2 || stats.deleted != 1 || stats.errors != 0
                        || stats.version != HT_VERSION))
        failed = 7;
    ht_destroy(table);
    /* Together the four error bits must fill exactly the low four bits: 1 + 2 + 4 + 8 = 15. */
    if (failed == 0 && (HT_ERR_NOMEM | HT_ERR_NOROOM | HT_ERR_REORG | HT_ERR_BUSY) != 15)
        failed = 8;
    return failed;
}
