// --in: a name renamed only where the contexts asked for lie, in every
// mode that renames or reports, and the merge check that follows them; the
// files whose type has no rules, renamed everywhere or left out.
#include "env.h"
#include "row_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A file in which @c stands for the name in code, @k in a comment and @s
// in a string: under --in WHERE the ones in WHERE are renamed.
struct InCase {
    const char *name;
    const char *file;
    std::string text;
};

const InCase in_cases[] = {
    {"C", "a.c", "#include \"@s.h\"\n#define M(@c) @c /* @k */\nint @c = f(\"@s\", '@s'); // @k\n"},
    {"C++ raw strings", "a.cpp", "auto @c = R\"d(@s \")d\" + @c; // @k\n"},
    {"Python f-strings and docstrings", "a.py", "def f(@c):\n    '''@s'''\n    return f\"{@c} @s\"  # @k\n"},
    {"shell here-documents", "a.sh", "@c=1 # @k\ncat <<EOF\n@s $@c\nEOF\necho '@s' \"${@c}\"\n"},
    {"JavaScript template literals and regular expressions", "a.js",
     "const @c = `@s ${@c + `@s ${@c}`}` / 2; /* @k */ let r = /@s/g;\n"},
    {"Rust lifetimes and raw strings", "a.rs", "fn f<'@c>(x: &'@c str) { let @c = r#\"@s\"#; } // @k\n"},
    {"Go backquotes", "a.go", "var @c = `@s\n@s` // @k\n"},
};

std::string fill(const std::string &text, const std::string &where)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '@' && i + 1 < text.size()) {
            char c = text[++i];
            bool renamed = where.find(c == 'c' ? "code" : c == 'k' ? "comments" : "strings") != std::string::npos;
            out += renamed ? "new_name" : "old_name";
            continue;
        }
        out += text[i];
    }
    return out;
}

class RenamedIn : public testing::TestWithParam<InCase> {};

