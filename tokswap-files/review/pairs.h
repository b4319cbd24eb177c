// The pairs of names that a hunk renames (old name, new name), read off its
// old and new lines (renamed.h), and the review's decisions by pair: p
// takes and P leaves every change of a hunk's pairs from then on, so that
// a hunk all of whose pairs are decided alike is answered without asking.
#ifndef TOKSWAP_FILES_REVIEW_PAIRS_H
#define TOKSWAP_FILES_REVIEW_PAIRS_H

#include "bytes.h"
#include "renamed.h"

struct HunkPairs {
    Bytes names;  // "old\0new\0" for each pair, in the order first met
    size_t count;
    unsigned long long renamed; // words renamed, each time met
    size_t *old_lines; // the old lines of the run being read: their starts
    size_t old_room;
    WordPairs words;
};

enum PairDecision : unsigned char { PAIR_UNDECIDED, PAIR_TAKEN, PAIR_LEFT };

struct PairDecisions {
    Bytes names; // "old\0new\0" for each pair decided
    unsigned char *how;
    size_t count, room;
};

void hunk_pairs_free(HunkPairs *p);
void pair_decisions_free(PairDecisions *d);

// The pairs of hunk (its header, then its lines) by word rule into *p; a
// run's k-th old line is read beside its k-th new line.  False when memory
// runs out.
bool find_hunk_pairs(HunkPairs *p, const unsigned char *hunk, size_t size, unsigned rule);

// Every pair of p decided as how; false when memory runs out.
bool decide_pairs(PairDecisions *d, const HunkPairs *p, unsigned char how);

// PAIR_TAKEN or PAIR_LEFT when each pair of p is decided so, else
// PAIR_UNDECIDED (a hunk of no pair, or of pairs undecided or decided both
// ways, is asked about).
unsigned char decision_for(const PairDecisions *d, const HunkPairs *p);

#endif
