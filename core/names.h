// The two name tables of a run and how they are loaded from a pairs file
// (translate.h renames a stream through them).
#ifndef TOKSWAP_NAMES_H
#define TOKSWAP_NAMES_H

#include "arena.h"
#include "stream.h"

#include <hashtable/hashtable.h>

#include <cstdint>

// The item of both tables.  partner borrows the name of the record paired
// with this one in the other table.  number is 0 as loaded; a reader of
// the pairs may number the records to keep facts about them elsewhere (see
// used_marks).
struct NameRecord {
    char *name;
    const char *partner;
    uint32_t number;
    uint32_t hash; // string_hash of name once known, else 0 (see name_hash)
};

// What the tables are given as a key: a record whose name alone is set,
// and the arena in which name_dup makes the stored record.
struct NameKey {
    NameRecord record;
    Arena *arena;
};

struct NameTables {
    HashTable *from_table; // keys replaced during translation
    HashTable *to_table;   // their partners
    // The longest name of each table: a longer word cannot be a key.
    size_t from_longest;
    size_t to_longest;
    // Room for a word of from_longest characters, when that is more than
    // translation keeps on its stack; none otherwise.
    char *long_word;
    // A bit for every key of from_table, set at filter_index of its head,
    // made by finish_tables: a word whose bit is clear is no key, found
    // without a table lookup.  While watching, each slot of the filter has
    // two bits, the key's and beside it the watched name's, so that a word
    // that is neither costs one probe too.
    uint64_t *filter;
    unsigned filter_shift;
    // Set by watch_new_names: the new names that are no key are watched.
    // Each has its record in to_table numbered from 1 (0: not watched) and
    // its partner set to a key that becomes it; translation calls
    // on_watched, when it is given, for each word of the text that is one,
    // with the word's offset in the stream.  A word longer than
    // judged_longest is neither a key nor watched.
    bool watching;
    uint32_t watched;
    size_t judged_longest;
    uint32_t *watch_mixes; // as key_mixes, until finish_tables
    size_t watch_mix_count;
    size_t watch_mix_room;
    // A bit for the tail mix of each watched name (key_filter.h; its top
    // watch_hash_bits bits): a word that passes the filter's watched bit,
    // which looks only at its length and head, is looked up only when its
    // bit here is set too.
    uint64_t *watch_hashes;
    unsigned watch_hash_bits;
    void (*on_watched)(void *context, const NameRecord *record, unsigned long long offset);
    void *watch_context;
    // A rule of the caller's for the words that are no key, when given:
    // each such word, of at most OTHER_WORD_LONGEST bytes, at offset in the
    // stream, is told to other_word, which returns the length of what it
    // is to become (at *renamed, valid until the next call), or 0 to leave
    // it.  Without it, translation costs nothing more per word.
    size_t (*other_word)(void *context, const char *word, size_t length, unsigned long long offset,
                         const char **renamed);
    void *other_context;
    // The keys' filter bits, gathered as they load: the top 32 bits of each
    // key's filter index, key_mix_count of them in room for key_mix_room,
    // until finish_tables makes the filter from them.
    uint32_t *key_mixes;
    size_t key_mix_count;
    size_t key_mix_room;
    // Every record of both tables, but those that add_partner makes: a
    // reader that fills the two tables in two threads gives each its own
    // arena, each in a cache line of its own.
    Arena records;
    alignas(64) Arena partner_records;
    // Null, or one byte per record of from_table, indexed by the records'
    // numbers (which must then be distinct): translation sets the byte of
    // each name it replaces and never writes to the records, so processes
    // that share the tables copy-on-write never copy the records' pages.
    unsigned char *used_marks;
    // Null, or one byte per record of from_table by number, set for a key
    // that is left alone in some places: translation then asks kept_here,
    // with the offset of the word in the stream, whether this one is, and
    // copies it as it is when it is (unmarked in used_marks).
    const unsigned char *kept_in_places;
    bool (*kept_here)(void *context, const NameRecord *record, unsigned long long offset);
    void *kept_context;
    // What a word is (a WordRule of scanner.h), for the names and for the
    // text they rename: set when the tables are made.
    unsigned word_rule;
    // The keys found last, 2^key_cache_bits of them, each at the top bits
    // of a mix of its length, head and tail and kept with the whole mix,
    // made by finish_tables: a key met again, as most are, is told by one
    // comparison with the record found for it before instead of a table
    // lookup, which hashes the whole word and compares it with every record
    // its probes meet; a word whose mix differs costs no look at a record.
    // Translation writes it, though the tables are otherwise read only:
    // each process that shares the tables copy-on-write gets its own copy
    // of its pages.
    struct CachedKey {
        const NameRecord *record;
        uint64_t mix;
    } *key_cache;
    unsigned key_cache_bits;
};

