#include "contexts/lexer.h"

#include "contexts/languages.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

enum Mode : unsigned char {
    MODE_CODE,
    MODE_LINE_COMMENT,
    MODE_BLOCK_COMMENT,
    MODE_STRING,
    MODE_RAW_DELIMITER, // R"delim( being read
    MODE_RAW_STRING,    // ... up to )delim"
    MODE_LONG,          // a long bracket's body: run counts ] and =
    MODE_HEREDOC,
    MODE_LINE_BLOCK,    // a comment that a line of tag ends (POD, =begin)
    MODE_REGEX,
    MODE_REGEX_OR_COMMENT, // / where an operand may start: the next byte tells
    MODE_CHAR_OR_CODE,  // ' that may open a character or be a lifetime
    MODE_EQUALS_WORD,   // = at a line start, that a word may make a comment
    MODE_LONG_OPEN,     // [ or --[ and equals signs, waiting for the second [
    MODE_DOLLAR_NAME,   // $name inside a string: code
    MODE_TAG,           // inside <...> of markup
};

bool word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

LexFrame *frame(Lexer *l)
{
    return &l->stack[l->top];
}

unsigned char context_of(const Lexer *l)
{
    const LexFrame *f = &l->stack[l->top];
    switch (f->mode) {
    case MODE_CODE:
    case MODE_REGEX_OR_COMMENT:
    case MODE_CHAR_OR_CODE:
    case MODE_EQUALS_WORD:
    case MODE_LONG_OPEN:
    case MODE_DOLLAR_NAME:
    case MODE_TAG:
        return CONTEXT_CODE;
    case MODE_LINE_COMMENT:
    case MODE_BLOCK_COMMENT:
    case MODE_LINE_BLOCK:
        return CONTEXT_COMMENT;
    case MODE_LONG:
        return f->which != 0 ? CONTEXT_COMMENT : CONTEXT_STRING;
    default:
        return CONTEXT_STRING;
    }
}

void fail(Lexer *l)
{
    l->failed = true;
}

// From at on, the bytes are in context: the marks at or after at give way
// (they were guesses that a later byte has overruled), but not the one a
// reader stands on.
void mark(Lexer *l, unsigned long long at, unsigned char context)
{
    while (l->count > l->head + 1 && l->marks[l->count - 1].at >= at)
        l->count--;
    if (l->count == l->head + 1 && l->marks[l->head].at >= at && l->head > 0) {
        l->marks[l->head].context = context;
        return;
    }
    if (l->count > 0 && l->marks[l->count - 1].context == context)
        return;
    if (l->count > 0 && l->marks[l->count - 1].at >= at) {
        l->marks[l->count - 1].context = context;
        return;
    }
    if (l->count == l->room) {
        // The marks behind the reader make room first.
        if (l->head > 0) {
            std::memmove(l->marks, l->marks + l->head, (l->count - l->head) * sizeof *l->marks);
            l->count -= l->head;
            l->head = 0;
        }
        if (l->count == l->room) {
            size_t room = l->room == 0 ? 64 : 2 * l->room;
            void *grown = std::realloc(l->marks, room * sizeof *l->marks);
            if (grown == nullptr) {
                fail(l);
                return;
            }
            l->marks = static_cast<ContextMark *>(grown);
            l->room = room;
        }
    }
    l->marks[l->count++] = {at, context};
}

void forget_history(Lexer *l)
{
    l->history_size = 0;
}

void remember(Lexer *l, unsigned char c)
{
    l->history[l->history_at] = c;
    l->history_at = (l->history_at + 1) % LEXER_HISTORY;
    if (l->history_size < LEXER_HISTORY)
        l->history_size++;
}

// The byte k places back in the history (0: the last one), or 0 past it.
unsigned char back(const Lexer *l, unsigned k)
{
    if (k >= l->history_size)
        return 0;
    return l->history[(l->history_at + LEXER_HISTORY - 1 - k) % LEXER_HISTORY];
}

bool history_ends_with(const Lexer *l, const char *text, size_t length)
{
    if (length > l->history_size)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (back(l, static_cast<unsigned>(i)) != static_cast<unsigned char>(text[length - 1 - i]))
            return false;
    }
    return true;
}

// Enters a new mode at the byte at (the byte that is its first), in
// context; the frame is reset but for what the caller sets after.
LexFrame *enter(Lexer *l, unsigned char mode, unsigned long long at)
{
    LexFrame *f = frame(l);
    // From code inside a string, the code's frame stays below, to be
    // gone back to.
    if (mode != MODE_CODE && f->mode == MODE_CODE && f->close != 0 && l->top + 1 < LEXER_STACK)
        f = &l->stack[++l->top];
    *f = LexFrame();
    f->mode = mode;
    mark(l, at, context_of(l));
    forget_history(l);
    return f;
}

void back_to_code(Lexer *l, unsigned long long at)
{
    l->line_blank = false;
    if (l->top > 0 && l->stack[l->top - 1].mode == MODE_CODE && l->stack[l->top - 1].close != 0) {
        l->top--;
        mark(l, at, CONTEXT_CODE);
        forget_history(l);
        return;
    }
    enter(l, MODE_CODE, at);
}

// Code inside a string: the string's frame is kept below.
void push_code(Lexer *l, unsigned long long at, unsigned char open, unsigned char close)
{
    if (l->top + 1 >= LEXER_STACK) {
        // Too deep to follow: the interpolation stays part of the string.
        return;
    }
    l->stack[++l->top] = LexFrame();
    LexFrame *f = enter(l, MODE_CODE, at);
    f->open = open;
    f->close = close;
    l->last_sig = open; // an operand may start
}

void pop_code(Lexer *l, unsigned long long at)
{
    l->top--;
    LexFrame *f = frame(l);
    f->pending = false;
    f->run = 0;
    mark(l, at, context_of(l));
}

