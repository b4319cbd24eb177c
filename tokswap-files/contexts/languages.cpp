/*
 * Holds a constant table of lexical rules, one row a language, and three ways to reach a row. A
 * lookup by type compares the rows' names directly, a lookup by name asks file_type_of for the
 * type first, and a lookup by index lets a caller walk the table. The pointers handed out lead
 * into the table itself, so they stay good while the lexer reads its rules through them and are
 * not to be freed. A null result means that no row was found.
 */
#include "contexts/languages.h"

#include "select/types.h"

#include <cstring>

namespace {

// These have to stay constants: E | T is an int, and a braced row takes it as an unsigned char
// only because its value, 5, is known at compile time to fit.
constexpr unsigned char E = QUOTE_ESCAPES;
constexpr unsigned char M = QUOTE_MULTILINE;
// The lexer makes a triple-quoted string multiline by itself, so T without M still ends a plain
// string at its line feed: with E | T, "a stops at the line's end while """a runs on.
constexpr unsigned char T = QUOTE_TRIPLE;

constexpr unsigned C_FAMILY = LANG_PREPROCESSOR | LANG_SPLICE;
// The c row uses this set too, so in C as well 1'000 is a number with a separator while L'a' is a
// character; objc takes only C_FAMILY.
constexpr unsigned CPP = C_FAMILY | LANG_RAW_PAREN | LANG_DIGIT_QUOTE;
// The lexer also takes LANG_DOLLAR_QUOTE as the sign of a shell when it reads a here-document's
// tag: blanks may come before the tag, and a backslash there quotes it.
constexpr unsigned SHELL = LANG_HASH_WORD | LANG_HEREDOC | LANG_DOLLAR_QUOTE | LANG_CODE_ESCAPES;

// A quote without a third value has no interpolation of its own, but some flags overrule the row:
// with LANG_PY_PREFIX the prefix decides, so f"{x}" holds code and "{x}" does not, whatever the
// row says. Markup rows need their <!-- pair first, because the lexer opens block 0 for it without
// a search. The lexer also compares the name "ruby", to pick #{...} for here-documents, so that
// row cannot be renamed alone.
const LanguageRules rules[] = {
    {"ada", {"--"}, {}, {{'"', 0}, {'\'', 0}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"asm", {";"}, {{"/*", "*/", false}}, {{'"', E}}, 0},
    {"awk", {"#"}, {}, {{'"', E}}, LANG_REGEX},
    {"bazel", {"#"}, {}, {{'"', E | T}, {'\'', E | T}}, LANG_PY_PREFIX},
    {"c", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"clojure", {";"}, {}, {{'"', E | M}}, 0},
    {"cmake", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR_BRACE}}, LANG_CMAKE_BRACKET},
    {"coffeescript", {"#"}, {}, {{'"', E | M | T, INTERP_HASH_BRACE}, {'\'', E | M | T}}, 0},
    {"cpp", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"crystal", {"#"}, {}, {{'"', E | M, INTERP_HASH_BRACE}, {'\'', E}}, 0},
    {"cs", {"//"}, {{"/*", "*/", false}}, {{'"', E | T}, {'\'', E}}, LANG_PREPROCESSOR | LANG_VERBATIM},
    {"css", {}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"cuda", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"cython", {"#"}, {}, {{'"', E | T, INTERP_BRACE}, {'\'', E | T, INTERP_BRACE}}, LANG_PY_PREFIX},
    {"d", {"//"}, {{"/*", "*/", false}, {"/+", "+/", true}}, {{'"', E | M}, {'\'', E}, {'`', M}}, 0},
    {"dart", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E | T, INTERP_DOLLAR}}, 0},
    {"docker", {"#"}, {}, {{'"', E}, {'\'', 0}}, LANG_LINE_START},
    {"elisp", {";"}, {}, {{'"', E | M}}, 0},
    {"elixir", {"#"}, {}, {{'"', E | M | T, INTERP_HASH_BRACE}, {'\'', E | M | T, INTERP_HASH_BRACE}}, 0},
    {"elm", {"--"}, {{"{-", "-}", true}}, {{'"', E | T}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"erlang", {"%"}, {}, {{'"', E | M}, {'\'', E}}, LANG_DOLLAR_CHAR},
    {"fish", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}, {'\'', E | M}}, LANG_HASH_WORD | LANG_CODE_ESCAPES},
    {"fortran", {"!"}, {}, {{'"', 0}, {'\'', 0}}, 0},
    {"fsharp", {"//"}, {{"(*", "*)", true}}, {{'"', E | T}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"gn", {"#"}, {}, {{'"', E, INTERP_DOLLAR}}, 0},
    {"go", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', M}}, 0},
    {"graphql", {"#"}, {}, {{'"', E | T}}, 0},
    {"groovy", {"//"}, {{"/*", "*/", false}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E | T}}, 0},
    {"haskell", {"--"}, {{"{-", "-}", true}}, {{'"', E}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"html", {}, {{"<!--", "-->", false}}, {{'"', M}, {'\'', M}}, LANG_MARKUP},
    {"ini", {";", "#"}, {}, {}, LANG_LINE_START},
    {"java", {"//"}, {{"/*", "*/", false}}, {{'"', E | T}, {'\'', E}}, 0},
    {"js", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', E | M, INTERP_DOLLAR_BRACE}}, LANG_REGEX},
    {"json", {}, {}, {{'"', E}}, 0},
    {"julia", {"#"}, {{"#=", "=#", true}}, {{'"', E | M | T, INTERP_DOLLAR}, {'\'', E}, {'`', E | M, INTERP_DOLLAR}},
     LANG_SHORT_CHAR | LANG_PRIME},
    {"kotlin", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E}}, 0},
    {"less", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"lisp", {";"}, {{"#|", "|#", true}}, {{'"', E | M}}, 0},
    {"lua", {"--"}, {}, {{'"', E}, {'\'', E}}, LANG_LONG_BRACKET},
    {"make", {"#"}, {}, {}, LANG_SPLICE | LANG_ESCAPED_OPENER},
    {"matlab", {"%"}, {}, {{'"', 0}, {'\'', 0}}, LANG_PRIME},
    {"meson", {"#"}, {}, {{'\'', E | T}}, 0},
    {"nim", {"#"}, {{"#[", "]#", true}}, {{'"', E | T}, {'\'', E}}, 0},
    {"nix", {"#"}, {{"/*", "*/", false}}, {{'"', E | M, INTERP_DOLLAR_BRACE}}, 0},
    {"objc", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, C_FAMILY},
    {"objcpp", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"ocaml", {}, {{"(*", "*)", true}}, {{'"', E | M}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"pascal", {"//"}, {{"{", "}", false}, {"(*", "*)", false}}, {{'\'', 0}}, 0},
    {"perl", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}, {'\'', E | M}, {'`', E | M, INTERP_DOLLAR}},
     LANG_POD | LANG_HEREDOC | LANG_HASH_WORD},
    {"php", {"//", "#"}, {{"/*", "*/", false}}, {{'"', E | M, INTERP_DOLLAR}, {'\'', E | M}, {'`', E | M, INTERP_DOLLAR}},
     LANG_PHP_HEREDOC},
    {"powershell", {"#"}, {{"<#", "#>", false}}, {{'"', M, INTERP_DOLLAR}, {'\'', M}}, 0},
    {"proto", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"purs", {"--"}, {{"{-", "-}", true}}, {{'"', E | T}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"python", {"#"}, {}, {{'"', E | T, INTERP_BRACE}, {'\'', E | T, INTERP_BRACE}}, LANG_PY_PREFIX},
    {"qml", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', E | M, INTERP_DOLLAR_BRACE}}, LANG_REGEX},
    {"r", {"#"}, {}, {{'"', E | M}, {'\'', E | M}}, 0},
    {"racket", {";"}, {{"#|", "|#", true}}, {{'"', E | M}}, 0},
    {"ruby", {"#"}, {}, {{'"', E | M, INTERP_HASH_BRACE}, {'\'', E | M}, {'`', E | M, INTERP_HASH_BRACE}},
     LANG_RUBY_BEGIN | LANG_HEREDOC},
    {"rust", {"//"}, {{"/*", "*/", true}}, {{'"', E | M}, {'\'', E}}, LANG_RUST},
    {"sass", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"scala", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E}}, LANG_SHORT_CHAR | LANG_SCALA_INTERP},
    {"scheme", {";"}, {{"#|", "|#", true}}, {{'"', E | M}}, 0},
    {"sh", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}, {'\'', M}, {'`', E | M, INTERP_DOLLAR}}, SHELL},
    {"solidity", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"sql", {"--", "#"}, {{"/*", "*/", false}}, {{'\'', E | M}}, 0},
    {"svelte", {}, {{"<!--", "-->", false}}, {{'"', M}, {'\'', M}}, LANG_MARKUP},
    {"swift", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_PAREN}}, LANG_HASH_RAW},
    {"tcl", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}}, LANG_HASH_WORD | LANG_CODE_ESCAPES},
    {"terraform", {"#", "//"}, {{"/*", "*/", false}}, {{'"', E, INTERP_DOLLAR_BRACE}}, LANG_HEREDOC},
    {"tex", {"%"}, {}, {}, LANG_ESCAPED_OPENER},
    {"thrift", {"//", "#"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"toml", {"#"}, {}, {{'"', E | T}, {'\'', T}}, 0},
    {"ts", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', E | M, INTERP_DOLLAR_BRACE}}, LANG_REGEX},
    {"vala", {"//"}, {{"/*", "*/", false}}, {{'"', E | T}, {'\'', E}}, 0},
    {"vb", {"'"}, {}, {{'"', 0}}, 0},
    {"verilog", {"//"}, {{"/*", "*/", false}}, {{'"', E}}, 0},
    {"vhdl", {"--"}, {{"/*", "*/", false}}, {{'"', 0}, {'\'', 0}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"xml", {}, {{"<!--", "-->", false}}, {{'"', M}, {'\'', M}}, LANG_MARKUP},
    {"yaml", {"#"}, {}, {{'"', E | M}, {'\'', M}}, LANG_HASH_AFTER_BLANK},
    {"zig", {"//"}, {}, {{'"', E}, {'\'', E}}, 0},
};

// Compares row by row and in exact case, so the order of the rows does not matter here. The name
// must not be null, since strcmp reads it.
const LanguageRules *rules_named(const char *name)
{
    // By reference, so that &r is the row in the table; the address of a copy would dangle after
    // the return.
    for (const LanguageRules &r : rules) {
        if (std::strcmp(r.type, name) == 0)
            return &r;
    }
    return nullptr;
}

} // namespace

// Null past the last row, so a caller can count up from 0 until it gets null.
const LanguageRules *language_rules_at(size_t i)
{
    return i < sizeof rules / sizeof rules[0] ? &rules[i] : nullptr;
}

const LanguageRules *rules_for_type(const char *name)
{
    return rules_named(name);
}

// Null has two causes that the caller cannot tell apart: file_type_of found no type, or the type
// it found has no row in the table.
const LanguageRules *rules_for_name(const char *name)
{
    const FileType *type = file_type_of(name);
    return type != nullptr ? rules_named(type->name) : nullptr;
}
