// Names inside compound identifiers (--compounds): an identifier is split
// into words as -c splits a name (spellings.h), and where the words of a
// pair's first name occur in it as a run of whole words, that run is
// written as the pair's second name in the identifier's own style
// (getUserId: getAccountId, USER_ID_MAX: ACCOUNT_ID_MAX).  A plural s
// after the run's last word stays (userIds: accountIds) when either name of
// the pair has two words or more; after a single word it makes another
// word (Users is not user's).  Of the runs that match, the one of most
// words wins, then the leftmost; one run is renamed in an identifier.
//
// The table knows the pairs both ways: the way the run renames, and back,
// so that a run can ask what the reverse run would do to an identifier.
#ifndef TOKSWAP_FILES_COMPOUNDS_H
#define TOKSWAP_FILES_COMPOUNDS_H

#include <cstddef>
#include <cstdint>

// Identifiers longer than this are not looked into.
enum { COMPOUND_LONGEST = 255 };

// One written pair: first is renamed to second.
struct CompoundPair {
    const char *first;
    const char *second;
};

struct CompoundTable;

// The table of count pairs, or null when memory runs out.  A pair whose
// names get no words (spellings.h) is left out; of two pairs whose first
// names have the same words, the earlier is taken.
CompoundTable *compound_table_new(const CompoundPair *pairs, size_t count);
void compound_table_free(CompoundTable *table);

// The bytes that rename_compound may write for an identifier of
// COMPOUND_LONGEST bytes at most.
size_t compound_room(const CompoundTable *table);

enum CompoundWay { COMPOUND_FORWARD, COMPOUND_BACK };

// Renames a run inside the identifier of length bytes (at most
// COMPOUND_LONGEST), the pairs taken forward or back, into out
// (compound_room bytes, not terminated); returns the length written, or 0
// when no run matches.  *pair is the index of the pair that matched.
size_t rename_compound(const CompoundTable *table, CompoundWay way, const char *word, size_t length,
                       char *out, uint32_t *pair);

// rename_compound forward, and when no run matches, back, *way telling
// which matched: what a run asks of every identifier, split once.
size_t rename_compound_either(const CompoundTable *table, const char *word, size_t length, char *out,
                              uint32_t *pair, CompoundWay *way);

// What a pair's first name is to the identifier of length bytes (at most
// COMPOUND_LONGEST), the identifier split once: its words, all of them and
// nothing around them (one of the name's spellings), or a run that
// rename_compound forward would rename (out as there), or neither.
enum CompoundFound { COMPOUND_FOUND_NONE, COMPOUND_FOUND_WHOLE, COMPOUND_FOUND_INSIDE };
CompoundFound find_compound(const CompoundTable *table, const char *id, size_t length, char *out);

#endif