const QuoteRule *quote_rule(const LanguageRules *r, unsigned char c)
{
    for (const QuoteRule *q = r->quotes; q < r->quotes + 5 && q->quote != 0; q++) {
        if (q->quote == c)
            return q;
    }
    return nullptr;
}

LexFrame *open_string(Lexer *l, const QuoteRule *q, unsigned long long from)
{
    LexFrame *f = enter(l, MODE_STRING, from);
    f->close = q->quote;
    f->escapes = (q->flags & QUOTE_ESCAPES) != 0;
    f->multiline = (q->flags & QUOTE_MULTILINE) != 0;
    f->opening = (q->flags & QUOTE_TRIPLE) != 0 ? 1 : 0;
    f->interp = q->interp;
    return f;
}

// The word that ends the history just before the last byte (the quote),
// when it is one of a string's prefixes: its length, else 0.  allowed
// lists the letters; the word must not be longer than most.
unsigned prefix_length(const Lexer *l, const char *allowed, unsigned most)
{
    unsigned n = 0;
    while (n < most + 1 && back(l, n + 1) != 0 && word_byte(back(l, n + 1)))
        n++;
    if (n == 0 || n > most)
        return 0;
    for (unsigned i = 0; i < n; i++) {
        if (std::strchr(allowed, back(l, i + 1)) == nullptr)
            return 0;
    }
    return n;
}

bool history_has(const Lexer *l, unsigned from, unsigned length, char c)
{
    for (unsigned i = from; i < from + length; i++) {
        if (back(l, i) == static_cast<unsigned char>(c))
            return true;
    }
    return false;
}

// Whether / at this point of JavaScript starts an operand (a regular
// expression) rather than dividing.
bool operand_may_start(const Lexer *l)
{
    unsigned char c = l->last_sig;
    if (c == 0)
        return true;
    if (word_byte(c))
        return l->last_sig_word_ends_keyword;
    return c != ')' && c != ']' && c != '}' && c != '"' && c != '\'' && c != '`';
}

bool keyword_before_operand(const unsigned char *word, unsigned size)
{
    static const char *const words[] = {"return", "typeof", "case", "in", "of", "new", "delete", "void",
                                        "throw", "instanceof", "yield", "await", "do", "else"};
    for (const char *w : words) {
        if (std::strlen(w) == size && std::memcmp(w, word, size) == 0)
            return true;
    }
    return false;
}

// A string of a quote, begun at from (its prefix included).
void start_quote(Lexer *l, const QuoteRule *q, unsigned long long from)
{
    open_string(l, q, from);
}

// The byte c, at at, in code.  Returns false when the byte must be looked
// at again in the mode it has left code for.
void code_byte(Lexer *l, unsigned char c, unsigned long long at);
void lex_byte(Lexer *l, unsigned char c, unsigned long long at);

void heredoc_tag_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    if (l->tag_size == 0 && l->tag_quote == 0 && (c == '-' || c == '~') && !l->tag_indented) {
        l->tag_indented = true;
        return;
    }
    if (l->tag_size == 0 && l->tag_quote == 0 && (c == '\'' || c == '"' || c == '`')) {
        l->tag_quote = c;
        l->tag_quoted = c == '\'';
        return;
    }
    if (l->tag_quote != 0 && c == l->tag_quote) {
        l->reading_tag = false;
        l->tag_pending = l->tag_size > 0;
        return;
    }
    bool shell = (l->rules->features & LANG_DOLLAR_QUOTE) != 0;
    if (l->tag_size == 0 && l->tag_quote == 0 && shell && (c == ' ' || c == '\t'))
        return;
    if (l->tag_size == 0 && l->tag_quote == 0 && c == '\\' && shell) {
        l->tag_quoted = true;
        return;
    }
    bool ruby = (l->rules->features & LANG_RUBY_BEGIN) != 0;
    if (l->tag_size == 0 && l->tag_quote == 0
        && !((c >= 'A' && c <= 'Z') || c == '_' || (!ruby && c >= 'a' && c <= 'z'))) {
        l->reading_tag = false;
        code_byte(l, c, at);
        return;
    }
    if ((l->tag_quote != 0 && c != '\n') || word_byte(c)) {
        if (l->tag_size < LEXER_TAG)
            l->tag[l->tag_size++] = static_cast<char>(c);
        return;
    }
    l->reading_tag = false;
    l->tag_pending = l->tag_size > 0;
    code_byte(l, c, at);
}

// At a line feed of code: a here-document's body starts after it.
void code_line_end(Lexer *l, unsigned long long at)
{
    l->include_line = false;
    if (l->tag_pending) {
        l->tag_pending = false;
        LexFrame *f = enter(l, MODE_HEREDOC, at + 1);
        f->interp = l->tag_quoted ? INTERP_NONE
                    : (l->rules->features & LANG_HEREDOC) != 0 && std::strcmp(l->rules->type, "ruby") == 0
                        ? INTERP_HASH_BRACE
                        : INTERP_DOLLAR;
        l->tag_match = 0;
    }
}

// An opener's first byte was taken for code (a / dividing): the last byte
// of code is the one before it again.
void forget_opener(Lexer *l)
{
    l->last_sig = l->sig_before;
    l->last_sig_word_ends_keyword = l->sig_before_keyword;
}

