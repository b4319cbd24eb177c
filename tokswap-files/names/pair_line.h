// One line of a pairs file as tokswap-files reads it: blanks, then either
// nothing, a comment (#...), or a first name, blanks, and a second name or
// "=" (the name is kept, never renamed), then only blanks or a comment.
// Anything else is an error, said at the byte where the line stops making
// sense, so that a name like old.name is never taken for "old".
#ifndef TOKSWAP_FILES_PAIR_LINE_H
#define TOKSWAP_FILES_PAIR_LINE_H

#include "scanner.h"

enum PairLineKind {
    PAIR_LINE_EMPTY,    // blanks, or a comment
    PAIR_LINE_PAIR,     // first and second
    PAIR_LINE_KEEP,     // first, then "="
    PAIR_LINE_ONE_NAME, // first alone
    PAIR_LINE_SAME,     // first and second the same name
    PAIR_LINE_NOT_NAME, // at bad, text where a name or a blank should be
    PAIR_LINE_NUMBER,   // at bad, a number where a name should be
    PAIR_LINE_TRAILING, // at bad, text after the two names that is no comment
};

struct PairLine {
    PairLineKind kind;
    WordSpan first;
    WordSpan second;
    const unsigned char *bad;
};

// Whether c separates the names of a line (a carriage return too, so that
// a file with CR LF line ends reads as one with LF).
inline bool pair_line_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The line from p to stop, which is its line feed or the end of the text;
// the bytes up to text_end may be read (find_words reads a short line in
// one block).  Names are words by word_rule (scanner.h).
PairLine read_pair_line(const unsigned char *p, const unsigned char *stop, const unsigned char *text_end,
                        unsigned word_rule);

// The end of the line's text without the blanks that end it: what a
// message quotes.
const unsigned char *pair_line_text_end(const unsigned char *p, const unsigned char *stop);

#endif
