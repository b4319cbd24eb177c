// The words that a rename changed on a line, found exactly: renaming
// replaces words by words and leaves every other byte alone, so the old
// line and the new one have as many words by the rename's word rule, and
// a word that differs from its partner is one that was renamed.
#ifndef TOKSWAP_FILES_RENAMED_H
#define TOKSWAP_FILES_RENAMED_H

#include "scanner.h"

#include <cstddef>

// The words of the last two lines paired, kept from one pair to the next.
struct WordPairs {
    WordSpan *words; // the old line's, then the new line's
    size_t room;
};

void word_pairs_free(WordPairs *w);

// The words of old_line and new_line by rule into w->words: *count of
// each, the old line's first, or SIZE_MAX in *count when the two do not
// pair up (a line edited by hand).  False when memory runs out.
bool pair_words(WordPairs *w, const unsigned char *old_line, size_t old_size, const unsigned char *new_line,
                size_t new_size, unsigned rule, size_t *count);

bool same_word(const WordSpan &a, const WordSpan &b);

#endif
