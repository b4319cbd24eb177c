/*
 * Feeds the whole text to a lexer, then copies it out run by run, putting markers around each
 * stretch of comment or string.
 */
#include "contexts/show.h"

#include <cstring>

namespace {

void put(OutStream *out, const char *text)
{
    out_write(out, text, std::strlen(text));
}

void open_run(OutStream *out, unsigned char context, bool colour)
{
    // Code has no marker, so show_contexts can close and open at every change without testing for
    // it.
    if (context == CONTEXT_CODE)
        return;
    if (colour)
        put(out, context == CONTEXT_COMMENT ? "\033[32m" : "\033[33m");
    else
        put(out, context == CONTEXT_COMMENT ? "[[comment:" : "[[string:");
}

void close_run(OutStream *out, unsigned char context, bool colour)
{
    if (context == CONTEXT_CODE)
        return;
    put(out, colour ? "\033[m" : "]]");
}

} // namespace

bool show_contexts(const LanguageRules *rules, const unsigned char *text, size_t size, bool colour,
                   OutStream *out)
{
    Lexer lexer;
    lexer_init(&lexer);
    lexer_start(&lexer, rules);
    bool ok = lexer_feed(&lexer, text, size);
    unsigned char current = CONTEXT_CODE;
    size_t from = 0;
    for (size_t i = 0; ok && i < size; i++) {
        unsigned char context = lexer_context_at(&lexer, i);
        if (context == current)
            continue;
        out_write(out, text + from, i - from);
        from = i;
        close_run(out, current, colour);
        open_run(out, context, colour);
        current = context;
    }
    // The last run has no change after it to write it; after a failed feed this is the whole text,
    // unmarked.
    out_write(out, text + from, size - from);
    close_run(out, current, colour);
    lexer_free(&lexer);
    return ok;
}
