// The lexical contexts of each language family: a table of small texts,
// each holding one construct, with the contexts the rules must give them,
// written as --show-contexts writes them without colour.  Each text is also
// fed a byte at a time, since the lexer decides every byte as it comes and
// must come to the same contexts whatever the pieces.
#include "contexts/lexer.h"
#include "contexts/show.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A row is fed through the lexer twice by the same test: once whole, its marked form compared with
// the table, and once byte by byte. The last field has a default, so a row gives four values
// unless it must opt out of the question asked after each word.
struct ContextCase {
    const char *name;
    // Key looked up with rules_for_type. It must be a type that has rules, since the test ends the
    // row when the lookup gives null.
    const char *type;
    std::string text;
    // The text again with [[string:...]] and [[comment:...]] around the spans that are not code.
    // Taking the marks out must give the text back byte for byte. The marks are not escaped: in
    // the Lua row the string [==[ b ]] c ]==] is followed directly by the closing ]], so five
    // brackets and signs in a row there are no typing mistake.
    std::string marked;
    // Whether each word's context is known once the byte after it has come.
    // Not in Rust's r#"...": the r, which could begin a raw identifier
    // (r#type), is judged at the #, before the quote makes it a string's.
    bool known_after_word = true;
};

// Two conventions hold for expected values. The line feed that ends a line comment stays outside
// its mark, while one after a splice is inside: // d, a backslash, a line feed and e are one
// comment. In an interpolated string the opening sign and the closing brace belong to the string
// and what lies between is code, so f"a{b}" is marked as the string f"a{, the code b and the
// string }".
const ContextCase context_cases[] = {
    // C and C++.
    {"C comments, a splice continuing a line comment", "c", "a /* b */ c // d \\\ne\nf",
     "a [[comment:/* b */]] c [[comment:// d \\\ne]]\nf"},
    {"C strings and characters with escapes", "c", "s = \"a\\\"b\" + 'c' + '\\'';",
     "s = [[string:\"a\\\"b\"]] + [[string:'c']] + [[string:'\\'']];"},
    {"C: an unended string ends with its line", "c", "s = \"a\nb", "s = [[string:\"a]]\nb"},
    {"C: #include's file name is a string, a #define's body code", "c",
     "#include <a.h>\n  # include \"b.h\"\n#define N (a < b)\nx < y",
     "#include [[string:<a.h>]]\n  # include [[string:\"b.h\"]]\n#define N (a < b)\nx < y"},
    {"C++ raw strings, with and without a delimiter", "cpp", "R\"x(a )\" b)x\" c + LR\"(d)\" e",
     "[[string:R\"x(a )\" b)x\"]] c + [[string:LR\"(d)\"]] e"},
    {"C++ prefixes belong to the literal; a digit separator is no quote", "cpp", "u8\"a\" L'b' 1'000 x",
     "[[string:u8\"a\"]] [[string:L'b']] 1'000 x"},
    {"C: /*/ does not close the comment it opens", "c", "/*/ a */ b", "[[comment:/*/ a */]] b"},
    {"C: an unended block comment runs to the end", "c", "a /* b\nc", "a [[comment:/* b\nc]]"},
    // Python.
    {"Python prefixes and quotes", "python", "r'a\\'' + b\"c\" + rb'd' + u'e'",
     "[[string:r'a\\'']] + [[string:b\"c\"]] + [[string:rb'd']] + [[string:u'e']]"},
    {"Python triple quotes over lines, and an empty string", "python", "'''a\n'b''' + \"\" + x",
     "[[string:'''a\n'b''']] + [[string:\"\"]] + x"},
    {"Python f-strings: braces are code, doubled braces a brace", "python", "f\"a{b}c{{d}}{e!r:>4}\" # f",
     "[[string:f\"a{]]b[[string:}c{{d}}{]]e!r:>4[[string:}\"]] [[comment:# f]]"},
    {"Python: a string in an f-string's braces", "python", "f'{d[\"k\"]}'", "[[string:f'{]]d[[[string:\"k\"]]][[string:}']]"},
    {"Python: a word ending in a prefix letter is no prefix", "python", "bar'x'", "bar[[string:'x']]"},
    // Shell.
    {"shell: expansions in double quotes are code, single quotes are not", "sh",
     "echo \"a $b ${c} $(d) e\" 'f $g' $'h\\'i'",
     "echo [[string:\"a $]]b[[string: ${]]c[[string:} $(]]d[[string:) e\"]] [[string:'f $g']] [[string:$'h\\'i']]"},
    {"shell: # opens a comment only where a word starts", "sh", "a#b ${#c} $# d # e",
     "a#b ${#c} $# d [[comment:# e]]"},
    {"shell: here-documents, expanded or quoted", "sh", "cat <<EOF\na $b\nEOF\ncat <<- 'X'\nc $d\n\tX\ne",
     "cat <<EOF\n[[string:a $]]b[[string:\nEOF]]\ncat <<- 'X'\n[[string:c $d\n\tX]]\ne"},
    {"shell: a shift is no here-document", "sh", "x=$((1<<2))\ny", "x=$((1<<2))\ny"},
    {"shell: a backslash in code escapes quotes and #", "sh", "a \\\" b \\# c \\' d # e",
     "a \\\" b \\# c \\' d [[comment:# e]]"},
    // JavaScript and TypeScript.
    {"JavaScript template literals nest through ${}", "js", "`a ${b + `c ${d}`} e` + f",
     "[[string:`a ${]]b + [[string:`c ${]]d[[string:}`} e`]] + f"},
    {"JavaScript: a regular expression where an operand starts, division after one", "js",
     "x = a / b / c; y = /d[/]e/g.test(z); return /f/",
     "x = a / b / c; y = [[string:/d[/]e/g]].test(z); return [[string:/f/]]"},
    {"JavaScript: comments where a regular expression may start", "ts", "(// a\n/* b */ c)",
     "([[comment:// a]]\n[[comment:/* b */]] c)"},
    {"JavaScript: division after a string or a bracket", "js", "'a' / b + (c) / d + e[1] / f",
     "[[string:'a']] / b + (c) / d + e[1] / f"},
    // Rust.
    {"Rust: nested comments", "rust", "a /* b /* c */ d */ e", "a [[comment:/* b /* c */ d */]] e"},
    {"Rust: raw and byte strings", "rust", "r#\"a \"b\" c\"# d br\"e\" b\"f\" b'g' c\"h\"",
     "[[string:r#\"a \"b\" c\"#]] d [[string:br\"e\"]] [[string:b\"f\"]] [[string:b'g']] [[string:c\"h\"]]", false},
    {"Rust: lifetimes are code, characters strings", "rust", "fn f<'a>(x: &'a T) { 'b'; '\\n'; '\xC3\xA9'; 'lbl: loop {} }",
     "fn f<'a>(x: &'a T) { [[string:'b']]; [[string:'\\n']]; [[string:'\xC3\xA9']]; 'lbl: loop {} }"},
    // Go, Java, Kotlin, Swift, C#, Scala.
    {"Go: backquoted strings take no escapes and span lines", "go", "`a\\` + \"b\" + `c\nd`",
     "[[string:`a\\`]] + [[string:\"b\"]] + [[string:`c\nd`]]"},
    {"Java text blocks", "java", "s = \"\"\"\n  a \"b\" \n  \"\"\"; c", "s = [[string:\"\"\"\n  a \"b\" \n  \"\"\"]]; c"},
    {"Kotlin: $name and ${...} in strings, nested comments", "kotlin", "\"a $b ${c + 1}\" /* d /* e */ f */ g",
     "[[string:\"a $]]b[[string: ${]]c + 1[[string:}\"]] [[comment:/* d /* e */ f */]] g"},
    {"Swift: \\( ) interpolation, raw strings, nested comments", "swift", "\"a \\(b) c\" + #\"d\"e\"# /* f /* g */ */ h",
     "[[string:\"a \\(]]b[[string:) c\"]] + [[string:#\"d\"e\"#]] [[comment:/* f /* g */ */]] h"},
    {"C#: verbatim and interpolated strings", "cs", "@\"a\\\" + $\"b {c} {{d}}\" + e",
     "[[string:@\"a\\\"]] + [[string:$\"b {]]c[[string:} {{d}}\"]] + e"},
    {"Scala: interpolated strings, symbols", "scala", "s\"a $b\" + 'c' + 'sym",
     "s[[string:\"a $]]b[[string:\"]] + [[string:'c']] + 'sym"},
    // Ruby, Perl, PHP.
    {"Ruby: #{} in double quotes, =begin comments, here-documents", "ruby",
     "a = \"b #{c} d\" # e\n=begin\nf\n=end\ng = <<~EOS\n  h #{i}\n  EOS\nj",
     "a = [[string:\"b #{]]c[[string:} d\"]] [[comment:# e]]\n[[comment:=begin\nf\n=end]]\ng = <<~EOS\n[[string:  h #{]]i[[string:}\n  EOS]]\nj"},
    {"Perl: POD, $# and interpolation", "perl", "my $a = \"$b c\"; # d\nprint $#e;\n=head1 F\n\ng\n\n=cut\nh",
     "my $a = [[string:\"$]]b[[string: c\"]]; [[comment:# d]]\nprint $#e;\n[[comment:=head1 F\n\ng\n\n=cut]]\nh"},
    {"PHP: comments of three kinds, heredocs", "php", "$a = \"$b\"; # c\n// d\n/* e */ $f = <<<EOT\ng $h\nEOT;\ni",
     "$a = [[string:\"$]]b[[string:\"]]; [[comment:# c]]\n[[comment:// d]]\n[[comment:/* e */]] $f = <<<EOT\n[[string:g $]]h[[string:\nEOT]];\ni"},
    // Lua, SQL, Haskell, OCaml, Erlang, Elixir, R, Julia.
    {"Lua: long brackets of any level, as strings and comments", "lua",
     "a = [==[ b ]] c ]==] --[[ d\ne ]] f -- g\nh[i] = --[=[ j ]=] k",
     "a = [[string:[==[ b ]] c ]==]]] [[comment:--[[ d\ne ]]]] f [[comment:-- g]]\nh[i] = [[comment:--[=[ j ]=]]] k"},
    {"SQL: quotes double as escapes, quoted names are code", "sql", "select 'a''b', \"c\" -- d\n/* e */ f",
     "select [[string:'a''b']], \"c\" [[comment:-- d]]\n[[comment:/* e */]] f"},
    {"Haskell: nested comments, primes, characters", "haskell", "f x' = 'a' -- b\n{- c {- d -} e -} g",
     "f x' = [[string:'a']] [[comment:-- b]]\n[[comment:{- c {- d -} e -}]] g"},
    {"OCaml: nested comments, type variables", "ocaml", "let f (x : 'a) = 'b' (* c (* d *) e *) g",
     "let f (x : 'a) = [[string:'b']] [[comment:(* c (* d *) e *)]] g"},
    {"Erlang: % comments, $c characters", "erlang", "a($\") -> \"b\". % c", "a($\") -> [[string:\"b\"]]. [[comment:% c]]"},
    {"Elixir: #{} in strings", "elixir", "\"a #{b}\" # c", "[[string:\"a #{]]b[[string:}\"]] [[comment:# c]]"},
    {"R and Julia comments", "julia", "a = \"$b\" #= c #= d =# =# e # f",
     "a = [[string:\"$]]b[[string:\"]] [[comment:#= c #= d =# =#]] e [[comment:# f]]"},
    // Build files and data.
    {"CMake: bracket comments and arguments, ${} in quotes", "cmake", "set(a \"${b} c\") #[[ d ]] e [=[ f ]=] # g",
     "set(a [[string:\"${]]b[[string:} c\"]]) [[comment:#[[ d ]]]] e [[string:[=[ f ]=]]] [[comment:# g]]"},
    {"Make: # comments, \\# no comment, a splice continues one", "make", "a = b\\#c # d \\\ne\nf",
     "a = b\\#c [[comment:# d \\\ne]]\nf"},
    {"YAML: # after a blank, quotes that open a scalar only", "yaml", "a: \"b\" # c\nd: it's e#f",
     "a: [[string:\"b\"]] [[comment:# c]]\nd: it's e#f"},
    {"TOML triple quotes", "toml", "a = '''b\nc''' # d", "a = [[string:'''b\nc''']] [[comment:# d]]"},
    {"INI and Dockerfile comments only at a line start", "ini", "; a\nb = c ; d\n  # e",
     "[[comment:; a]]\nb = c ; d\n  [[comment:# e]]"},
    {"Dockerfile", "docker", "# a\nRUN b # c \"d\"", "[[comment:# a]]\nRUN b # c [[string:\"d\"]]"},
    {"TeX: % comments, \\% a percent sign", "tex", "a \\% b % c", "a \\% b [[comment:% c]]"},
    {"Pascal: two kinds of block comment", "pascal", "a { b } (* c *) 'd' // e",
     "a [[comment:{ b }]] [[comment:(* c *)]] [[string:'d']] [[comment:// e]]"},
    {"CSS comments and strings", "css", "a { b: \"c\"; } /* d */", "a { b: [[string:\"c\"]]; } [[comment:/* d */]]"},
    {"HTML: comments, attribute values as strings, text as code", "html",
     "<a href=\"b\" c='d'>e don't</a><!-- f -->",
     "<a href=[[string:\"b\"]] c=[[string:'d']]>e don't</a>[[comment:<!-- f -->]]"},
};

