// The lexical contexts of a file: which bytes lie in code, in a comment or
// in a string literal, by the rules of the file's language.
//
// The lexer is fed the file in pieces of any size and decides each byte as
// it comes, with no look-ahead: where a construct is known only from a
// later byte (a Python string's prefix, a block comment's opener), the
// bytes already seen are given their context again, which is why a reader
// asks about a byte only once the bytes after it have been fed.  It keeps
// the places where the context changes, and a reader that asks in
// increasing order of offset (lexer_context_at) lets it drop the ones
// behind, so memory does not grow with the file.
#ifndef TOKSWAP_FILES_LEXER_H
#define TOKSWAP_FILES_LEXER_H

#include "where.h"

#include <cstddef>

struct LanguageRules;

// The rules for a file of this name (its last component decides, as for the
// types of -t), or null when its type has none or it has no known type.
const LanguageRules *rules_for_name(const char *name);
// The rules of the type called name, or null.
const LanguageRules *rules_for_type(const char *name);

struct ContextMark {
    unsigned long long at; // from this byte on ...
    unsigned char context; // ... the bytes are in this context
};

enum { LEXER_STACK = 16, LEXER_TAG = 64, LEXER_HISTORY = 16 };

// Where the lexer is: a mode and what it needs to know to leave it.
struct LexFrame {
    unsigned char mode;
    unsigned char close;     // the byte that ends it (a quote, or } or ) of interpolated code)
    unsigned char open;      // the byte that nests it ({ or ( of interpolated code)
    unsigned char interp;    // how code is interpolated into the string (lexer.cpp)
    bool escapes;            // a backslash escapes the next byte
    bool multiline;          // a line feed does not end it
    bool triple;             // three quotes close it
    bool fstring;            // braces are code, doubled braces literal
    unsigned char level;     // hashes of a raw string, equals signs of a long bracket
    unsigned char run;       // bytes of the closing sequence seen so far
    unsigned char opening;   // quotes of the opening seen so far
    bool escaped;
    bool pending;            // the byte before may begin something (a $, a {, a backslash)
    unsigned depth;          // nesting depth of a block comment or of brackets in code
    unsigned char which;     // which block comment of the rules
};

struct Lexer {
    const LanguageRules *rules;
    LexFrame stack[LEXER_STACK];
    unsigned top; // stack[top] is the current frame
    unsigned long long fed; // bytes fed so far
    // The last bytes of code, for constructs known from their end.
    unsigned char history[LEXER_HISTORY];
    unsigned history_size;
    unsigned history_at;
    bool line_blank;      // nothing but blanks since the last line feed
    unsigned char last_sig; // the last byte of code that is no blank
    bool last_sig_word_ends_keyword; // ... a word that precedes an operand (JavaScript)
    unsigned char sig_before;        // the two before the last byte of code that is no word
    bool sig_before_keyword;
    // Here-documents: the tag whose line ends the body.
    char tag[LEXER_TAG];
    unsigned tag_size;
    bool tag_pending;     // the body starts at the next line feed
    bool tag_quoted;      // no expansion in the body
    bool tag_indented;    // the closing tag may be indented
    bool reading_tag;     // the tag's bytes are being read
    unsigned char tag_quote;
    unsigned tag_match;   // bytes of the tag matched on this line; -1u: no match on it
    unsigned long long quote_at; // where a ' that may open a character is
    bool include_line;
    bool code_escaped;    // the byte before, in code, was a backslash that escapes    // C: after #include, < opens a string
    unsigned char word[12]; // the code word being read, for the keywords that matter
    unsigned word_size;
    // The bytes that code cannot pass over without a look (the rest are
    // skipped in a tight loop): the ends of openers, quotes, line feeds.
    bool stops[256];
    unsigned char stop_set[8]; // the stops, when they are this few
    unsigned stop_count;
    bool opener_starts[256];   // first bytes of block comments' openers
    unsigned char opener_look; // the bytes after one that are looked at
    unsigned char look;        // ... and how many are still to be
    // The marks of the context changes; those before head are no longer needed.
    ContextMark *marks;
    size_t count;
    size_t room;
    size_t head;
    bool failed; // memory ran out
};

void lexer_init(Lexer *lexer);
void lexer_free(Lexer *lexer);
// Starts a new file, read by these rules (not null).
void lexer_start(Lexer *lexer, const LanguageRules *rules);
// Decides size more bytes of the file; false when memory ran out.
bool lexer_feed(Lexer *lexer, const unsigned char *data, size_t size);
// Whether the file, all fed, ended inside a comment or a string.
bool lexer_unterminated(const Lexer *lexer);
// The context of the byte at offset, which must be fed; the offsets asked
// about must not decrease from one call to the next.
unsigned char lexer_context_at(Lexer *lexer, unsigned long long offset);

#endif
