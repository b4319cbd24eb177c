#include "contexts/languages.h"

#include "select/types.h"

#include <cstring>

namespace {

constexpr unsigned char E = QUOTE_ESCAPES;
constexpr unsigned char M = QUOTE_MULTILINE;
constexpr unsigned char T = QUOTE_TRIPLE;

constexpr unsigned C_FAMILY = LANG_PREPROCESSOR | LANG_SPLICE;
constexpr unsigned CPP = C_FAMILY | LANG_RAW_PAREN | LANG_DIGIT_QUOTE;
constexpr unsigned SHELL = LANG_HASH_WORD | LANG_HEREDOC | LANG_DOLLAR_QUOTE;

const LanguageRules rules[] = {
    {"c", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"cmake", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR_BRACE}}, LANG_CMAKE_BRACKET},
    {"cpp", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"cs", {"//"}, {{"/*", "*/", false}}, {{'"', E | T}, {'\'', E}}, LANG_PREPROCESSOR | LANG_VERBATIM},
    {"css", {}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"dockerfile", {"#"}, {}, {{'"', E}, {'\'', 0}}, LANG_LINE_START},
    {"elixir", {"#"}, {}, {{'"', E | M | T, INTERP_HASH_BRACE}, {'\'', E | M | T, INTERP_HASH_BRACE}}, 0},
    {"erlang", {"%"}, {}, {{'"', E | M}, {'\'', E}}, LANG_DOLLAR_CHAR},
    {"go", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', M}}, 0},
    {"haskell", {"--"}, {{"{-", "-}", true}}, {{'"', E}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"html", {}, {{"<!--", "-->", false}}, {{'"', M}, {'\'', M}}, LANG_MARKUP},
    {"ini", {";", "#"}, {}, {}, LANG_LINE_START},
    {"java", {"//"}, {{"/*", "*/", false}}, {{'"', E | T}, {'\'', E}}, 0},
    {"js", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', E | M, INTERP_DOLLAR_BRACE}}, LANG_REGEX},
    {"json", {}, {}, {{'"', E}}, 0},
    {"julia", {"#"}, {{"#=", "=#", true}}, {{'"', E | M | T, INTERP_DOLLAR}, {'\'', E}, {'`', E | M, INTERP_DOLLAR}},
     LANG_SHORT_CHAR | LANG_PRIME},
    {"kotlin", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E}}, 0},
    {"lua", {"--"}, {}, {{'"', E}, {'\'', E}}, LANG_LONG_BRACKET},
    {"make", {"#"}, {}, {}, LANG_SPLICE},
    {"meson", {"#"}, {}, {{'\'', E | T}}, 0},
    {"objc", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, C_FAMILY},
    {"objcpp", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, CPP},
    {"ocaml", {}, {{"(*", "*)", true}}, {{'"', E | M}, {'\'', E}}, LANG_SHORT_CHAR | LANG_PRIME},
    {"perl", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}, {'\'', E | M}, {'`', E | M, INTERP_DOLLAR}},
     LANG_POD | LANG_HEREDOC | LANG_HASH_WORD},
    {"php", {"//", "#"}, {{"/*", "*/", false}}, {{'"', E | M, INTERP_DOLLAR}, {'\'', E | M}, {'`', E | M, INTERP_DOLLAR}},
     LANG_PHP_HEREDOC},
    {"proto", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}}, 0},
    {"python", {"#"}, {}, {{'"', E | T, INTERP_BRACE}, {'\'', E | T, INTERP_BRACE}}, LANG_PY_PREFIX},
    {"r", {"#"}, {}, {{'"', E | M}, {'\'', E | M}}, 0},
    {"ruby", {"#"}, {}, {{'"', E | M, INTERP_HASH_BRACE}, {'\'', E | M}, {'`', E | M, INTERP_HASH_BRACE}},
     LANG_RUBY_BEGIN | LANG_HEREDOC},
    {"rust", {"//"}, {{"/*", "*/", true}}, {{'"', E | M}, {'\'', E}}, LANG_RUST},
    {"scala", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_DOLLAR}, {'\'', E}}, LANG_SHORT_CHAR | LANG_SCALA_INTERP},
    {"sh", {"#"}, {}, {{'"', E | M, INTERP_DOLLAR}, {'\'', M}, {'`', E | M, INTERP_DOLLAR}}, SHELL},
    {"sql", {"--", "#"}, {{"/*", "*/", false}}, {{'\'', E | M}}, 0},
    {"swift", {"//"}, {{"/*", "*/", true}}, {{'"', E | T, INTERP_PAREN}}, LANG_HASH_RAW},
    {"toml", {"#"}, {}, {{'"', E | T}, {'\'', T}}, 0},
    {"ts", {"//"}, {{"/*", "*/", false}}, {{'"', E}, {'\'', E}, {'`', E | M, INTERP_DOLLAR_BRACE}}, LANG_REGEX},
    {"xml", {}, {{"<!--", "-->", false}}, {{'"', M}, {'\'', M}}, LANG_MARKUP},
    {"yaml", {"#"}, {}, {{'"', E | M}, {'\'', M}}, LANG_HASH_AFTER_BLANK},
};

const LanguageRules *rules_named(const char *name)
{
    for (const LanguageRules &r : rules) {
        if (std::strcmp(r.type, name) == 0)
            return &r;
    }
    return nullptr;
}

} // namespace

const LanguageRules *language_rules_at(size_t i)
{
    return i < sizeof rules / sizeof rules[0] ? &rules[i] : nullptr;
}

const LanguageRules *rules_for_type(const char *name)
{
    return rules_named(name);
}

const LanguageRules *rules_for_name(const char *name)
{
    const FileType *type = file_type_of(name);
    return type != nullptr ? rules_named(type->name) : nullptr;
}
