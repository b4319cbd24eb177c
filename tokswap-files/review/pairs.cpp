/*
 * Gathers the distinct renames in a hunk and remembers how each was answered. find_hunk_pairs
 * fills a HunkPairs, decide_pairs copies its pairs with one answer into a PairDecisions, and
 * decision_for looks a later hunk's pairs up there. Both tables pack their pairs end to end and
 * are searched from the start, so a pair's place in d->names is also its index in d->how, and the
 * two must grow together.
 */
#include "review/pairs.h"

#include "grow.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

size_t line_end(const unsigned char *text, size_t at, size_t end)
{
    const void *lf = std::memchr(text + at, '\n', end - at);
    return lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(lf) - text) + 1 : end;
}

// A line's text after its sign, without its line feed.
size_t text_size(const unsigned char *text, size_t at, size_t end)
{
    size_t stop = line_end(text, at, end);
    // The last term drops the line feed, but not when the line is that one byte, where the result
    // would wrap below zero. "-ab\n" gives 4 - 1 - 1 = 2.
    return stop - at - 1 - (stop > at + 1 && text[stop - 1] == '\n');
}

// Where pair "old\0new\0" is among the count in names, or SIZE_MAX.
size_t find_pair(const Bytes &names, size_t count, const unsigned char *pair, size_t size, size_t *at_index)
{
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        size_t old_size = std::strlen(reinterpret_cast<const char *>(names.data + at));
        size_t new_size = std::strlen(reinterpret_cast<const char *>(names.data + at + old_size + 1));
        size_t whole = old_size + new_size + 2;
        // Equal sizes are required first, so memcmp stays within the entry. The NUL between the
        // names is compared too, which keeps "a", "bc" apart from "ab", "c".
        if (whole == size && std::memcmp(names.data + at, pair, size) == 0) {
            *at_index = i;
            return at;
        }
        at += whole;
    }
    return SIZE_MAX;
}

bool add_pair(HunkPairs *p, const WordSpan &old_word, const WordSpan &new_word)
{
    size_t old_size = static_cast<size_t>(old_word.end - old_word.start);
    size_t new_size = static_cast<size_t>(new_word.end - new_word.start);
    unsigned char pair[512];
    // Both NULs count towards the 512: two names of 255 bytes just fit.
    if (old_size + new_size + 2 > sizeof pair)
        return true; // a name that long is shown in the hunk, not in the question
    std::memcpy(pair, old_word.start, old_size);
    pair[old_size] = '\0';
    std::memcpy(pair + old_size + 1, new_word.start, new_size);
    pair[old_size + new_size + 1] = '\0';
    size_t index;
    if (find_pair(p->names, p->count, pair, old_size + new_size + 2, &index) != SIZE_MAX)
        return true;
    if (!bytes_append(&p->names, pair, old_size + new_size + 2))
        return false;
    p->count++;
    return true;
}

} // namespace

void hunk_pairs_free(HunkPairs *p)
{
    bytes_free(&p->names);
    std::free(p->old_lines);
    word_pairs_free(&p->words);
    *p = HunkPairs();
}

void pair_decisions_free(PairDecisions *d)
{
    bytes_free(&d->names);
    std::free(d->how);
    *d = PairDecisions();
}

bool find_hunk_pairs(HunkPairs *p, const unsigned char *hunk, size_t size, unsigned rule)
{
    // Only the size is reset, so the buffer serves again for the next hunk.
    p->names.size = 0;
    p->count = 0;
    p->renamed = 0;
    size_t olds = 0, paired = 0;
    for (size_t at = line_end(hunk, 0, size); at < size; at = line_end(hunk, at, size)) {
        unsigned char sign = hunk[at];
        if (sign == '-') {
            // A '-' after a paired '+' opens a new run. In -a -b +c +d, c is read beside a and d
            // beside b; a further '-' starts the list over.
            if (paired > 0)
                olds = paired = 0;
            if (!grow(&p->old_lines, &p->old_room, olds, olds + 1, 16))
                return false;
            p->old_lines[olds++] = at;
        } else if (sign == '+') {
            // More new lines than old ones: the surplus has no old line to be read beside.
            if (paired >= olds)
                continue;
            size_t old_at = p->old_lines[paired++];
            size_t n;
            if (!pair_words(&p->words, hunk + old_at + 1, text_size(hunk, old_at, size), hunk + at + 1,
                            text_size(hunk, at, size), rule, &n))
                return false;
            // n is SIZE_MAX when the words do not pair up. Otherwise the old line's words are at 0
            // to n - 1 and the new line's at n to 2n - 1.
            for (size_t i = 0; n != SIZE_MAX && i < n; i++) {
                const WordSpan &a = p->words.words[i], &b = p->words.words[n + i];
                if (same_word(a, b))
                    continue;
                p->renamed++;
                if (!add_pair(p, a, b))
                    return false;
            }
        } else if (sign == ' ') {
            olds = paired = 0;
        }
    }
    return true;
}

bool decide_pairs(PairDecisions *d, const HunkPairs *p, unsigned char how)
{
    for (size_t at = 0, i = 0; i < p->count; i++) {
        const unsigned char *pair = p->names.data + at;
        size_t old_size = std::strlen(reinterpret_cast<const char *>(pair));
        size_t size = old_size + 1 + std::strlen(reinterpret_cast<const char *>(pair + old_size + 1)) + 1;
        at += size;
        size_t index;
        if (find_pair(d->names, d->count, pair, size, &index) != SIZE_MAX) {
            // The latest answer for a pair replaces the earlier one.
            d->how[index] = how;
            continue;
        }
        if (!grow(&d->how, &d->room, d->count, d->count + 1, 16) || !bytes_append(&d->names, pair, size))
            return false;
        // Counted only once both tables have room, so a failure leaves the earlier decisions
        // matched.
        d->how[d->count++] = how;
    }
    return true;
}

unsigned char decision_for(const PairDecisions *d, const HunkPairs *p)
{
    unsigned char how = PAIR_UNDECIDED;
    for (size_t at = 0, i = 0; i < p->count; i++) {
        const unsigned char *pair = p->names.data + at;
        size_t old_size = std::strlen(reinterpret_cast<const char *>(pair));
        size_t size = old_size + 1 + std::strlen(reinterpret_cast<const char *>(pair + old_size + 1)) + 1;
        at += size;
        size_t index;
        if (find_pair(d->names, d->count, pair, size, &index) == SIZE_MAX)
            return PAIR_UNDECIDED;
        // While how is undecided this is the first pair, which sets the answer the rest must
        // match: taken then left gives PAIR_UNDECIDED.
        if (how != PAIR_UNDECIDED && d->how[index] != how)
            return PAIR_UNDECIDED;
        how = d->how[index];
    }
    return how;
}
