// The identifier scanner: splits a byte stream into words and separators.
//
// A word is an ASCII letter or underscore followed by letters, digits and
// underscores, of any length.  Every other byte, digits where a word would
// start and bytes 128..255 included, is a separator.  No locale is consulted.
//
// Words are read into buffers of the caller's size.  A word longer than the
// buffer is not split: the call returns the word's next character, left
// unread, and the caller reads on with read_word_more or passes the rest of
// the word with pass_word.
#ifndef TOKSWAP_SCANNER_H
#define TOKSWAP_SCANNER_H

#include "stream.h"

#include <cstdint>

// A buffer of at least this many bytes lets a short word be taken in one
// fixed-size copy.
enum { WORD_BUFFER = 48 };

// True for a letter, digit or underscore: a character that continues a word.
inline bool is_word_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || c == '_';
}

// For callers that scan a stream's buffered bytes themselves: the first
// word start at or after p, and the first byte at or after p that is not a
// word character; end when there is none before it.
const unsigned char *find_word_start(const unsigned char *p, const unsigned char *end);
const unsigned char *find_word_end(const unsigned char *p, const unsigned char *end);

// The same, for many words in a row: the bytes are classified 64 at a time
// into two masks, so a word costs two bit searches.  Bit i of starts is set
// when chunk[i] is a letter or underscore, bit i of stops when it is not a
// word character; past end every byte is a stop and none a start.
struct WordFinder {
    const unsigned char *chunk;
    const unsigned char *end;
    uint64_t starts;
    uint64_t stops;
};

void word_finder_load(WordFinder *f, const unsigned char *chunk);

inline void word_finder_init(WordFinder *f, const unsigned char *p, const unsigned char *end)
{
    f->end = end;
    word_finder_load(f, p);
}

// The first set bit of the masks at or after p, which lies at most 64 bytes
// past the current chunk; end when none comes before it.
inline const unsigned char *word_finder_next(WordFinder *f, const unsigned char *p,
                                             uint64_t WordFinder::*mask)
{
    size_t offset = static_cast<size_t>(p - f->chunk);
    uint64_t m = offset < 64 ? f->*mask & (~UINT64_C(0) << offset) : 0;
    while (m == 0) {
        if (f->end - f->chunk <= 64)
            return f->end;
        word_finder_load(f, f->chunk + 64);
        m = f->*mask;
    }
    return f->chunk + __builtin_ctzll(m);
}

inline const unsigned char *next_word_start(WordFinder *f, const unsigned char *p)
{
    return word_finder_next(f, p, &WordFinder::starts);
}

inline const unsigned char *next_word_end(WordFinder *f, const unsigned char *p)
{
    return word_finder_next(f, p, &WordFinder::stops);
}

// Passes separators, writing them to echo when it is given, and returns the
// next word-start byte (left unread) or EOF.
int skip_to_word(InStream *in, OutStream *echo);

// Passes separators as skip_to_word does, then reads up to max characters
// (max >= 1) of the next word into buffer (max + 1 bytes, zero-terminated).
// Returns the byte after them, left unread, or EOF; a word character there
// means the word goes on.  At end of file buffer holds "".
int read_word(char *buffer, size_t max, InStream *in, OutStream *echo);

// Reads on in a word that read_word did not finish: up to max more word
// characters (digits included) into buffer (max + 1 bytes, zero-terminated).
// Returns the byte after them, left unread, as read_word does.
int read_word_more(char *buffer, size_t max, InStream *in);

// Passes the rest of a word, copying its characters to echo when it is
// given.  Returns the byte after the word, left unread, or EOF.
int pass_word(InStream *in, OutStream *echo);

// Discards bytes up to and including the next line feed; returns that line
// feed, or EOF when the stream ends first.
int skip_line(InStream *in);

#endif