// Each WHERE by the run, and by --diff and --check, which must report the
// same changes.
TEST_P(RenamedIn, OnlyTheContextsAskedFor)
{
    const InCase &c = GetParam();
    for (std::string where : {"code", "comments", "strings", "code,strings", "comments,strings",
                              "code,comments,strings"}) {
        SCOPED_TRACE("--in " + where);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", "old_name new_name\n");
        std::string old_text = fill(c.text, "");
        std::string new_text = fill(c.text, where);
        write_file(dir / "t" / c.file, old_text);
        ChildResult check = run_files(dir, {"--check", "-q", "--in", where, "pairs", "t"});
        EXPECT_EQ(check.status, new_text != old_text ? 1 : 0) << check.err;
        // --check lists the places renamed, and no other.
        size_t renamed = 0;
        for (size_t at = new_text.find("new_name"); at != std::string::npos; at = new_text.find("new_name", at + 1))
            renamed++;
        EXPECT_EQ(count_of(check.out, ": old_name\n"), renamed) << check.out;
        ChildResult diff = run_files(dir, {"--diff", "--in", where, "pairs", "t"});
        EXPECT_EQ(diff.status, 0) << diff.err;
        ChildResult run = run_files(dir, {"--in", where, "pairs", "t"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_file(dir / "t" / c.file), new_text);
        // Each line that changes, and no other, in the diff.
        size_t at = 0;
        while (at < new_text.size()) {
            size_t end = new_text.find('\n', at) + 1;
            std::string new_line = new_text.substr(at, end - at);
            std::string old_line = old_text.substr(at, end - at);
            bool changed = new_line != old_line;
            EXPECT_EQ(diff.out.find("\n+" + new_line) != std::string::npos, changed) << new_line << diff.out;
            EXPECT_EQ(diff.out.find("\n-" + old_line) != std::string::npos, changed) << old_line << diff.out;
            at = end;
        }
        // The same pairs the other way give the file back.
        run_files(dir, {"-r", "--in", where, "pairs", "t"});
        EXPECT_EQ(read_file(dir / "t" / c.file), old_text);
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, RenamedIn, testing::ValuesIn(in_cases), row_name<InCase>);

// The default lexes nothing: every word is renamed, in a file of any type.
TEST(RenamedIn, TheDefaultIsEverywhere)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "old_name new_name\n");
    const std::string text = "int old_name; /* old_name \"old_name\" */ char *s = \"old_name\n";
    write_file(dir / "t" / "a.c", text);
    ChildResult r = run_files(dir, {"pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), tokswap(dir / "pairs", text, false));
}

// -c's spellings and --compounds' names inside longer ones follow --in too.
TEST(RenamedIn, SpellingsAndCompounds)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "user_id account_id\n");
    const std::string text = "int userId = user_id_count; /* UserId user_id_count */\n";
    write_file(dir / "t" / "a.c", text);
    ChildResult r = run_files(dir, {"--compounds", "--in", "code", "pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), "int accountId = account_id_count; /* UserId user_id_count */\n");
    write_file(dir / "t" / "a.c", text);
    r = run_files(dir, {"-c", "--in", "comments", "pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "a.c"), "int userId = user_id_count; /* AccountId user_id_count */\n");
}

// A new name that occurs only where --in does not look is no merge: it
// is not renamed into, and nothing is renamed onto it there.
TEST(RenamedIn, TheMergeCheckLooksOnlyWhereTheRunRenames)
{
    const struct {
        const char *where;
        const char *text;
        bool merge;
    } cases[] = {
        {"code", "int len; // size\n", false},
        {"code", "int len = size;\n", true},
        {"comments", "int size; // len\n", false},
        {"comments", "int x; // len size\n", true},
        {"strings", "f(\"len\"); /* size */ int size;\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.where) + ": " + c.text);
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", "len size\n");
        write_file(dir / "t" / "a.c", c.text);
        ChildResult r = run_files(dir, {"--in", c.where, "pairs", "t"});
        if (c.merge) {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("merges it with the 'size' already in t/a.c:1"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(dir / "t" / "a.c"), c.text);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("merge"), std::string::npos) << r.err;
        }
    }
}

// Files whose type has no rules: counted and renamed everywhere, or left
// out under --strict-contexts; -v names a file that ends inside a comment.
TEST(RenamedIn, FilesWithoutRulesAndUnendedComments)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "old_name new_name\n");
    write_file(dir / "t" / "notes.md", "old_name \"old_name\"\n");
    write_file(dir / "t" / "data.unknown", "old_name\n");
    write_file(dir / "t" / "a.c", "old_name /* old_name\n");
    ChildResult r = run_files(dir, {"-v", "--in", "code", "pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 files without lexical rules: renamed everywhere"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("t/a.c: a comment or string runs to its end"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "notes.md"), "new_name \"new_name\"\n");
    EXPECT_EQ(read_file(dir / "t" / "a.c"), "new_name /* old_name\n");

    write_file(dir / "pairs", "new_name newer\n");
    r = run_files(dir, {"--strict-contexts", "--in", "code", "pairs", "t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 files without lexical rules: left out"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "t" / "notes.md"), "new_name \"new_name\"\n");
    EXPECT_EQ(read_file(dir / "t" / "data.unknown"), "new_name\n");
    EXPECT_EQ(read_file(dir / "t" / "a.c"), "newer /* old_name\n");

    // The default says nothing of rules.
    r = run_files(dir, {"-r", "pairs", "t"});
    EXPECT_EQ(r.err.find("lexical rules"), std::string::npos) << r.err;
}

// --show-contexts writes the file marked, --type-list names the types that
// have no rules, and --in takes only its three words.
TEST(RenamedIn, ShowContextsTypeListAndMistakes)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "a.py", "x = 'y'  # z\n");
    ChildResult r = run_files(dir, {"--show-contexts", "a.py"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x = [[string:'y']]  [[comment:# z]]\n");
    r = run_files(dir, {"--color=always", "--show-contexts", "a.py"});
    EXPECT_EQ(r.out, "x = \033[33m'y'\033[m  \033[32m# z\033[m\n");
    write_file(dir / "a.md", "x\n");
    r = run_files(dir, {"--show-contexts", "a.md"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a.md: its type has no lexical rules"), std::string::npos) << r.err;

    r = run_files(dir, {"--type-list"});
    EXPECT_NE(r.out.find("\nmd: *.md, *.markdown  (no lexical rules)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\npython: *.py, *.pyi, *.pyw\n"), std::string::npos) << r.out;

    for (const char *bad : {"", "code,", "docs", "code,,strings"}) {
        r = run_files(dir, {"--in", bad, "pairs"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("for --in: a list of code, comments and strings"), std::string::npos) << r.err;
    }
}

} // namespace