// Runs show_contexts into a stream opened on descriptor -1 and takes the result from the stream's
// memory, so a row needs neither a file nor a child process. The false asks for marks without
// colour, the form the table is written in.
std::string marked(const LanguageRules *rules, const std::string &text)
{
    OutStream out;
    out_open_fd(&out, -1);
    EXPECT_TRUE(show_contexts(rules, reinterpret_cast<const unsigned char *>(text.data()), text.size(), false, &out));
    // Flushed before out.memory is read, so that bytes still waiting in the stream are part of the
    // result.
    out_flush(&out);
    // Copied by length, because the memory is a run of bytes and not a C string, and copied before
    // out_free_memory gives it back.
    std::string written(reinterpret_cast<const char *>(out.memory), out.memory_size);
    out_free_memory(&out);
    return written;
}

// An empty fixture that only carries the row. The instantiated tests are registered as
// Lexer/Contexts, which keeps them apart from the plain tests of the suite Contexts further down,
// though both use the same name here.
class Contexts : public testing::TestWithParam<ContextCase> {};

TEST_P(Contexts, AsTheLanguageReadsThem)
{
    const ContextCase &c = GetParam();
    const LanguageRules *rules = rules_for_type(c.type);
    // An assertion that ends the test, so that a type without rules fails by its name instead of
    // passing null on to show_contexts and lexer_start.
    ASSERT_NE(rules, nullptr) << c.type;
    EXPECT_EQ(marked(rules, c.text), c.marked);

    // A byte at a time, asking about each word once the byte after it has
    // come, as translation does.
    Lexer whole, bytes;
    lexer_init(&whole);
    lexer_init(&bytes);
    // Both lexers start from the same rules and differ only in how the text reaches them. The
    // first has seen all of it before any question is asked, and its answers are the measure for
    // the second.
    lexer_start(&whole, rules);
    lexer_start(&bytes, rules);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(c.text.data());
    ASSERT_TRUE(lexer_feed(&whole, p, c.text.size()));
    size_t word = 0;
    bool in_word = false;
    for (size_t i = 0; i < c.text.size(); i++) {
        ASSERT_TRUE(lexer_feed(&bytes, p + i, 1));
        // Bytes from 0x80 up count as part of a word, so the two bytes of the accented letter in
        // the Rust row make one word. The bytes are unsigned char, which keeps the argument of
        // isalnum in the range it accepts.
        bool word_byte = std::isalnum(p[i]) || p[i] == '_' || p[i] >= 0x80;
        // A row that opts out is still fed byte by byte, and each feeding must still succeed; only
        // the comparison is left out.
        if (in_word && !word_byte && c.known_after_word) {
            EXPECT_EQ(lexer_context_at(&bytes, word), lexer_context_at(&whole, word)) << "the word at " << word;
        }
        // Only the offset of the word's first byte is kept, and the question is about that byte.
        // Setting it comes after the comparison, which needs the start of the word that has just
        // ended.
        if (word_byte && !in_word)
            word = i;
        in_word = word_byte;
    }
    lexer_free(&whole);
    lexer_free(&bytes);
}

