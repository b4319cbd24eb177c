// The identifier scanner: splits a byte stream into words and separators.
//
// By tokswap's rule a word is an ASCII letter or underscore followed by
// letters, digits and underscores, of any length.  Every other byte, digits
// where a word would start and bytes 128..255 included, is a separator.  No
// locale is consulted.  The functions below that take no rule apply this one.
//
// Two changes to that rule, alone or together (a WordRule), give the rules
// of tokswap-files:
// - WORD_RULE_UNICODE: words are Unicode identifiers in UTF-8 (UAX #31): a
//   character of XID_Start or '_', then characters of XID_Continue (xid.h).
//   Bytes that are not well-formed UTF-8 separate words (utf8.h).
// - WORD_RULE_NUMBERS_WHOLE: a run of word characters that begins with a
//   character that may not start a word (a digit, or a combining mark after
//   a separator) is no word, and nothing in it is one: 0xff, 1.5f and
//   9lives are left whole.  Without it, such characters where a word would
//   start are separators, as digits are in tokswap's rule.
//
// Words are read into buffers of the caller's size.  A word longer than the
// buffer is not split: the call returns the word's next character, left
// unread, and the caller reads on with read_word_more or passes the rest of
// the word with pass_word.
#ifndef TOKSWAP_SCANNER_H
#define TOKSWAP_SCANNER_H

#include "chunk_classes.h"
#include "stream.h"

#include <cstdint>

enum WordRule : unsigned {
    WORD_RULE_TOKSWAP = 0,
    WORD_RULE_NUMBERS_WHOLE = 1,
    WORD_RULE_UNICODE = 2,
    WORD_RULE_FILES = WORD_RULE_UNICODE | WORD_RULE_NUMBERS_WHOLE, // tokswap-files' default
};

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

// The same, for many words in a row, by the word rule Rule: the bytes are
// classified 64 at a time (chunk_classes.h) into masks of where words begin
// and where they end, so that a word costs two bit searches.  The first
// bytes of the words of the chunk not yet taken are the bits of begins, the
// bytes right after them (a word's stop) those of ends; stops holds the
// bytes that are no part of a word character, and past end every byte is a
// stop.
//
// By the other rules a word starts only at the first byte of a character,
// and the finder must begin at a character's first byte, after a character
// that is no word character (or at the start of the text).  Chunks are
// loaded one after another: a character that crosses into the next chunk is
// carried over, and so is a word.
struct WordFinder;

// The words of a chunk not yet taken, which the caller keeps (in registers)
// while the finder keeps what carries from chunk to chunk.
struct WordScan {
    const unsigned char *chunk;
    uint64_t begins;
    uint64_t ends;
};

struct ChunkMasks {
    uint64_t begins;
    uint64_t ends;
};

struct WordFinder {
    const unsigned char *chunk; // the chunk loaded last
    const unsigned char *end;
    uint64_t stops;
    // The loader of a chunk, of the finder's rule and path.
    ChunkMasks (*load)(WordFinder *f, const unsigned char *chunk);
    unsigned carried;  // bytes of the chunk that end a character begun before it
    bool carried_part; // that character is a word character
    bool after_part;   // the byte before the chunk is part of a word character
    bool in_word;      // the byte before the chunk is part of a word
};

// The way this processor classifies fastest, chosen once.
ScanPath best_scan_path();

// Starts a finder at p, by rule Rule, classifying by path (which must be
// available: chunk_path_available); returns the scan of its first chunk.
template <unsigned Rule = WORD_RULE_TOKSWAP>
WordScan word_finder_init(WordFinder *f, const unsigned char *p, const unsigned char *end,
                          ScanPath path = best_scan_path());

// The place of the lowest set bit of a mask that has one, as an unsigned
// number, so that adding it to a pointer needs no sign extension.
inline size_t low_bit(uint64_t mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// The scan of the chunk after s's.
inline void word_scan_advance(WordFinder *f, WordScan *s)
{
    s->chunk += 64;
    ChunkMasks m = f->load(f, s->chunk);
    s->begins = m.begins;
    s->ends = m.ends;
}

// The next word: true with its first byte in *start and the byte after it
// in *stop, which is end when the word reaches end (it may go on past it);
// false when no word begins before end.
inline bool next_word(WordFinder *f, WordScan *s, const unsigned char **start,
                      const unsigned char **stop)
{
    while (s->begins == 0) {
        if (f->end - s->chunk <= 64)
            return false;
        word_scan_advance(f, s);
    }
    *start = s->chunk + low_bit(s->begins);
    s->begins &= s->begins - 1;
    while (s->ends == 0) {
        if (f->end - s->chunk <= 64) {
            *stop = f->end;
            return true;
        }
        word_scan_advance(f, s);
    }
    *stop = s->chunk + low_bit(s->ends);
    s->ends &= s->ends - 1;
    return true;
}

// Once next_word has found no word: whether the byte before end, which the
// finder's last chunk holds, is part of a word character, so that the text
// ends inside a run of them.
inline bool word_finder_ends_in_run(const WordFinder *f)
{
    return f->end > f->chunk && !((f->stops >> (f->end - 1 - f->chunk)) & 1);
}

// The first max words at or after p by rule, in text that ends at end (a
// character that end cuts short is no character), into words in order;
// returns how many there are, fewer than max when the text ends first.  p
// must be where a WordFinder may begin.
struct WordSpan {
    const unsigned char *start;
    const unsigned char *end;
};

size_t find_words(const unsigned char *p, const unsigned char *end, unsigned rule, WordSpan *words,
                  size_t max);

// The same through a finder that classifies by path (which must be
// available), for any rule: find_words takes the best path, and by tokswap's
// rule a search of its own for the few words a line of pairs holds.
size_t find_words_by_path(const unsigned char *p, const unsigned char *end, unsigned rule,
                          ScanPath path, WordSpan *words, size_t max);

// One character read from a stream by a rule: its bytes and its CharKind
// (xid.h).  A byte that begins no character stands for itself (kind
// CHAR_OTHER); so do the bytes of a sequence cut short, and the byte that
// cut it short is left unread.  False at end of file.
struct StreamChar {
    unsigned char bytes[4];
    unsigned length;
    unsigned kind;
};

bool read_char(InStream *in, unsigned rule, StreamChar *c);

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