bool starts_comment(Lexer *l, unsigned long long at, bool line_blank)
{
    const LanguageRules *r = l->rules;
    for (const BlockComment &b : r->block) {
        if (b.open == nullptr)
            continue;
        size_t n = std::strlen(b.open);
        if (!history_ends_with(l, b.open, n))
            continue;
        unsigned long long from = at + 1 - n;
        forget_opener(l);
        LexFrame *f = enter(l, MODE_BLOCK_COMMENT, from);
        f->which = static_cast<unsigned char>(&b - r->block);
        f->depth = 1;
        return true;
    }
    for (const char *line : r->line) {
        if (line == nullptr)
            continue;
        size_t n = std::strlen(line);
        if (!history_ends_with(l, line, n))
            continue;
        unsigned char before = back(l, static_cast<unsigned>(n));
        // Nothing before it in the history: a literal has just ended there,
        // unless the file starts with it.
        bool start = before == 0 && at + 1 == n;
        if ((r->features & LANG_HASH_WORD) != 0 && !start && (before == 0 || (!blank(before)
            && std::strchr(";|&()<>", before) == nullptr)))
            continue;
        if ((r->features & LANG_HASH_AFTER_BLANK) != 0 && !start && (before == 0 || !blank(before)))
            continue;
        if ((r->features & LANG_POD) != 0 && (before == '$' || before == '@'))
            continue;
        if ((r->features & LANG_LINE_START) != 0 && !line_blank)
            continue;
        if ((r->features & LANG_ESCAPED_OPENER) != 0 && before == '\\')
            continue;
        unsigned long long from = at + 1 - n;
        if (n > 1)
            forget_opener(l);
        LexFrame *f = enter(l, MODE_LINE_COMMENT, from);
        // #= after # in Julia: a block comment whose opener begins as a
        // line comment's does.
        for (const BlockComment &b : r->block) {
            if (b.open != nullptr && std::strlen(b.open) > n && std::strncmp(b.open, line, n) == 0) {
                f->opening = 3;
                for (size_t i = 0; i < n; i++)
                    remember(l, static_cast<unsigned char>(line[i]));
            }
        }
        if ((r->features & LANG_LONG_BRACKET) != 0)
            f->opening = 1; // --[ may follow
        if ((r->features & LANG_CMAKE_BRACKET) != 0)
            f->opening = 1;
        return true;
    }
    return false;
}

// A quote in code: a string, unless the language reads it otherwise.
bool quote_in_code(Lexer *l, unsigned char c, unsigned long long at)
{
    const LanguageRules *r = l->rules;
    unsigned features = r->features;
    const QuoteRule *q = quote_rule(r, c);
    if (q == nullptr)
        return false;
    unsigned char before = back(l, 1);
    if ((features & LANG_HASH_AFTER_BLANK) != 0 && before != 0 && !blank(before)
        && std::strchr(":-[{,", before) == nullptr)
        return false; // a quote inside a plain scalar
    if (c == '"' && (features & LANG_RAW_PAREN) != 0) {
        unsigned n = prefix_length(l, "LuUR8", 3);
        if (n > 0 && back(l, 1) == 'R') {
            enter(l, MODE_RAW_DELIMITER, at - n);
            l->tag_size = 0;
            return true;
        }
        if (n > 0 && prefix_length(l, "LuU8", 2) == n) {
            start_quote(l, q, at - n);
            return true;
        }
    }
    if (c == '\'' && (features & LANG_DIGIT_QUOTE) != 0 && word_byte(before)) {
        unsigned n = prefix_length(l, "LuU8", 2);
        if (n == 0)
            return true; // a digit separator
        start_quote(l, q, at - n);
        return true;
    }
    if (c == '\'' && (features & LANG_PRIME) != 0 && before != 0 && word_byte(before))
        return true;
    if ((features & LANG_RUST) != 0) {
        unsigned hashes = 0;
        while (back(l, hashes + 1) == '#')
            hashes++;
        if (c == '"') {
            unsigned n = 0;
            while (n < 3 && back(l, hashes + 1 + n) != 0 && word_byte(back(l, hashes + 1 + n)))
                n++;
            unsigned char r1 = back(l, hashes + 1);
            bool raw = r1 == 'r' && (n == 1 || (n == 2 && (back(l, hashes + 2) == 'b' || back(l, hashes + 2) == 'c')));
            if (raw) {
                LexFrame *f = enter(l, MODE_STRING, at - hashes - n);
                f->close = '"';
                f->multiline = true;
                f->level = static_cast<unsigned char>(hashes > 255 ? 255 : hashes);
                return true;
            }
            if (hashes == 0 && n == 1 && (r1 == 'b' || r1 == 'c')) {
                start_quote(l, q, at - 1);
                return true;
            }
        }
        if (c == '\'') {
            if (before == 'b' && !word_byte(back(l, 2))) {
                start_quote(l, q, at - 1);
                return true;
            }
            enter(l, MODE_CHAR_OR_CODE, at);
            mark(l, at, CONTEXT_STRING);
            l->quote_at = at;
            return true;
        }
    }
    if (c == '\'' && (features & LANG_SHORT_CHAR) != 0) {
        enter(l, MODE_CHAR_OR_CODE, at);
        mark(l, at, CONTEXT_STRING);
        l->quote_at = at;
        return true;
    }
    if (c == '"' && (features & LANG_VERBATIM) != 0) {
        unsigned n = 0;
        bool verbatim = false, interpolated = false;
        while (n < 2 && (back(l, n + 1) == '@' || back(l, n + 1) == '$')) {
            verbatim = verbatim || back(l, n + 1) == '@';
            interpolated = interpolated || back(l, n + 1) == '$';
            n++;
        }
        LexFrame *f = open_string(l, q, at - n);
        if (verbatim) {
            f->escapes = false;
            f->multiline = true;
            f->opening = 0;
        }
        f->interp = interpolated ? INTERP_BRACE : INTERP_NONE;
        return true;
    }
    if (c == '"' && (features & LANG_HASH_RAW) != 0 && before == '#') {
        unsigned hashes = 0;
        while (back(l, hashes + 1) == '#')
            hashes++;
        LexFrame *f = open_string(l, q, at - hashes);
        f->escapes = false;
        f->level = static_cast<unsigned char>(hashes > 255 ? 255 : hashes);
        return true;
    }
    if ((features & LANG_PY_PREFIX) != 0) {
        unsigned n = prefix_length(l, "rRbBuUfFtT", 2);
        // A raw string's backslash still keeps the quote after it from
        // ending the string, so raw strings lex as the others do.
        bool f_string = n > 0 && (history_has(l, 1, n, 'f') || history_has(l, 1, n, 'F')
                                  || history_has(l, 1, n, 't') || history_has(l, 1, n, 'T'));
        LexFrame *f = open_string(l, q, at - n);
        f->fstring = f_string;
        f->interp = f_string ? INTERP_BRACE : INTERP_NONE;
        return true;
    }
    if ((features & LANG_SCALA_INTERP) != 0 && c == '"') {
        unsigned n = 0;
        while (n < 8 && back(l, n + 1) != 0 && word_byte(back(l, n + 1)))
            n++;
        LexFrame *f = open_string(l, q, at);
        f->interp = n > 0 ? INTERP_DOLLAR : INTERP_NONE;
        return true;
    }
    if ((features & LANG_DOLLAR_QUOTE) != 0 && c == '\'' && before == '$') {
        LexFrame *f = open_string(l, q, at - 1);
        f->escapes = true;
        return true;
    }
    if ((features & LANG_DOLLAR_CHAR) != 0 && before == '$' && back(l, 2) != '$')
        return true; // $" is a character
    start_quote(l, q, at);
    return true;
}