// Translation reads words into a buffer of this size on its stack; a pairs
// file with longer names gets a buffer of its own (NameTables::long_word).
// The loader starts its name buffers at the same size.
enum { STACK_WORD = 256 };

// The longest word given to NameTables::other_word: one the stack's word
// buffer holds, so that every path of translation gives it alike.
enum { OTHER_WORD_LONGEST = STACK_WORD - 1 };

enum LoadStatus { LOAD_OK, LOAD_NO_TABLES, LOAD_INSERT_FAILED };

// The tables' callbacks.  Keys are NameKeys; name_dup makes the record and
// its copy of the name in the key's arena, so name_free has nothing to
// release: the arena goes with the tables.
uint32_t name_hash(const void *record);
uint32_t name_rehash(const void *record);
int name_compare(const void *stored, const void *key);
void *name_dup(const void *key);
void name_free(void *record);

// Creates both tables and fills them from the pairs stream, two words at the
// head of each line by tokswap's rule: the first is the key, or with
// reverse the second is.
// Names are read whole, whatever their length.  On failure what was made so
// far is left in *tables.  A read error of the pairs stream ends the loading
// like end of file and stays in pairs->error.
LoadStatus load_pairs(InStream *pairs, int reverse, NameTables *tables);

// The steps of load_pairs, for readers of pairs files of their own:
// new_name_tables makes both tables empty, for words by word_rule (which
// the reader then reads the names by too); add_pair stores one pair, key
// (into from_table) to be replaced by partner (into to_table), the later
// pair naming a word deciding its partner; finish_tables makes what
// translation needs.
LoadStatus new_name_tables(NameTables *tables, unsigned word_rule);
// For a reader that knows the size of its pairs text in advance: lets the
// tables' records be laid out for that many bytes of names.
void expect_name_bytes(NameTables *tables, size_t text_bytes);
// The key's record, or null when the tables cannot take the pair.  When
// old_partner is given it receives the key's partner before this pair:
// null for a key not seen before.
NameRecord *add_pair(NameTables *tables, char *key, char *partner, const char **old_partner);
LoadStatus finish_tables(NameTables *tables);

// Between the last add_pair and finish_tables: watches the new names, each
// key's partner that is not itself a key (see NameTables::watching).  The
// count keys are numbered 0 to count - 1: keys[i] is the record of number
// i in from_table, partners[i] its partner's record in to_table.  The key
// a watched name's record is paired with is the one of lowest number
// among those that become it.  *shared is an array, which the caller
// frees, of the keys whose partner another key has too (each once, those
// of a partner together, in the order of their numbers), *shared_count
// of them: the names that the pairs would make one.
LoadStatus watch_new_names(NameTables *tables, NameRecord *const *keys, NameRecord *const *partners,
                           uint32_t count, const NameRecord ***shared, size_t *shared_count);

// The record whose name is name, for a name that a record holds (a key's
// partner, say): name_dup keeps each name right after its record.
inline const NameRecord *record_of_name(const char *name)
{
    return reinterpret_cast<const NameRecord *>(name) - 1;
}

// add_pair in three steps, so that a reader may fill the two tables at
// once, one thread each: add_key stores the key and add_partner the
// partner (null when the table cannot take it), join_pair then pairs the
// two records as add_pair does.  Each table must get its names in the
// order of the pairs, and the pairs must be joined in that order too.
NameRecord *add_key(NameTables *tables, char *key);
NameRecord *add_partner(NameTables *tables, char *partner);
void join_pair(NameRecord *key, NameRecord *partner, const char **old_partner);

// Destroys both tables, their records and the word room.  The program never needs this (its
// tables live until exit); in-process callers do.
void release_tables(NameTables *tables);

#endif
