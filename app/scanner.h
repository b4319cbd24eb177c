// The identifier scanner: splits a byte stream into words and separators.
//
// A word is an ASCII letter or underscore followed by letters, digits and
// underscores, at most MAX_WORD characters at a time; a longer identifier
// comes back in pieces.  Every other byte, digits where a word would start
// and bytes 128..255 included, is a separator.  No locale is consulted.
#ifndef TOKSWAP_SCANNER_H
#define TOKSWAP_SCANNER_H

#include "stream.h"

enum { MAX_WORD = 40 };

// Passes separators, writing them to echo when it is given, and returns the
// next word-start byte (left unread) or EOF.
int skip_to_word(InStream *in, OutStream *echo);

// Passes separators as skip_to_word does, then reads one word of at most max
// characters (max >= 1) into buffer (max + 1 bytes, zero-terminated).  Returns the byte
// after the word, left unread, or EOF; at end of file buffer holds "".
int read_word(char *buffer, int max, InStream *in, OutStream *echo);

// Discards bytes up to and including the next line feed; returns that line
// feed, or EOF when the stream ends first.
int skip_line(InStream *in);

#endif
