/*
 * Stores two kinds of kept names, both as heap copies that kept_free releases. Plain names are
 * gathered first, then sorted, and only then looked up by binary search, so adding one later calls
 * for another sort. Qualified names stay in the order they were added and are scanned from the
 * start; a match on the name leads to a look at the text before it, which must end in a separator
 * and the qualifier as a whole word.
 */
#include "names/kept.h"

#include "grow.h"
#include "scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool kept_add(KeptNames *k, const char *name, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    // The copy is made before the array grows, and count moves only after both succeed, so a
    // failure leaves the stored names as they were. Freeing a null copy does nothing.
    if (copy == nullptr || !grow(&k->names, &k->room, k->count, k->count + 1, 16)) {
        std::free(copy);
        return false;
    }
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    k->names[k->count++] = copy;
    return true;
}

void kept_sort(KeptNames *k)
{
    auto before = [](const char *a, const char *b) { return std::strcmp(a, b) < 0; };
    std::sort(k->names, k->names + k->count, before);
    size_t kept = 0;
    for (size_t i = 0; i < k->count; i++) {
        // Sorting puts equal names side by side, so comparing with the last one kept is enough.
        // For a, a, b the second a is freed and b moves down to slot 1, leaving a count of 2.
        if (kept > 0 && std::strcmp(k->names[kept - 1], k->names[i]) == 0)
            std::free(k->names[i]);
        else
            k->names[kept++] = k->names[i];
    }
    k->count = kept;
}

bool is_kept(const KeptNames *k, const char *name)
{
    if (k->count == 0)
        return false;
    auto before = [](const char *a, const char *b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(k->names, k->names + k->count, name, before);
}

bool kept_add_qualified(KeptNames *k, const char *qualifier, size_t qualifier_length, const char *name)
{
    size_t name_length = std::strlen(name);
    // One block holds both strings, each with its terminator: Foo and id take 3 + 2 + 2 = 7 bytes,
    // with id starting at offset 4. The name field therefore points into the qualifier's block and
    // must not be freed by itself.
    char *copy = static_cast<char *>(std::malloc(qualifier_length + name_length + 2));
    if (copy == nullptr || !grow(&k->qualified, &k->qualified_room, k->qualified_count, k->qualified_count + 1, 8)) {
        std::free(copy);
        return false;
    }
    std::memcpy(copy, qualifier, qualifier_length);
    copy[qualifier_length] = '\0';
    std::memcpy(copy + qualifier_length + 1, name, name_length + 1);
    k->qualified[k->qualified_count++] = {copy, copy + qualifier_length + 1};
    if (qualifier_length > k->longest_qualifier)
        k->longest_qualifier = qualifier_length;
    return true;
}

namespace {

// Whether the text from before to end ends with the word qualifier, whole.
bool ends_with_word(const unsigned char *before, const unsigned char *end, bool at_start, const char *qualifier,
                    unsigned word_rule)
{
    size_t length = std::strlen(qualifier);
    // This cheap comparison of bytes turns away most text before any words are looked for.
    if (static_cast<size_t>(end - before) < length || std::memcmp(end - length, qualifier, length) != 0)
        return false;
    // The last word up to end must be the qualifier and begin after the
    // text's first byte, unless the text starts there: one that begins at
    // the first byte may run on before it.
    const unsigned char *last_start = nullptr, *last_end = nullptr;
    WordSpan words[16];
    for (const unsigned char *p = before; p < end;) {
        size_t n = find_words(p, end, word_rule, words, 16);
        if (n > 0) {
            last_start = words[n - 1].start;
            last_end = words[n - 1].end;
        }
        // Only the last word matters, but words come at most 16 at a time. A full batch may have
        // more after it, so the search goes on from where its last word ended.
        if (n < 16)
            break;
        p = words[n - 1].end;
    }
    return last_end == end && last_start == end - length && (last_start > before || at_start);
}

} // namespace

bool kept_after_some(const KeptNames *k, const char *name)
{
    for (size_t i = 0; i < k->qualified_count; i++) {
        if (std::strcmp(k->qualified[i].name, name) == 0)
            return true;
    }
    return false;
}

bool kept_after(const KeptNames *k, const char *name, const unsigned char *before, size_t length,
                bool at_start, unsigned word_rule)
{
    static const char *const separators[] = {".", "::", "->"};
    const unsigned char *end = before + length;
    for (size_t i = 0; i < k->qualified_count; i++) {
        const QualifiedName &q = k->qualified[i];
        if (std::strcmp(q.name, name) != 0)
            continue;
        for (const char *separator : separators) {
            size_t s = std::strlen(separator);
            // The length test comes first so that end - s cannot point before the text. For text
            // ending in Foo:: the separator takes 2 bytes, and Foo must end where they begin.
            if (length >= s && std::memcmp(end - s, separator, s) == 0
                && ends_with_word(before, end - s, at_start, q.qualifier, word_rule))
                return true;
        }
    }
    return false;
}

void kept_free(KeptNames *k)
{
    for (size_t i = 0; i < k->count; i++)
        std::free(k->names[i]);
    std::free(k->names);
    // Freeing the qualifier frees the name too, as both lie in one block.
    for (size_t i = 0; i < k->qualified_count; i++)
        std::free(k->qualified[i].qualifier);
    std::free(k->qualified);
    *k = {};
}