void note_code_byte(Lexer *l, unsigned char c)
{
    if (word_byte(c)) {
        if (!word_byte(back(l, 1)))
            l->word_size = 0;
        if (l->word_size < sizeof l->word)
            l->word[l->word_size] = c;
        l->word_size++;
        l->last_sig = c;
        l->last_sig_word_ends_keyword = l->word_size <= sizeof l->word && keyword_before_operand(l->word, l->word_size);
    } else if (!blank(c)) {
        l->sig_before = l->last_sig;
        l->sig_before_keyword = l->last_sig_word_ends_keyword;
        l->last_sig = c;
    }
}

void code_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    const LanguageRules *r = l->rules;
    unsigned features = r->features;
    LexFrame *f = frame(l);
    if (l->reading_tag) {
        heredoc_tag_byte(l, c, at);
        return;
    }
    if (l->code_escaped) {
        // The byte after a backslash: plain, and no part of an opener.
        l->code_escaped = false;
        remember(l, c);
        if (c != '\n')
            l->line_blank = false;
        return;
    }
    if (c == '\\' && (features & LANG_CODE_ESCAPES) != 0) {
        l->code_escaped = true;
        remember(l, c);
        l->line_blank = false;
        return;
    }
    if (f->close != 0) {
        if (c == f->open) {
            f->depth++;
        } else if (c == f->close) {
            if (f->depth == 0) {
                pop_code(l, at);
                return;
            }
            f->depth--;
        }
    }
    bool line_blank = l->line_blank;
    remember(l, c);
    if (c == '\n') {
        code_line_end(l, at);
        l->line_blank = true;
        return;
    }
    if (!blank(c))
        l->line_blank = false;
    if ((features & LANG_MARKUP) != 0) {
        if (f->mode == MODE_TAG) {
            if (history_ends_with(l, "<!--", 4)) {
                LexFrame *g = enter(l, MODE_BLOCK_COMMENT, at - 3);
                g->depth = 1;
                return;
            }
            if (c == '>') {
                f->mode = MODE_CODE;
                return;
            }
            if ((c == '"' || c == '\'') && quote_in_code(l, c, at))
                frame(l)->which = 1;
            return;
        }
        if (c == '<')
            f->mode = MODE_TAG;
        return;
    }
    if (starts_comment(l, at, line_blank))
        return;
    if (c == '#' && (features & LANG_PREPROCESSOR) != 0 && line_blank) {
        l->include_line = false;
        l->word_size = 0;
        l->last_sig = '#';
        l->tag_match = 1; // reading the directive's name
        return;
    }
    if ((features & LANG_PREPROCESSOR) != 0 && l->tag_match == 1) {
        if (word_byte(c)) {
            note_code_byte(l, c);
            return;
        }
        if (!blank(c) || l->word_size > 0) {
            l->tag_match = 0;
            l->include_line = l->word_size <= sizeof l->word
                              && ((l->word_size == 7 && std::memcmp(l->word, "include", 7) == 0)
                                  || (l->word_size == 6 && std::memcmp(l->word, "import", 6) == 0)
                                  || (l->word_size == 12 && std::memcmp(l->word, "include_next", 12) == 0));
        }
    }
    if (c == '<' && l->include_line) {
        LexFrame *g = enter(l, MODE_STRING, at);
        g->close = '>';
        l->include_line = false;
        return;
    }
    if (quote_in_code(l, c, at))
        return;
    if ((features & LANG_REGEX) != 0 && c == '/' && operand_may_start(l)) {
        enter(l, MODE_REGEX_OR_COMMENT, at);
        return;
    }
    if ((features & (LANG_HEREDOC | LANG_PHP_HEREDOC)) != 0 && c == '<') {
        bool php = (features & LANG_PHP_HEREDOC) != 0;
        if (php ? history_ends_with(l, "<<<", 3) && back(l, 3) != '<'
                : history_ends_with(l, "<<", 2) && back(l, 2) != '<') {
            l->reading_tag = true;
            l->tag_size = 0;
            l->tag_quote = 0;
            l->tag_quoted = false;
            l->tag_indented = false;
            return;
        }
    }
    if (c == '=' && (features & (LANG_POD | LANG_RUBY_BEGIN)) != 0 && line_blank
        && (back(l, 1) == '\n' || back(l, 1) == 0)) {
        enter(l, MODE_EQUALS_WORD, at);
        return;
    }
    if (c == '[' && (features & (LANG_LONG_BRACKET | LANG_CMAKE_BRACKET)) != 0) {
        LexFrame *g = enter(l, MODE_LONG_OPEN, at);
        g->which = 0;
        return;
    }
    note_code_byte(l, c);
}