INSTANTIATE_TEST_SUITE_P(Lexer, Contexts, testing::ValuesIn(context_cases), row_name<ContextCase>);

// A file that ends inside a comment or a string is unterminated; one that
// ends in a line comment, or after every literal closed, is not.
TEST(Contexts, UnterminatedAtTheEnd)
{
    const struct {
        const char *type;
        const char *text;
        bool unterminated;
    } cases[] = {
        {"c", "a /* b", true},       {"c", "a // b", false},     {"python", "'''a", true},
        {"python", "'a' # b", false}, {"sh", "cat <<EOF\na", true}, {"rust", "/* /* */", true},
        {"js", "`a ${b", true},      {"lua", "[[a", true},        {"perl", "=pod\na", false},
    };
    // Each row gets a lexer of its own, so that what one text leaves open cannot show in the next
    // row's answer.
    for (const auto &c : cases) {
        Lexer l;
        lexer_init(&l);
        lexer_start(&l, rules_for_type(c.type));
        ASSERT_TRUE(lexer_feed(&l, reinterpret_cast<const unsigned char *>(c.text), std::strlen(c.text)));
        EXPECT_EQ(lexer_unterminated(&l), c.unterminated) << c.type << ": " << c.text;
        lexer_free(&l);
    }
}

// Files are known by their names; types without rules have none.
TEST(Contexts, RulesByName)
{
    // Pointers are compared, not contents: a name must lead to the very rules object its type has.
    // Two nulls would also be equal, but the table above has rows for c, make and ts, and those
    // fail if the type has no rules.
    EXPECT_EQ(rules_for_name("src/a.h"), rules_for_type("c"));
    EXPECT_EQ(rules_for_name("x/Makefile"), rules_for_type("make"));
    EXPECT_EQ(rules_for_name("a.tsx"), rules_for_type("ts"));
    EXPECT_EQ(rules_for_name("README.md"), nullptr);
    EXPECT_EQ(rules_for_name("a.unknown"), nullptr);
    // Null is the answer for a type without rules, so a caller must test for it before starting a
    // lexer, as the test of the table does.
    EXPECT_EQ(rules_for_type("txt"), nullptr);
}

} // namespace
