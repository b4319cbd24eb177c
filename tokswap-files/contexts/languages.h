// The lexical rules of each language, as data: one row a language, with
// flags for the constructs that need code of their own (lexer.cpp).
#ifndef TOKSWAP_FILES_LANGUAGES_H
#define TOKSWAP_FILES_LANGUAGES_H

#include "contexts/lexer.h"

struct BlockComment {
    const char *open = nullptr;
    const char *close = nullptr;
    bool nests = false;
};

enum QuoteFlags : unsigned char {
    QUOTE_ESCAPES = 1,   // a backslash escapes the next byte
    QUOTE_MULTILINE = 2, // a line feed does not end the string
    QUOTE_TRIPLE = 4,    // three quotes open a string that three close, over lines
};

// How code is put inside a string.
enum Interpolation : unsigned char {
    INTERP_NONE,
    INTERP_DOLLAR_BRACE, // ${...}
    INTERP_DOLLAR,       // ${...}, $(...) and $name
    INTERP_BRACE,        // {...}, with {{ a brace
    INTERP_HASH_BRACE,   // #{...}
    INTERP_PAREN,        // \(...)
};

struct QuoteRule {
    unsigned char quote = 0; // 0 ends the list
    unsigned char flags = 0;
    unsigned char interp = INTERP_NONE;
};

enum LanguageFeature : unsigned {
    LANG_PREPROCESSOR = 1u << 0,  // # directives; #include <...> is a string
    LANG_RAW_PAREN = 1u << 1,     // R"delim(...)delim", with L, u, U, u8 before R
    LANG_SPLICE = 1u << 2,        // a backslash before a line feed joins the lines
    LANG_DIGIT_QUOTE = 1u << 3,   // ' after a digit or letter separates digits, but after L, u, U, u8
    LANG_RUST = 1u << 4,          // r#"..."#, b"...", b'.', and 'a a lifetime
    LANG_SHORT_CHAR = 1u << 5,    // ' opens a character only when one closes it soon: 'a is code
    LANG_PRIME = 1u << 6,         // ' after a word character belongs to the word
    LANG_PY_PREFIX = 1u << 7,     // r, b, u, f and their pairs before a quote
    LANG_REGEX = 1u << 8,         // / opens a regular expression where an operand may start
    LANG_HASH_WORD = 1u << 9,     // # opens a comment only where a word may start
    LANG_LINE_START = 1u << 10,   // line comments only at the start of a line
    LANG_HEREDOC = 1u << 11,      // <<TAG, <<-TAG, <<'TAG', <<"TAG" (and <<~TAG)
    LANG_PHP_HEREDOC = 1u << 12,  // <<<TAG
    LANG_LONG_BRACKET = 1u << 13, // [[...]], [==[...]==] strings, --[[...]] comments
    LANG_CMAKE_BRACKET = 1u << 14, // [[...]] arguments, #[[...]] comments
    LANG_MARKUP = 1u << 15,       // <!-- --> comments, quotes only inside tags
    LANG_POD = 1u << 16,          // =word at the start of a line opens a comment to =cut
    LANG_RUBY_BEGIN = 1u << 17,   // =begin ... =end
    LANG_VERBATIM = 1u << 18,     // @"..." takes no escapes; $"..." interpolates {...}
    LANG_HASH_RAW = 1u << 19,     // #"..."#: as many hashes close it
    LANG_DOLLAR_CHAR = 1u << 20,  // $c is a character
    LANG_DOLLAR_QUOTE = 1u << 21, // $'...' takes escapes
    LANG_SCALA_INTERP = 1u << 22, // a word before a quote (s"..." f"...") interpolates $
    LANG_HASH_AFTER_BLANK = 1u << 23, // # opens a comment only after a blank or at a line start
    LANG_ESCAPED_OPENER = 1u << 24, // a backslash before a line comment's opener makes it none
    LANG_CODE_ESCAPES = 1u << 25,   // in code, a backslash makes the next byte a plain one (\" \# \')
};

struct LanguageRules {
    const char *type = nullptr;
    const char *line[3] = {};
    BlockComment block[2] = {};
    QuoteRule quotes[5] = {};
    unsigned features = 0;
};

// The rules in the order of the type table's names.
const LanguageRules *language_rules_at(size_t i);

#endif
