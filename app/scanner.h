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

// A buffer of at least this many bytes lets a short word be taken in one
// fixed-size copy.
enum { WORD_BUFFER = 48 };

// True for a letter, digit or underscore: a character that continues a word.
inline bool is_word_char(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || c == '_';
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
