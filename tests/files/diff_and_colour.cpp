// The diff (applied with patch and git apply) and the colours of the diff
// and of the messages.
#include "env.h"
#include "row_name.h"
#include "strip_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Names that need quoting in a diff, changes at the ends and close enough
// to share a hunk, lines without a final line feed.
void make_diff_tree(const fs::path &t)
{
    std::string lines;
    for (int i = 0; i < 40; i++)
        lines += "line " + std::to_string(i) + "\n";
    auto with = [&](std::vector<int> at, bool final_lf) {
        std::string s;
        for (int i = 0; i < 40; i++) {
            bool hit = std::find(at.begin(), at.end(), i) != at.end();
            s += (hit ? "old " : "line ") + std::to_string(i) + "\n";
        }
        if (!final_lf)
            s.pop_back();
        return s;
    };
    write_file(t / "plain.c", with({0, 6, 14, 39}, true));
    write_file(t / "end.c", with({39}, false));
    write_file(t / "untouched end.c", with({2}, false));
    write_file(t / "with space.c", with({20, 21, 22}, true));
    write_file(t / "tab\there.c", with({5}, true));
    write_file(t / "new\nline.c", with({1}, true));
    write_file(t / "quote\"back\\slash.c", with({30}, true));
    write_file(t / "caf\xE9.c", with({10, 17}, true));
    write_file(t / "d i r" / "x.c", with({3}, true));
    write_file(t / "one.c", "old");
    // Hunks across the output's buffer and the read windows.
    std::string big;
    for (int i = 0; i < 60000; i++)
        big += (i % 4999 == 0 || i % 5003 == 1 ? "old " : "line ") + std::to_string(i) + "\n";
    write_file(t / "big.c", big);
}

