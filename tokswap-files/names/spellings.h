// The spellings of a pair of names (-c, --case-variants): each name split
// into words at underscores and at changes of case, then written again in
// the usual styles, the second name's words following the first's.
//
// Splitting: leading and trailing underscores are kept as they are, and
// the rest splits at each underscore and before an uppercase letter that
// follows a lowercase letter or a digit (userId: user Id; parse2D: parse2
// D), and before the last capital of a run of capitals that a lowercase
// letter follows (HTTPServer: HTTP Server), unless that letter is a lone
// plural s (URLs, IDsFor: IDs For).  Digits stay with the word before them.
// A name gets no spellings when it holds a byte from 0x80 up (case beyond
// ASCII depends on the language), has no letter, has two underscores in a
// row between words (they mean something there), or has more than
// SPELLING_WORDS words.
#ifndef TOKSWAP_FILES_SPELLINGS_H
#define TOKSWAP_FILES_SPELLINGS_H

#include <cstddef>

enum { SPELLING_WORDS = 32, SPELLING_STYLES = 6 };

struct NameWords {
    size_t prefix; // leading underscores
    size_t suffix; // trailing underscores
    size_t count;
    size_t start[SPELLING_WORDS];
    size_t length[SPELLING_WORDS];
};

// Splits the name of length bytes; false when it gets no spellings.
bool split_name(const char *name, size_t length, NameWords *words);

// Whether a word (lowercase or not) is an initialism that code writes in
// capitals in the middle of camelCase and PascalCase (HTTP, ID, URL, ...,
// and their plurals such as URLs).
bool is_initialism(const char *word, size_t length);

// One derived pair: its two names, zero-terminated.
struct SpelledPair {
    const char *first;
    const char *second;
};

// The pairs that -c adds for the written pair (first, second), at most
// SPELLING_STYLES, into pairs, their names written into room (of
// spelling_room bytes).
// In order: snake_case, SCREAMING_SNAKE_CASE, camelCase, PascalCase, then
// camelCase and PascalCase with initialisms in capitals, each name's
// initialisms its own (http_server web_server: HTTPServer WebServer).  A
// style that gives a first name already given (by the written pair or an
// earlier style) is left out, so that no two of the pairs share a first
// name; two may share a second one (HttpServer and HTTPServer both become
// WebServer), which merges names only where both occur.  Returns how
// many there are: none when either name gets no spellings.
size_t spell_pair(const char *first, const char *second, char *room, SpelledPair *pairs);

// The bytes of room that spell_pair needs for these names.
size_t spelling_room(const char *first, const char *second);

#endif