// The byte after a string's opening quote, in a language of triple quotes:
// two quotes may open a triple-quoted string, or be an empty one.
bool string_opening(Lexer *l, LexFrame *f, unsigned char c, unsigned long long at)
{
    if (f->opening == 1) {
        if (c == f->close) {
            f->opening = 2;
            return true;
        }
        f->opening = 0;
        return false;
    }
    f->opening = 0;
    if (c == f->close) {
        f->triple = true;
        f->multiline = true;
        return true;
    }
    // "" was an empty string: this byte is code again.
    back_to_code(l, at);
    l->last_sig = '"';
    code_byte(l, c, at);
    return true;
}

// Interpolated code in a string, at c: true when c was taken for it.
bool interpolation(Lexer *l, LexFrame *f, unsigned char c, unsigned long long at)
{
    switch (f->interp) {
    case INTERP_DOLLAR_BRACE:
    case INTERP_DOLLAR:
        if (f->pending) {
            f->pending = false;
            if (c == '{') {
                push_code(l, at + 1, '{', '}');
                return true;
            }
            if (c == '(' && f->interp == INTERP_DOLLAR) {
                push_code(l, at + 1, '(', ')');
                return true;
            }
            if (c == '$' && f->interp == INTERP_DOLLAR_BRACE) {
                f->pending = true; // $${ is a dollar sign, then code
                return true;
            }
            if (f->interp == INTERP_DOLLAR && word_byte(c) && !(c >= '0' && c <= '9')) {
                if (l->top + 1 < LEXER_STACK) {
                    l->stack[++l->top] = LexFrame();
                    enter(l, MODE_DOLLAR_NAME, at);
                }
                return true;
            }
            return false;
        }
        if (c == '$') {
            f->pending = true;
            return true;
        }
        return false;
    case INTERP_HASH_BRACE:
        if (f->pending) {
            f->pending = false;
            if (c == '{') {
                push_code(l, at + 1, '{', '}');
                return true;
            }
            if (c == '#') {
                f->pending = true;
                return true;
            }
            return false;
        }
        if (c == '#') {
            f->pending = true;
            return true;
        }
        return false;
    case INTERP_PAREN:
        if (f->pending) {
            f->pending = false;
            if (c == '(') {
                push_code(l, at + 1, '(', ')');
                return true;
            }
            return false;
        }
        return false;
    case INTERP_BRACE:
        if (f->pending) {
            f->pending = false;
            if (c == '{')
                return true; // {{ is a brace
            push_code(l, at, '{', '}');
            code_byte(l, c, at);
            return true;
        }
        if (c == '{') {
            f->pending = true;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void string_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (f->opening != 0 && string_opening(l, f, c, at))
        return;
    if (f->escaped) {
        f->escaped = false;
        if (f->interp == INTERP_PAREN && c == '(')
            push_code(l, at + 1, '(', ')');
        return;
    }
    // Any byte but a closing quote (or a raw string's hash) breaks a run of
    // them, one that an interpolation takes ({{ in an f-string) too.
    if (c != f->close && !(f->level > 0 && c == '#'))
        f->run = 0;
    if (interpolation(l, f, c, at))
        return;
    if (f->level > 0) {
        // Raw: the quote, then as many hashes as opened it.
        if (c == f->close)
            f->run = 1;
        else if (c == '#' && f->run > 0 && ++f->run > f->level)
            back_to_code(l, at + 1);
        else if (c != '#')
            f->run = 0;
        return;
    }
    if (c == f->close) {
        if (f->triple) {
            if (++f->run == 3)
                back_to_code(l, at + 1);
            return;
        }
        bool in_tag = f->which == 1;
        back_to_code(l, at + 1);
        if (in_tag)
            frame(l)->mode = MODE_TAG;
        l->last_sig = '"';
        return;
    }
    f->run = 0;
    if (c == '\\' && f->escapes) {
        f->escaped = true;
        return;
    }
    if (c == '\\' && f->interp == INTERP_PAREN) {
        f->escaped = true;
        return;
    }
    if (c == '\n' && !f->multiline) {
        // An unended string ends with its line, as compilers recover.
        back_to_code(l, at);
        l->last_sig = '"';
        code_byte(l, c, at);
    }
}

void block_comment_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    const BlockComment *b = &l->rules->block[f->which];
    remember(l, c);
    if (history_ends_with(l, b->close, std::strlen(b->close)) && l->history_size >= std::strlen(b->close)) {
        if (--f->depth == 0) {
            back_to_code(l, at + 1);
            return;
        }
        forget_history(l);
        return;
    }
    if (b->nests && history_ends_with(l, b->open, std::strlen(b->open))) {
        f->depth++;
        forget_history(l);
    }
}

void line_comment_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (f->opening == 3) {
        remember(l, c);
        const LanguageRules *r = l->rules;
        for (const BlockComment &b : r->block) {
            if (b.open != nullptr && history_ends_with(l, b.open, std::strlen(b.open))) {
                f->mode = MODE_BLOCK_COMMENT;
                f->which = static_cast<unsigned char>(&b - r->block);
                f->depth = 1;
                f->opening = 0;
                forget_history(l);
                return;
            }
        }
        f->opening = 0;
    }
    if (f->opening != 0) {
        // --[[ or #[[ : a long bracket makes it a block.
        if (f->opening == 1 && c == '[') {
            f->opening = 2;
            f->level = 0;
            return;
        }
        if (f->opening == 2 && c == '=') {
            if (f->level < 255)
                f->level++;
            return;
        }
        if (f->opening == 2 && c == '[') {
            f->mode = MODE_LONG;
            f->which = 1;
            f->run = 0;
            f->opening = 0;
            return;
        }
        f->opening = 0;
    }
    // A backslash just before the line feed joins the next line to this
    // one, whatever comes before it.
    if (c == '\\' && (l->rules->features & LANG_SPLICE) != 0) {
        f->escaped = true;
        return;
    }
    if (c == '\n' && !f->escaped) {
        back_to_code(l, at);
        code_byte(l, c, at);
        return;
    }
    if (c != '\r')
        f->escaped = false;
}