TEST(TokswapFilesDiff, AppliedWithPatchAndGitGivesTheRealRun)
{
    if (!tool_exists("patch") || !tool_exists("git"))
        GTEST_SKIP() << "patch and git are needed to apply the diff";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", "old new\n");
    make_diff_tree(dir / "diff" / "t");
    for (const char *copy : {"patch", "git", "real"})
        fs::copy(dir / "diff", dir / copy, fs::copy_options::recursive);
    std::map<std::string, Node> before = snapshot(dir / "diff");

    ChildResult diff = run_files(dir / "diff", {"--diff", "../pairs", "t"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    write_file(dir / "changes.diff", diff.out);
    std::map<std::string, Node> after = snapshot(dir / "diff");
    for (const auto &[path, node] : before)
        EXPECT_TRUE(same(node, after[path])) << path;

    ASSERT_EQ(run_files(dir / "real", {"-q", "../pairs", "t"}).status, 0);
    ChildSpec patch;
    patch.argv = {"patch", "-p1", "-s", "-i", "../changes.diff"};
    patch.dir = (dir / "patch").string();
    ChildResult patched = run_child(patch);
    EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
    ChildSpec git;
    git.argv = {"git", "apply", "../changes.diff"};
    git.dir = (dir / "git").string();
    git.env = {"GIT_CEILING_DIRECTORIES=" + dir.string()}; // no repository above counts
    ChildResult applied = run_child(git);
    EXPECT_EQ(applied.status, 0) << applied.err;

    std::map<std::string, Node> real = snapshot(dir / "real");
    for (const char *copy : {"patch", "git"}) {
        std::map<std::string, Node> got = snapshot(dir / copy);
        ASSERT_EQ(got.size(), real.size()) << copy;
        for (const auto &[path, node] : real)
            EXPECT_TRUE(got[path].data == node.data) << copy << ": " << path;
    }
}

// Lines git marks or might mistake: an old line that looks like a name
// line, a carriage return, blanks at the end, a space before a tab in the
// indent, a name with a space, a last line without a line feed.  No line
// begins with a letter, so git adds no function name to a hunk header.
void make_colour_tree(const fs::path &t)
{
    write_file(t / "a.c", "\tcount();\n  count\n \tcount\n\t  count \n-- count\n--- count\n+++ count\n"
                          "{count}\r\n\t\tcount\t\n");
    std::string lines;
    for (int i = 0; i < 12; i++)
        lines += "\t" + std::to_string(i) + (i % 9 == 2 ? " count\n" : "\n");
    write_file(t / "with space.c", lines + "\tlist");
}

// The coloured diff without the marks of the renamed words, which git
// does not make.
std::string without_word_marks(std::string text)
{
    for (const char *mark : {"\033[7m", "\033[27m"}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.erase(at, std::strlen(mark));
    }
    return text;
}

std::string without_carriage_returns_before_line_feeds(std::string text)
{
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// The coloured diff is git's, for the same changes, but for the two lines
// of git's own (diff --git, index) before each file's names.
TEST(TokswapFilesColour, DiffColouredAsGitColoursIt)
{
    if (!tool_exists("git"))
        GTEST_SKIP() << "git is needed";
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_colour_tree(dir / "t");
    std::vector<std::string> git_env = {"GIT_CEILING_DIRECTORIES=" + dir.string(), "GIT_CONFIG_GLOBAL=/dev/null",
                                        "GIT_CONFIG_NOSYSTEM=1"};
    for (std::vector<std::string> git : {std::vector<std::string>{"init", "-q"}, {"add", "."},
                                         {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "t"}}) {
        ChildSpec request;
        request.argv = {"git"};
        request.argv.insert(request.argv.end(), git.begin(), git.end());
        request.dir = (dir / "t").string();
        request.env = git_env;
        ASSERT_EQ(run_child(request).status, 0);
    }
    ChildResult ours = run_files(dir / "t", {"--diff", "--color=always", "../pairs"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(run_files(dir / "t", {"-q", "../pairs"}).status, 0);
    ChildSpec request;
    request.argv = {"git", "diff", "--color=always"};
    request.dir = (dir / "t").string();
    request.env = git_env;
    ChildResult git = run_child(request);
    ASSERT_EQ(git.status, 0) << git.err;
    std::string expected;
    std::istringstream lines(git.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\033[1mdiff --git ", 0) != 0 && line.rfind("\033[1mindex ", 0) != 0)
            expected += line + "\n";
    }
    EXPECT_EQ(without_word_marks(ours.out), expected);
}

struct WordMarkCase {
    const char *name;
    std::vector<std::string> options;
    const char *line;  // a.c's only line
    const char *minus; // its lines in the coloured diff, each but its line feed
    const char *plus;
};

// The pairs are NAMES: list list_t, list_t list_t_t, count total.
const WordMarkCase word_mark_cases[] = {
    {"each renamed word, and no other", {}, "count = counter(list, list_t);\n",
     "\033[31m-\033[7mcount\033[27m = counter(\033[7mlist\033[27m, \033[7mlist_t\033[27m);\033[m",
     "\033[32m+\033[m\033[32m\033[7mtotal\033[27m = counter(\033[7mlist_t\033[27m, \033[7mlist_t_t\033[27m);\033[m"},
    {"a word of Unicode letters and a number are left whole", {}, "countél 1count count\n",
     "\033[31m-countél 1count \033[7mcount\033[27m\033[m",
     "\033[32m+\033[m\033[32mcountél 1count \033[7mtotal\033[27m\033[m"},
    {"by tokswap's words, the ASCII part of a word is one", {"--ascii-words", "--rename-in-numbers"}, "countél 1count\n",
     "\033[31m-\033[7mcount\033[27mél 1\033[7mcount\033[27m\033[m",
     "\033[32m+\033[m\033[32m\033[7mtotal\033[27mél 1\033[7mtotal\033[27m\033[m"},
    {"the indent, blanks at the end and a carriage return keep their colours", {}, " \tcount \r\n",
     "\033[31m- \t\033[7mcount\033[27m \033[m\r",
     "\033[32m+\033[m\033[41m \033[m\t\033[32m\033[7mtotal\033[27m\033[m\033[41m \r\033[m"},
    {"a control byte beside a word is shown", {}, "\033count\n",
     "\033[31m-^[\033[7mcount\033[27m\033[m",
     "\033[32m+\033[m\033[32m^[\033[7mtotal\033[27m\033[m"},
    {"a last line without a line feed", {}, "list",
     "\033[31m-\033[7mlist\033[27m\033[m\n\\ No newline at end of file\033[m",
     "\033[32m+\033[m\033[32m\033[7mlist_t\033[27m\033[m\n\\ No newline at end of file\033[m"},
};

void PrintTo(const WordMarkCase &c, std::ostream *os)
{
    *os << c.name;
}

class WordMarks : public testing::TestWithParam<WordMarkCase> {};

// The renamed words are marked in reverse within their line's colour; the
// diff without colour is the plain one.
TEST_P(WordMarks, RenamedWordsAreMarked)
{
    const WordMarkCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    write_file(dir / "t" / "a.c", c.line);
    std::vector<std::string> args = {"--diff", "--color=always"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"pairs", "t"});
    ChildResult r = run_files(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = std::string("\033[1m--- a/t/a.c\033[m\n\033[1m+++ b/t/a.c\033[m\n\033[36m@@ -1 +1 @@\033[m\n")
                           + c.minus + "\n" + c.plus + "\n";
    EXPECT_EQ(r.out, expected);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, WordMarks, testing::ValuesIn(word_mark_cases), row_name<WordMarkCase>);

struct ColourCase {
    const char *name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    bool terminal; // standard output and standard error on terminals
    bool coloured;
};

const ColourCase colour_cases[] = {
    {"auto on pipes", {}, {}, false, false},
    {"always on pipes", {"--color=always"}, {}, false, true},
    {"auto on terminals", {"--color=auto"}, {}, true, true},
    {"never on terminals", {"--color=never"}, {}, true, false},
    {"NO_COLOR on terminals", {}, {"NO_COLOR=1"}, true, false},
    {"an empty NO_COLOR counts for nothing", {}, {"NO_COLOR="}, true, true},
    {"a dumb terminal", {}, {"TERM=dumb"}, true, false},
    {"always wins over NO_COLOR", {"--color=always"}, {"NO_COLOR=1"}, false, true},
};

void PrintTo(const ColourCase &c, std::ostream *os)
{
    *os << c.name;
}

class Colour : public testing::TestWithParam<ColourCase> {};

// Coloured or not, the diff and the report of a missing path are the
// plain ones once the colours are taken out; without colour, byte for byte.
TEST_P(Colour, DiffAndMessages)
{
    const ColourCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_colour_tree(dir / "t");
    ChildResult plain = run_files(dir, {"--diff", "pairs", "t", "nowhere"});
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_BINARY, "--diff"};
    request.argv.insert(request.argv.end(), c.options.begin(), c.options.end());
    request.argv.insert(request.argv.end(), {"pairs", "t", "nowhere"});
    request.dir = dir.string();
    request.env = c.env;
    request.stdout_terminal = request.stderr_terminal = c.terminal;
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, plain.status);
    ASSERT_EQ(plain.status, 2);
    // A terminal passes each line feed on as "\r\n".
    auto seen = [&](const std::string &text) {
        return c.terminal ? without_carriage_returns_before_line_feeds(text) : text;
    };
    std::string out = seen(r.out), err = seen(r.err);
    EXPECT_EQ(seen(strip_colour(r.out)), seen(plain.out));
    EXPECT_EQ(seen(strip_colour(r.err)), plain.err);
    if (c.coloured) {
        for (const char *line : {"\033[31m-\t\033[7mcount\033[27m();\033[m\n",
                                 "\033[32m+\033[m\t\033[32m\033[7mtotal\033[27m();\033[m\n"})
            EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_NE(err.find("tokswap-files: \033[1mnowhere\033[m: \033[31mNo such file or directory\033[m\n"),
                  std::string::npos) << err;
    } else {
        EXPECT_EQ(out, seen(plain.out));
        EXPECT_EQ(err, plain.err);
    }
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Colour, testing::ValuesIn(colour_cases), row_name<ColourCase>);

} // namespace
