#include "renamed.h"

#include "grow.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The words of text, from w->words[from] on; how many, or SIZE_MAX when
// memory runs out.
size_t words_of(WordPairs *w, const unsigned char *text, size_t size, unsigned rule, size_t from)
{
    // A word takes a byte, and a byte parts it from the next one.
    size_t most = size / 2 + 1;
    if (!grow(&w->words, &w->room, from, from + most, 64))
        return SIZE_MAX;
    return find_words(text, text + size, rule, w->words + from, most);
}

} // namespace

void word_pairs_free(WordPairs *w)
{
    std::free(w->words);
    *w = WordPairs();
}

bool pair_words(WordPairs *w, const unsigned char *old_line, size_t old_size, const unsigned char *new_line,
                size_t new_size, unsigned rule, size_t *count)
{
    size_t n = words_of(w, old_line, old_size, rule, 0);
    if (n == SIZE_MAX)
        return false;
    size_t m = words_of(w, new_line, new_size, rule, n);
    if (m == SIZE_MAX)
        return false;
    *count = n == m ? n : SIZE_MAX;
    return true;
}

bool same_word(const WordSpan &a, const WordSpan &b)
{
    size_t length = static_cast<size_t>(a.end - a.start);
    return length == static_cast<size_t>(b.end - b.start) && std::memcmp(a.start, b.start, length) == 0;
}