// A long bracket's body: ]=*] with as many equals signs closes it.
void long_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (c == ']') {
        if (f->run > 0 && f->run - 1 == f->level) {
            back_to_code(l, at + 1);
            return;
        }
        f->run = 1;
        return;
    }
    if (c == '=' && f->run > 0) {
        f->run++;
        return;
    }
    f->run = 0;
}

void long_open_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (c == '=') {
        if (f->level < 255)
            f->level++;
        return;
    }
    if (c == '[') {
        f->mode = MODE_LONG;
        f->which = 0;
        f->run = 0;
        mark(l, at - 1 - f->level, CONTEXT_STRING);
        return;
    }
    back_to_code(l, at);
    code_byte(l, c, at);
}

// A here-document's body, to the line that is its tag.
void heredoc_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (l->tag_match != ~0u) {
        if (l->tag_match == 0 && (c == '\t' || c == ' ') && l->tag_indented)
            return;
        if (l->tag_match < l->tag_size && c == static_cast<unsigned char>(l->tag[l->tag_match])) {
            l->tag_match++;
            return;
        }
        if (l->tag_match == l->tag_size && (c == '\n' || c == '\r' || c == ';' || c == ')')) {
            back_to_code(l, at);
            code_byte(l, c, at);
            return;
        }
        l->tag_match = ~0u;
    }
    if (c == '\n') {
        l->tag_match = 0;
        f->pending = false;
        return;
    }
    if (f->escaped) {
        f->escaped = false;
        return;
    }
    if (f->interp != INTERP_NONE && c == '\\') {
        f->escaped = true;
        return;
    }
    interpolation(l, f, c, at);
}

// Lines of a comment that a line beginning with its tag ends: POD to
// =cut, =begin to =end.
void line_block_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    const char *tag = f->which == 0 ? "=cut" : "=end";
    if (f->run == 255) {
        if (c == '\n') {
            back_to_code(l, at);
            code_byte(l, c, at);
        }
        return;
    }
    if (c == '\n') {
        f->run = 0;
        return;
    }
    if (f->run != 254 && f->run < 4 && c == static_cast<unsigned char>(tag[f->run])) {
        if (++f->run == 4)
            f->run = 255; // the rest of this line, then code
        return;
    }
    f->run = 254;
}

void equals_word_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    static const char begin[] = "begin";
    if ((l->rules->features & LANG_POD) != 0) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            f->mode = MODE_LINE_BLOCK;
            f->which = 0;
            f->run = 254;
            mark(l, at - 1, CONTEXT_COMMENT);
            return;
        }
    } else if (f->run < 5 && c == static_cast<unsigned char>(begin[f->run])) {
        f->run++;
        return;
    } else if (f->run == 5 && blank(c)) {
        f->mode = MODE_LINE_BLOCK;
        f->which = 1;
        f->run = c == '\n' ? 0 : 254;
        mark(l, at - 6, CONTEXT_COMMENT);
        return;
    }
    back_to_code(l, at);
    code_byte(l, c, at);
}

void raw_delimiter_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (c == '(') {
        f->mode = MODE_RAW_STRING;
        f->run = 0;
        mark(l, at, CONTEXT_STRING);
        return;
    }
    if (l->tag_size < 16 && c != ')' && c != '\\' && !blank(c) && c != '"') {
        l->tag[l->tag_size++] = static_cast<char>(c);
        return;
    }
    // No raw string after all: an ordinary one.
    f->mode = MODE_STRING;
    f->close = '"';
    f->escapes = true;
    string_byte(l, c, at);
}

void raw_string_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    // ) then the delimiter then ": run counts the bytes matched.
    if (f->run == 0) {
        if (c == ')')
            f->run = 1;
        return;
    }
    if (f->run - 1u < l->tag_size) {
        if (c == static_cast<unsigned char>(l->tag[f->run - 1])) {
            f->run++;
            return;
        }
    } else if (c == '"') {
        back_to_code(l, at + 1);
        return;
    }
    f->run = c == ')' ? 1 : 0;
}

void regex_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (f->mode == MODE_REGEX_OR_COMMENT) {
        if (c == '/') {
            LexFrame *g = enter(l, MODE_LINE_COMMENT, at - 1);
            (void)g;
            return;
        }
        if (c == '*') {
            LexFrame *g = enter(l, MODE_BLOCK_COMMENT, at - 1);
            g->depth = 1;
            return;
        }
        f->mode = MODE_REGEX;
        mark(l, at - 1, CONTEXT_STRING);
    }
    if (f->escaped) {
        f->escaped = false;
        return;
    }
    if (c == '\\') {
        f->escaped = true;
        return;
    }
    if (c == '[')
        f->depth = 1;
    else if (c == ']')
        f->depth = 0;
    else if (c == '/' && f->depth == 0) {
        // The flags after it are part of the literal.
        f->mode = MODE_DOLLAR_NAME;
        f->run = 1;
        mark(l, at + 1, CONTEXT_STRING);
        return;
    } else if (c == '\n') {
        // No regular expression ends with its line: it was something else,
        // taken as an operand.
        back_to_code(l, at);
        l->last_sig = '"';
        code_byte(l, c, at);
    }
}

// After ': a character when a quote closes it within one character (or an
// escape), else code (a lifetime, a type variable).
void char_or_code_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (f->run == 0) {
        if (c == '\\') {
            f->mode = MODE_STRING;
            f->close = '\'';
            f->escapes = true;
            f->escaped = true;
            return;
        }
        if (c == '\'' || c == '\n') {
            // '' or a quote at a line end: an unended character.
            f->mode = MODE_STRING;
            f->close = '\'';
            f->escapes = true;
            string_byte(l, c, at);
            return;
        }
        f->run = 1;
        f->level = c >= 0xc0 ? (c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1) : 0;
        return;
    }
    if (f->level > 0 && (c & 0xc0) == 0x80) {
        f->level--;
        return;
    }
    if (c == '\'') {
        back_to_code(l, at + 1);
        l->last_sig = '\'';
        return;
    }
    // A lifetime or a type variable: code from the quote on.
    f->mode = MODE_CODE;
    f->run = 0;
    mark(l, l->quote_at, CONTEXT_CODE);
    code_byte(l, c, at);
}

