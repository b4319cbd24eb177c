/*
 * Splits a byte stream into words and separators by a character table built at compile time.
 * read_word has skip_to_word pass the separators, then collects the word; both push back the byte
 * that stopped them, so the next call starts there, while skip_line consumes its line feed.
 */
#include "scanner.h"

namespace {

enum { WORD_START = 1, WORD_PART = 2 };

struct CharClasses {
    unsigned char of[256];
    constexpr CharClasses() : of()
    {
        for (int c = 'a'; c <= 'z'; c++)
            of[c] = WORD_START | WORD_PART;
        for (int c = 'A'; c <= 'Z'; c++)
            of[c] = WORD_START | WORD_PART;
        of[static_cast<unsigned char>('_')] = WORD_START | WORD_PART;
        // Digits continue a word but cannot start one: in "1e5" the 1 is a separator and "e5" the
        // word.
        for (int c = '0'; c <= '9'; c++)
            of[c] = WORD_PART;
    }
};

constexpr CharClasses classes;

// EOF (-1) is neither; the cast keeps every other value inside the table.
inline bool is_word_start(int c)
{
    return c != EOF && (classes.of[static_cast<unsigned char>(c)] & WORD_START);
}

inline bool is_word_part(int c)
{
    return c != EOF && (classes.of[static_cast<unsigned char>(c)] & WORD_PART);
}

} // namespace

int skip_to_word(InStream *in, OutStream *echo)
{
    int c;
    for (;;) {
        c = in_getc(in);
        if (c == EOF || is_word_start(c))
            break;
        if (echo != nullptr)
            out_putc(echo, c);
    }
    in_ungetc(in, c);
    return c;
}

int read_word(char *buffer, int max, InStream *in, OutStream *echo)
{
    int c = skip_to_word(in, echo);
    if (c != EOF)
        c = in_getc(in);
    int n = 0;
    while (is_word_part(c)) {
        buffer[n++] = static_cast<char>(c);
        c = in_getc(in);
        // Tested after the next byte is fetched: with max 3, "abcd" stores "abc" and returns 'd'.
        if (n >= max)
            break;
    }
    buffer[n] = '\0';
    in_ungetc(in, c);
    return c;
}

int skip_line(InStream *in)
{
    int c;
    do
        c = in_getc(in);
    while (c != '\n' && c != EOF);
    return c;
}
