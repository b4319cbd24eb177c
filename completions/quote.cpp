/*
 * Writes quoted text and separated words straight to the stream.
 */
#include "scripts.h"

void put_in_sh_quotes(std::FILE *out, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        // Single quotes allow no escape, so the string closes, adds \' and reopens.
        if (*p == '\'')
            std::fputs("'\\''", out);
        else
            std::fputc(*p, out);
    }
}

void put_words(std::FILE *out, const CompletionOption &o, void (*put_word)(std::FILE *, const char *))
{
    for (size_t i = 0; o.word(i) != nullptr; i++) {
        if (i > 0)
            std::fputc(' ', out);
        put_word(out, o.word(i));
    }
}