// $name in a string: code while word bytes last (a regular expression's
// flags come here too, as string).
void dollar_name_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    LexFrame *f = frame(l);
    if (word_byte(c))
        return;
    if (f->run == 1) {
        // A regular expression is an operand: a / after it divides.
        back_to_code(l, at);
        l->last_sig = '"';
        l->last_sig_word_ends_keyword = false;
        code_byte(l, c, at);
        return;
    }
    pop_code(l, at);
    lex_byte(l, c, at);
}

void lex_byte(Lexer *l, unsigned char c, unsigned long long at)
{
    switch (frame(l)->mode) {
    case MODE_CODE:
    case MODE_TAG: code_byte(l, c, at); break;
    case MODE_LINE_COMMENT: line_comment_byte(l, c, at); break;
    case MODE_BLOCK_COMMENT: block_comment_byte(l, c, at); break;
    case MODE_STRING: string_byte(l, c, at); break;
    case MODE_RAW_DELIMITER: raw_delimiter_byte(l, c, at); break;
    case MODE_RAW_STRING: raw_string_byte(l, c, at); break;
    case MODE_LONG: long_byte(l, c, at); break;
    case MODE_LONG_OPEN: long_open_byte(l, c, at); break;
    case MODE_HEREDOC: heredoc_byte(l, c, at); break;
    case MODE_LINE_BLOCK: line_block_byte(l, c, at); break;
    case MODE_EQUALS_WORD: equals_word_byte(l, c, at); break;
    case MODE_REGEX:
    case MODE_REGEX_OR_COMMENT: regex_byte(l, c, at); break;
    case MODE_CHAR_OR_CODE: char_or_code_byte(l, c, at); break;
    case MODE_DOLLAR_NAME: dollar_name_byte(l, c, at); break;
    }
}

// The bytes of code that may begin or end something, by the rules.
void find_stops(Lexer *l)
{
    const LanguageRules *r = l->rules;
    bool *stops = l->stops;
    std::memset(stops, 0, sizeof l->stops);
    std::memset(l->opener_starts, 0, sizeof l->opener_starts);
    for (const char *line : r->line) {
        if (line != nullptr)
            stops[static_cast<unsigned char>(line[std::strlen(line) - 1])] = true;
    }
    // A block comment's opener stops code at its first byte, and the bytes
    // after it are then looked at one by one (Lexer::look): its last byte
    // is often an operator of its own (* in C), its first seldom.
    l->opener_look = 0;
    for (const BlockComment &b : r->block) {
        if (b.open == nullptr)
            continue;
        size_t n = std::strlen(b.open);
        stops[static_cast<unsigned char>(b.open[0])] = true;
        l->opener_starts[static_cast<unsigned char>(b.open[0])] = true;
        if (n - 1 > l->opener_look)
            l->opener_look = static_cast<unsigned char>(n - 1);
    }
    for (const QuoteRule &q : r->quotes) {
        if (q.quote != 0)
            stops[q.quote] = true;
    }
    unsigned f = r->features;
    if ((f & LANG_PREPROCESSOR) != 0)
        stops[static_cast<unsigned char>('#')] = true;
    if ((f & LANG_REGEX) != 0)
        stops[static_cast<unsigned char>('/')] = true;
    if ((f & (LANG_HEREDOC | LANG_PHP_HEREDOC | LANG_MARKUP)) != 0)
        stops[static_cast<unsigned char>('<')] = true;
    if ((f & (LANG_LONG_BRACKET | LANG_CMAKE_BRACKET)) != 0)
        stops[static_cast<unsigned char>('[')] = true;
    if ((f & (LANG_POD | LANG_RUBY_BEGIN)) != 0)
        stops[static_cast<unsigned char>('=')] = true;
    if ((f & LANG_CODE_ESCAPES) != 0)
        stops[static_cast<unsigned char>('\\')] = true;
    // Few enough for find_any (0: the table is read instead).
    l->stop_count = 0;
    for (unsigned c = 0; c < 256; c++) {
        if (!stops[c])
            continue;
        if (l->stop_count == sizeof l->stop_set) {
            l->stop_count = 0;
            break;
        }
        l->stop_set[l->stop_count++] = static_cast<unsigned char>(c);
    }
}

// The first byte from p on that is in the set of n bytes (n at most 8),
// or end: sixteen bytes at a time where the processor can.
const unsigned char *find_any(const unsigned char *p, const unsigned char *end, const unsigned char *set,
                              unsigned n)
{
#ifdef __SSE2__
    __m128i wanted[8];
    for (unsigned i = 0; i < n; i++)
        wanted[i] = _mm_set1_epi8(static_cast<char>(set[i]));
    while (end - p >= 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_setzero_si128();
        for (unsigned i = 0; i < n; i++)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, wanted[i]));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; p++) {
        for (unsigned i = 0; i < n; i++) {
            if (*p == set[i])
                return p;
        }
    }
    return end;
}

// Whether the code frame in hand may pass over bytes that are no stop:
// none of them then changes anything but the history and the line's
// blankness (and, for a regular expression's sake, the last byte of code).
bool skips_code(const Lexer *l)
{
    const LexFrame *f = &l->stack[l->top];
    return f->mode == MODE_CODE && f->close == 0 && !l->reading_tag && l->tag_match != 1 && !l->include_line
           && !l->code_escaped
           && !l->tag_pending && l->look == 0 && (l->rules->features & LANG_MARKUP) == 0;
}

// The bytes from p to end that code passes over, taken in at once.
void pass_code(Lexer *l, const unsigned char *p, const unsigned char *end)
{
    size_t n = static_cast<size_t>(end - p);
    bool word_goes_on = l->history_size > 0 && word_byte(back(l, 0));
    for (const unsigned char *q = n > LEXER_HISTORY ? end - LEXER_HISTORY : p; q < end; q++)
        remember(l, *q);
    // Blank since the last line feed: the bytes after the run's last one
    // are all blank, or the run is and the line was.
    for (const unsigned char *q = end; q > p; q--) {
        if (q[-1] == '\n') {
            l->line_blank = true;
            break;
        }
        if (!blank(q[-1])) {
            l->line_blank = false;
            break;
        }
    }
    if ((l->rules->features & LANG_REGEX) != 0) {
        const unsigned char *q = end;
        while (q > p && blank(q[-1]))
            q--;
        if (q == p)
            return;
        if (!word_byte(q[-1])) {
            l->last_sig = q[-1];
            return;
        }
        const unsigned char *w = q;
        while (w > p && word_byte(w[-1]))
            w--;
        unsigned size = static_cast<unsigned>(q - w);
        if (w == p && word_goes_on) {
            // The word began before these bytes.
            if (l->word_size + size <= sizeof l->word)
                std::memcpy(l->word + l->word_size, w, size);
            l->word_size += size;
        } else {
            l->word_size = size;
            if (size <= sizeof l->word)
                std::memcpy(l->word, w, size);
        }
        l->last_sig = q[-1];
        l->last_sig_word_ends_keyword = l->word_size <= sizeof l->word && keyword_before_operand(l->word, l->word_size);
    }
}

// Where a comment or string in hand can pass over bytes, up to the next
// one that matters; p itself when it cannot.
const unsigned char *pass_literal(Lexer *l, const unsigned char *p, const unsigned char *end)
{
    LexFrame *f = &l->stack[l->top];
    const unsigned char *q = p;
    switch (f->mode) {
    case MODE_LINE_COMMENT: {
        if (f->opening != 0 || f->escaped)
            return p;
        bool splice = (l->rules->features & LANG_SPLICE) != 0;
        static const unsigned char line_end[] = {'\n', '\\'};
        return find_any(q, end, line_end, splice ? 2 : 1);
    }
    case MODE_BLOCK_COMMENT: {
        const BlockComment *b = &l->rules->block[f->which];
        unsigned char close = static_cast<unsigned char>(b->close[std::strlen(b->close) - 1]);
        unsigned char open = b->nests ? static_cast<unsigned char>(b->open[std::strlen(b->open) - 1]) : close;
        const unsigned char ends[] = {close, open};
        q = find_any(q, end, ends, 2);
        size_t n = static_cast<size_t>(q - p);
        for (const unsigned char *h = n > LEXER_HISTORY ? q - LEXER_HISTORY : p; h < q; h++)
            remember(l, *h);
        return q;
    }
    case MODE_STRING: {
        if (f->opening != 0 || f->escaped || f->pending || (f->level > 0 && f->run > 0))
            return p;
        unsigned char close = f->close;
        const unsigned char ends[] = {close, '\\', '\n', '$', '#', '{'};
        q = find_any(q, end, ends, f->interp != INTERP_NONE ? 6 : 3);
        if (q > p)
            f->run = 0;
        return q;
    }
    default:
        return p;
    }
}

} // namespace

void lexer_init(Lexer *lexer)
{
    *lexer = Lexer();
}

void lexer_free(Lexer *lexer)
{
    std::free(lexer->marks);
    lexer->marks = nullptr;
    lexer->room = lexer->count = lexer->head = 0;
}

void lexer_start(Lexer *lexer, const LanguageRules *rules)
{
    ContextMark *marks = lexer->marks;
    size_t room = lexer->room;
    *lexer = Lexer();
    lexer->marks = marks;
    lexer->room = room;
    lexer->rules = rules;
    lexer->line_blank = true;
    find_stops(lexer);
    mark(lexer, 0, CONTEXT_CODE);
}

bool lexer_feed(Lexer *lexer, const unsigned char *data, size_t size)
{
    const unsigned char *p = data;
    const unsigned char *end = data + size;
    while (p < end && !lexer->failed) {
        const unsigned char *q = p;
        if (skips_code(lexer)) {
            if (lexer->stop_count > 0)
                q = find_any(q, end, lexer->stop_set, lexer->stop_count);
            else
                while (q < end && !lexer->stops[*q])
                    q++;
            if (q > p)
                pass_code(lexer, p, q);
        } else {
            q = pass_literal(lexer, p, end);
        }
        if (q == end)
            break;
        if (lexer->look > 0)
            lexer->look--;
        lex_byte(lexer, *q, lexer->fed + static_cast<size_t>(q - data));
        // In code after it, an opener's first byte makes the next ones
        // looked at.
        if (lexer->opener_starts[*q] && lexer->stack[lexer->top].mode == MODE_CODE)
            lexer->look = lexer->opener_look;
        p = q + 1;
    }
    lexer->fed += size;
    return !lexer->failed;
}

bool lexer_unterminated(const Lexer *lexer)
{
    const LexFrame *f = &lexer->stack[lexer->top];
    // A line comment, POD and a regular expression's flags may end with the file.
    if (f->mode == MODE_LINE_COMMENT || (f->mode == MODE_LINE_BLOCK && f->which == 0)
        || (f->mode == MODE_DOLLAR_NAME && lexer->top == 0))
        return false;
    return lexer->top > 0 || context_of(lexer) != CONTEXT_CODE || lexer->tag_pending;
}

unsigned char lexer_context_at(Lexer *lexer, unsigned long long offset)
{
    while (lexer->head + 1 < lexer->count && lexer->marks[lexer->head + 1].at <= offset)
        lexer->head++;
    return lexer->count > 0 ? lexer->marks[lexer->head].context : static_cast<unsigned char>(CONTEXT_CODE);
}
