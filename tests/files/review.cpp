// The review (-i) through a pseudo-terminal: the hunks taken, the keys,
// and the ways it ends.
#include "env.h"
#include "row_name.h"
#include "strip_colour.h"

#include <gtest/gtest.h>

#include <regex>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

// Three files of hunks (3, 2 and 2, the last line of b.c without a line
// feed, b.c of mode 0640, long lines in a.c) and one that does not change, in the walk's
// order.  Every line begins with a tab, so the diff's name lines are the
// only ones that begin "--- ".
void make_review_tree(const fs::path &t)
{
    auto lines = [](int n, std::vector<int> changed) {
        std::string text;
        for (int i = 0; i < n; i++) {
            bool hit = std::find(changed.begin(), changed.end(), i) != changed.end();
            text += (hit ? "\tcount(list) " : "\tline ") + std::to_string(i) + "\n";
        }
        return text;
    };
    // Two lines longer than the blocks the old file is read in: a changed
    // one, and one of context.
    std::string a = lines(30, {0, 1, 12, 26});
    a.insert(a.find(" 12\n") + 3, std::string(100000, 'x'));
    a.insert(a.find("line 10\n") + 7, std::string(70000, 'y'));
    write_file(t / "a.c", a);
    std::string b = lines(20, {3, 19});
    b.pop_back();
    write_file(t / "b.c", b);
    fs::permissions(t / "b.c", fs::perms(0640));
    write_file(t / "c.c", lines(16, {5, 15}));
    write_file(t / "d.c", lines(5, {}));
}

struct DiffFile {
    std::string names;
    std::vector<std::string> hunks;
};

// A plain diff of the review tree, file by file and hunk by hunk.
std::vector<DiffFile> split_diff(const std::string &diff)
{
    std::vector<DiffFile> files;
    std::istringstream in(diff);
    for (std::string line; std::getline(in, line);) {
        line += "\n";
        if (line.rfind("--- ", 0) == 0)
            files.push_back({line, {}});
        else if (line.rfind("+++ ", 0) == 0)
            files.back().names += line;
        else if (line.rfind("@@ ", 0) == 0)
            files.back().hunks.push_back(line);
        else
            files.back().hunks.back() += line;
    }
    return files;
}

// The review tree as patch makes it from the hunks taken (taken[f][h] is
// 'y' for hunk h of the f-th file of the diff), in dir/expected.
void patch_taken_hunks(const fs::path &dir, const std::vector<DiffFile> &diff, const std::vector<std::string> &taken)
{
    fs::create_directories(dir / "expected");
    fs::copy(dir / "t", dir / "expected" / "t", fs::copy_options::recursive);
    std::string patch;
    for (size_t f = 0; f < diff.size(); f++) {
        std::string hunks;
        for (size_t h = 0; h < diff[f].hunks.size(); h++) {
            if (taken[f].at(h) == 'y')
                hunks += diff[f].hunks[h];
        }
        if (!hunks.empty())
            patch += diff[f].names + hunks;
    }
    if (patch.empty())
        return;
    write_file(dir / "taken.diff", patch);
    ChildSpec request;
    request.argv = {"patch", "-p1", "-s", "-i", "../taken.diff"};
    request.dir = (dir / "expected").string();
    ChildResult r = run_child(request);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A place line as it reads once every worker is done: the totals of a
// run still going on are those so far.
std::string without_so_far(std::string line)
{
    for (size_t at; (at = line.find(" so far")) != std::string::npos;)
        line.erase(at, 7);
    return line;
}

// A position without the run's totals.
std::string without_totals(const std::string &text)
{
    static const std::regex totals("file ([0-9]+) of [0-9]+, hunk ([0-9]+) of [0-9]+");
    return std::regex_replace(text, totals, "file $1, hunk $2");
}

bool keys_answered(int terminal)
{
    struct termios t;
    return tcgetattr(terminal, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

// The questions that a line answers (g and /).
const char *const line_questions[] = {"go to which hunk? ", "search for regex? "};

// A review through a pseudo-terminal: the keys typed one per question, but
// a line (up to its line feed) at a question that a line answers; a
// question beyond them is answered q and counts as a failure.  Whether
// the terminal was given back as it was, once the program wrote its last.
struct Dialogue {
    ChildResult result;
    size_t typed = 0; // answers typed
    bool asked_too_often = false;
    bool terminal_restored = false;
};

// rows: when not 0, the terminal's height set once the first question
// is seen (the program is told by SIGWINCH); until then it has none.
Dialogue review(const fs::path &dir, const std::vector<std::string> &args, const std::string &keys,
                const std::vector<std::string> &env = {}, const std::string &binary = TOKSWAP_FILES_BINARY,
                unsigned short rows = 0)
{
    Dialogue d;
    size_t &typed = d.typed;
    ChildSpec request;
    request.argv = {binary, "-i"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.dir = dir.string();
    request.env = env;
    size_t at = 0; // in keys
    request.type = [&](const std::string &shown, int terminal) {
        d.terminal_restored = keys_answered(terminal);
        size_t questions = count_of(shown, REVIEW_QUESTION) + count_of(shown, "--More--");
        size_t last = std::max(shown.rfind(REVIEW_QUESTION) + 1, shown.rfind("--More--") + 1) - 1;
        bool line = false;
        for (const char *q : line_questions) {
            questions += count_of(shown, q);
            size_t here = shown.rfind(q);
            if (here != std::string::npos && (last == std::string::npos || here > last)) {
                last = here;
                line = true;
            }
        }
        if (questions <= typed)
            return std::string();
        if (typed == 0 && rows > 0) {
            struct winsize size = {};
            size.ws_row = rows;
            size.ws_col = 80;
            ioctl(terminal, TIOCSWINSZ, &size);
        }
        typed++;
        if (at < keys.size()) {
            size_t n = line ? keys.find('\n', at) + 1 - at : 1;
            at += n;
            return keys.substr(at - n, n);
        }
        d.asked_too_often = true;
        return std::string(line ? "\n" : "q");
    };
    d.result = run_child(request);
    return d;
}

struct ReviewCase {
    const char *name;
    std::vector<std::string> options;
    const char *keys;                // one per question
    std::vector<std::string> taken;  // per file of the diff, y or n per hunk
    bool coloured;
    std::vector<std::string> env;    // for the test points (tests/files_hooks.cpp)
    int status = 0;
};

// c.c is touched after its new version is written: its last check fails.
const std::vector<std::string> c_touched = {"TOKSWAP_TEST_AT_PREPARED=touch -d 2001-01-01 \"$1\"",
                                            "TOKSWAP_TEST_ON=t/c.c"};

const ReviewCase review_cases[] = {
    {"y and n", {}, "ynyny" "yn", {"yny", "ny", "yn"}, true, {}},
    {"a takes the rest of a file, d leaves it", {"-j", "1"}, "na" "d" "ya", {"nyy", "nn", "yy"}, true, {}},
    {"A takes everything left", {}, "nA", {"nyy", "yy", "yy"}, true, {}},
    {"q in the middle makes what was taken", {}, "ynq", {"ynn", "nn", "nn"}, true, {}},
    {"? shows the help and asks again", {}, "?y?yy" "nn" "yy", {"yyy", "nn", "yy"}, true, {}},
    {"nothing taken changes nothing", {}, "nnn" "nn" "nn", {"nnn", "nn", "nn"}, true, {}},
    {"everything taken, without colour", {"--color=never"}, "yyyyyyy", {"yyy", "yy", "yy"}, false, {}},
    {"--keep-going leaves the file that failed", {"--keep-going"}, "yny" "yy" "yy", {"yny", "yy", "nn"}, true,
     c_touched, 2},
};

void PrintTo(const ReviewCase &c, std::ostream *os)
{
    *os << c.name;
}

class Review : public testing::TestWithParam<ReviewCase> {};

// Each file ends as patch makes it from the hunks taken, every question
// comes with the hunk's place, in the walk's order, and a file of which
// nothing is taken keeps its inode.
TEST_P(Review, FilesGetTheHunksTaken)
{
    if (!tool_exists("patch"))
        GTEST_SKIP() << "patch is needed";
    const ReviewCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_review_tree(dir / "t");
    ChildResult plain = run_files(dir, {"--diff", "pairs", "t"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<DiffFile> diff = split_diff(plain.out);
    ASSERT_EQ(diff.size(), 3u) << plain.out;
    patch_taken_hunks(dir, diff, c.taken);
    std::map<std::string, Node> before = snapshot(dir / "t");

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"pairs", "t"});
    Dialogue d = review(dir, args, c.keys, c.env, c.env.empty() ? TOKSWAP_FILES_BINARY : TOKSWAP_FILES_HOOKED_BINARY);
    EXPECT_EQ(d.result.status, c.status) << d.result.err;
    EXPECT_FALSE(d.asked_too_often) << d.result.err;
    EXPECT_EQ(d.typed, std::strlen(c.keys)) << d.result.err;
    EXPECT_TRUE(d.terminal_restored);
    std::map<std::string, Node> after = snapshot(dir / "t");
    std::map<std::string, Node> expected = snapshot(dir / "expected" / "t");
    ASSERT_EQ(after.size(), expected.size());
    for (const auto &[path, node] : expected) {
        EXPECT_EQ(after[path].data, node.data) << path;
        EXPECT_EQ(after[path].mode, before[path].mode) << path;
        if (node.data == before[path].data && c.env.empty()) {
            EXPECT_TRUE(same(after[path], before[path])) << path;
        }
    }
    // The places asked about, from the diff's own headers, in its order.
    std::string places;
    size_t run_hunk = 0, run_hunks = 0;
    for (const DiffFile &file : diff)
        run_hunks += file.hunks.size();
    for (size_t f = 0; f < diff.size(); f++) {
        for (size_t h = 0; h < diff[f].hunks.size(); h++) {
            unsigned first, count;
            ASSERT_EQ(std::sscanf(diff[f].hunks[h].c_str(), "@@ -%u,%u", &first, &count), 2);
            std::string path = diff[f].names.substr(6, diff[f].names.find('\n') - 6);
            places += path + ":" + std::to_string(first) + "-" + std::to_string(first + count - 1) + ", hunk "
                      + std::to_string(h + 1) + " of " + std::to_string(diff[f].hunks.size()) + " in this file, file "
                      + std::to_string(f + 1) + " of 3, hunk " + std::to_string(++run_hunk) + " of "
                      + std::to_string(run_hunks) + "\n";
        }
    }
    // Each changed line renames two identifiers.
    size_t files_changed = 0, renamed = 0;
    for (size_t f = 0; f < diff.size(); f++) {
        files_changed += c.taken[f].find('y') != std::string::npos;
        for (size_t h = 0; h < diff[f].hunks.size(); h++)
            renamed += c.taken[f][h] == 'y' ? 2 * count_of(diff[f].hunks[h], "\n-") : 0;
    }
    std::string summary = "tokswap-files: 4 files scanned, " + std::to_string(files_changed) + " changed, "
                          + std::to_string(renamed) + " identifiers renamed";
    if (c.status != 0)
        summary = "tokswap-files: the other files were replaced: the tree is partly renamed";
    EXPECT_NE(strip_colour(terminal_lines(d.result.err).back()).find(summary), std::string::npos)
        << summary << "\n" << d.result.err;
    // Those shown: some of them (a, d, A and q skip the rest), in order.
    // A file that fails drops out of the totals when its failure is
    // known, which may come before or after a question: then the places
    // are compared without the totals.
    std::vector<std::string> place_lines;
    for (size_t from = 0, end; (end = places.find('\n', from)) != std::string::npos; from = end + 1)
        place_lines.push_back(places.substr(from, end - from));
    size_t at = 0;
    for (const std::string &line : terminal_lines(d.result.err)) {
        if (line.find(", hunk ") == std::string::npos)
            continue;
        std::string shown = without_so_far(strip_colour(line));
        auto same_place = [&](const std::string &place) {
            return c.status != 0 ? without_totals(place) == without_totals(shown) : place == shown;
        };
        while (at < place_lines.size() && !same_place(place_lines[at]))
            at++;
        ASSERT_LT(at, place_lines.size()) << line << "\nis not among, or comes before its place in\n" << places;
    }
    EXPECT_EQ(d.result.err.find("\033[") != std::string::npos, c.coloured);
    if (c.coloured) {
        EXPECT_NE(d.result.err.find("\033[31m-\t\033[7mcount\033[27m(\033[7mlist\033[27m) 0\033[m"),
                  std::string::npos);
        EXPECT_NE(d.result.err.find("\033[32m+\033[m\t\033[32m\033[7mtotal\033[27m(\033[7mlist_t\033[27m) 0\033[m"),
                  std::string::npos);
    }
    if (std::string(c.keys).find('?') != std::string::npos) {
        EXPECT_NE(d.result.err.find("q - stop"), std::string::npos);
    }
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, Review, testing::ValuesIn(review_cases), row_name<ReviewCase>);

// A tree for the keys that move, split and edit: k0.c does not change;
// k1.c has one hunk of three runs (lines 2, 4 and 9), k2.c one hunk of one
// line (3), k3.c three hunks (lines 0, 12 and 24).
struct KeysFile {
    const char *name;
    int lines;
    std::vector<int> changed;
    const char *words = "count(list)"; // of each changed line, before its number
    const char *taken_as = nullptr;    // those words as the hunks taken rename them, when not all are
};

const std::vector<KeysFile> keys_files = {
    {"k0.c", 3, {}}, {"k1.c", 12, {2, 4, 9}}, {"k2.c", 8, {3}}, {"k3.c", 28, {0, 12, 24}}};

// For p and P: hunks that rename count alone, list alone, or both.
const std::vector<KeysFile> pair_files = {
    {"p1.c", 3, {0}, "count"}, {"p2.c", 3, {0}, "list"}, {"p3.c", 3, {0}, "count(list)"},
    {"p4.c", 3, {0}, "list"},  {"p5.c", 3, {0}, "count"}, {"p6.c", 3, {0}, "count(list)"}};

// For s on a hunk of one line: count, list or both renamed.
const std::vector<KeysFile> word_files = {
    {"w1.c", 3, {0}, "count(list)", "count(list_t)"}, {"w2.c", 3, {0}, "count(list)", "total(list)"},
    {"w3.c", 3, {0}, "count(list)"}};

std::string keys_line(int i, const char *words)
{
    return std::string("\t") + (words != nullptr ? std::string(words) + " " : std::string("line ")) + std::to_string(i)
           + "\n";
}

// The words renamed by NAMES, and total as sum when the line is edited.
std::string renamed(std::string words, bool edited)
{
    std::string out;
    for (size_t at = 0; at < words.size();) {
        size_t end = words.find_first_of("()", at);
        end = end == std::string::npos ? words.size() : end;
        std::string word = words.substr(at, end - at);
        out += word == "count" ? (edited ? "sum" : "total") : word == "list" ? "list_t" : word;
        if (end < words.size())
            out += words[end];
        at = end + 1;
    }
    return out;
}

// Editors for e: one that renames a new line's total to sum, one that
// changes an old line (so that the hunk no longer applies), and one that
// does that the first time and puts it back the second, as a user who
// sees the mistake.
const char edit_applies[] = "sed -i 's/^+\\(.*\\)total/+\\1sum/' \"$1\"\n";
const char edit_breaks[] = "sed -i 's/^-\\(.*\\)count/-\\1cnt/' \"$1\"\n";
const char edit_breaks_once[] =
    "if [ -e tried ]; then sed -i 's/^-\\(.*\\)cnt/-\\1count/; s/^+\\(.*\\)total/+\\1sum/' \"$1\"; "
    "else touch tried; sed -i 's/^-\\(.*\\)count/-\\1cnt/' \"$1\"; fi\n";

struct KeysCase {
    const char *name;
    const char *keys;                    // one per question; a line at g and /
    size_t answers;                      // the questions they answer
    std::vector<std::vector<int>> taken; // per file of the tree, the lines taken
    std::vector<std::string> env;        // VISUAL= and EDITOR=, as scripts of dir
    std::vector<std::string> shown;      // what the terminal must show (colour and " so far" taken out)
    bool edited = false;                 // k2.c's line is taken as edit_applies makes it
    const std::vector<KeysFile> *files = &keys_files;
    unsigned short rows = 0;             // the terminal's height from the first question on
    std::vector<std::string> paged = {};     // what $PAGER (pager, writing to dir/paged) must get
    std::vector<std::string> not_paged = {}; // and what it must not
    const char *summary = nullptr;           // the summary's counts, when checked
};

const KeysCase keys_cases[] = {
    {"s splits a hunk at its unchanged lines, its parts asked in turn",
     "s" "yny" "y" "nnn", 8, {{}, {2, 9}, {3}, {}}, {},
     {"Take this change (count→total, list→list_t) [y,n,a,d,A,q,s,e,p,P,?]? s\n", "Split into 3 hunks.",
      "t/k1.c:1-4, hunk 1 of 3 in this file, file 1 of 3, hunk 1 of 7\n",
      "t/k1.c:4-9, hunk 2 of 3 in this file, file 1 of 3, hunk 2 of 7\n",
      "t/k1.c:6-12, hunk 3 of 3 in this file, file 1 of 3, hunk 3 of 7\n",
      "t/k3.c:22-28, hunk 3 of 3 in this file, file 3 of 3, hunk 7 of 7\n",
      "Take this change (count→total, list→list_t) [y,n,a,d,A,q,j,J,g,/,s,e,p,P,?]? y\n",
      "Take this change (count→total, list→list_t) [y,n,a,d,A,q,s,e,p,P,?]? y\n"}},
    {"j, J, k and K move; a key not offered shows the help; an answer can be changed",
     "ky" "n" "JJkyKnyn", 11, {{}, {2, 4, 9}, {}, {24}}, {},
     {"Take this change (count→total, list→list_t) [y,n,a,d,A,q,s,e,p,P,?]? k\ny - take this change",
      "Take this change (count→total, list→list_t) [y,n,a,d,A,q,k,K,g,/,s,e,p,P,?]? k\n",
      "Take this change (taken) (count→total, list→list_t) [y,n,a,d,A,q,j,J,k,K,g,/,s,e,p,P,?]? n\n",
      "t/k3.c:10-16, hunk 2 of 3 in this file, file 3 of 3, hunk 4 of 5\n"}},
    {"g goes to a hunk by number, and says why it cannot",
     "n" "n" "g5\n" "gx\n" "g3\n" "yny", 11, {{}, {}, {}, {12, 24}}, {},
     {"*1: -\tcount(list) 0\n", " 3: -\tcount(list) 24\n", "Sorry, only 3 hunks available.",
      "Invalid number: 'x'"}},
    {"/ finds the next hunk that matches, and says when none does",
     "y" "y" "/nothing\n" "/(\n" "/list. 24\n" "ynn", 11, {{}, {2, 4, 9}, {3}, {24}}, {},
     {"No hunk matches the given pattern", "Malformed search regexp (:",
      "search for regex? list. 24\n"}},
    {"e takes the hunk as $VISUAL left it, before $EDITOR",
     "n" "e" "nnn", 5, {{}, {}, {3}, {}},
     {"VISUAL=sh edit_applies", "EDITOR=sh edit_breaks"}, {}, true, &keys_files, 0, {}, {},
     "4 files scanned, 1 changed, 2 identifiers renamed"},
    {"p and P decide by pair in every file; a hunk of pairs decided both ways is asked",
     "p" "P" "y" "n", 4, {{0}, {}, {0}, {}, {0}, {}}, {},
     {"Take this change [y,n,a,d,A,q,e,p,P,?]? p\n", "t/p4.c:1-3: left by its pair\n",
      "t/p5.c:1-3: taken by its pair\n", "Take this change (count→total, list→list_t) [y,n,a,d,A,q,s,e,p,P,?]? y\n"},
     false, &pair_files},
    {"s splits a hunk of one line into one hunk for each renamed word", "sny" "syn" "syy", 9, {{0}, {0}, {0}}, {},
     {"Split into 2 hunks, one for each renamed word.", "-\tcount(list) 0\n+\ttotal(list) 0\n",
      "-\tcount(list) 0\n+\tcount(list_t) 0\n", "Take this change [y,n,a,d,A,q,j,J,g,/,p,P,?]? n\n"},
     false, &word_files, 0, {}, {}, "3 files scanned, 3 changed, 4 identifiers renamed"},
    {"after SIGWINCH a hunk taller than the terminal goes through $PAGER, the question after it",
     "y" "y" "nnn", 5, {{}, {2, 4, 9}, {3}, {}}, {"PAGER=sh pager"},
     {"t/k2.c:1-7, hunk 1 of 1 in this file, file 2 of 3, hunk 2 of 5\n"}, false, &keys_files, 6,
     {"--- a/t/k2.c\n+++ b/t/k2.c\n@@ -1,7 +1,7 @@\n", "-\tcount(list) 24\n"}, {"k1.c", "t/k2.c:1-7"}},
    {"without $PAGER a hunk taller than the terminal comes in pieces, its header at the top of each",
     "y" "   y" "  n" "qn" "  n", 13, {{}, {2, 4, 9}, {3}, {}}, {"PAGER="},
     {"q for the question) \n@@ -1,7 +1,7 @@\n \tline 1\n",
      "q for the question) \nt/k3.c:10-16, hunk 2 of 3 in this file, file 3 of 3, hunk 4 of 5\n"},
     false, &keys_files, 6},
    {"e: an edit that does not apply is edited again",
     "n" "ey" "nnn", 6, {{}, {}, {3}, {}}, {"EDITOR=sh edit_breaks_once"},
     {"Your edited hunk does not apply. Edit again (saying \"no\" discards!) [y/n]? y\n"}, true},
    {"e: an editor that fails changes nothing, and the hunk is asked about again",
     "n" "ey" "nnn", 6, {{}, {}, {3}, {}}, {"EDITOR=false"},
     {"tokswap-files: the hunk: the editor failed\n"}},
    {"e: an edit that does not apply, given up, asks about the hunk as it was",
     "n" "eny" "nnn", 7, {{}, {}, {3}, {}}, {"EDITOR=sh edit_breaks"}, {"[y/n]? n\n"}},
};

void PrintTo(const KeysCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReviewKeysTable : public testing::TestWithParam<KeysCase> {};

// Each file ends as patch makes it from the changes of the hunks taken
// (one hunk a line, so that the parts of a split are applied as such).
TEST_P(ReviewKeysTable, FilesGetTheHunksTaken)
{
    if (!tool_exists("patch"))
        GTEST_SKIP() << "patch is needed";
    const KeysCase &c = GetParam();
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    write_file(dir / "edit_applies", edit_applies);
    write_file(dir / "edit_breaks", edit_breaks);
    write_file(dir / "edit_breaks_once", edit_breaks_once);
    write_file(dir / "pager", "cat >> paged\n");
    std::string patch;
    for (size_t f = 0; f < c.files->size(); f++) {
        const KeysFile &k = (*c.files)[f];
        std::string text;
        for (int i = 0; i < k.lines; i++) {
            bool changes = std::find(k.changed.begin(), k.changed.end(), i) != k.changed.end();
            text += keys_line(i, changes ? k.words : nullptr);
        }
        write_file(dir / "t" / k.name, text);
        if (c.taken[f].empty())
            continue;
        patch += std::string("--- a/") + k.name + "\n+++ b/" + k.name + "\n";
        for (int line : c.taken[f]) {
            patch += "@@ -" + std::to_string(line + 1) + " +" + std::to_string(line + 1) + " @@\n-"
                     + keys_line(line, k.words) + "+" + keys_line(line, k.taken_as != nullptr ? k.taken_as : renamed(k.words, c.edited && f == 2).c_str());
        }
    }
    fs::create_directories(dir / "expected");
    fs::copy(dir / "t", dir / "expected" / "t", fs::copy_options::recursive);
    if (!patch.empty()) {
        write_file(dir / "taken.diff", patch);
        ChildSpec request;
        request.argv = {"patch", "-p1", "-s", "-i", "../../taken.diff"};
        request.dir = (dir / "expected" / "t").string();
        ChildResult p = run_child(request);
        ASSERT_EQ(p.status, 0) << p.out << p.err << patch;
    }
    std::vector<std::string> env = c.env;
    env.push_back("TMPDIR=" + dir.string());
    Dialogue d = review(dir, {"-j", "1", "pairs", "t"}, c.keys, env, TOKSWAP_FILES_BINARY, c.rows);
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_FALSE(d.asked_too_often) << d.result.err;
    EXPECT_EQ(d.typed, c.answers) << d.result.err;
    EXPECT_TRUE(d.terminal_restored);
    std::map<std::string, Node> after = snapshot(dir / "t"), expected = snapshot(dir / "expected" / "t");
    for (const auto &[path, node] : expected) {
        EXPECT_EQ(after[path].data, node.data) << path << "\n" << d.result.err;
    }
    std::string shown = strip_colour(d.result.err);
    for (size_t at; (at = shown.find("\r\n")) != std::string::npos;)
        shown.erase(at, 1);
    shown = without_so_far(shown);
    for (const std::string &s : c.shown) {
        EXPECT_NE(shown.find(s), std::string::npos) << s << "\nis not in\n" << shown;
    }
    if (c.summary != nullptr) {
        EXPECT_NE(strip_colour(terminal_lines(d.result.err).back()).find(c.summary), std::string::npos)
            << d.result.err;
    }
    std::string paged = fs::exists(dir / "paged") ? strip_colour(read_file(dir / "paged")) : "";
    for (const std::string &s : c.paged) {
        EXPECT_NE(paged.find(s), std::string::npos) << s << "\nis not in what was paged:\n" << paged;
    }
    for (const std::string &s : c.not_paged) {
        EXPECT_EQ(paged.find(s), std::string::npos) << s << "\nis in what was paged:\n" << paged;
    }
    // The editor's file is removed once read.
    for (const auto &entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("tokswap-files-hunk-", 0), std::string::npos)
            << entry.path();
    }
    expect_no_temporary_files(dir);
}

INSTANTIATE_TEST_SUITE_P(TokswapFiles, ReviewKeysTable, testing::ValuesIn(keys_cases), row_name<KeysCase>);

// The ways a review ends before the commit: ^C (SIGINT, from the
// terminal) during the questions, a file that fails while they are asked
// (replaced by another process before the only worker reads it), and a
// file changed by another process before the last check.  Nothing is
// changed but by that process, and the terminal is as it was.
TEST(TokswapFilesReview, StoppedOrFailedChangesNothingAndGivesTheTerminalBack)
{
    struct {
        const char *name;
        const char *keys;
        std::vector<std::string> env;
        int status;
        const char *message;
    } cases[] = {
        {"^C", "y\003", {}, 128 + SIGINT, "tokswap-files: nothing was changed"},
        {"a file failed during the questions", "yyyyyyy",
         {"TOKSWAP_TEST_AT_PREPARED=printf 'other\\n' > t/new && mv t/new t/c.c", "TOKSWAP_TEST_ON=t/b.c"}, 2,
         "tokswap-files: the review ends: the run has failed, so no file will be changed"},
        {"a file changed before the last check", "yyyyyyy",
         {"TOKSWAP_TEST_AT_PREPARED=chmod 600 \"$1\"", "TOKSWAP_TEST_ON=t/c.c"}, 2,
         "t/c.c: changed while being renamed"},
    };
    for (const auto &c : cases) {
        ScratchDir scratch;
        fs::path dir = scratch.path();
        write_file(dir / "pairs", NAMES);
        make_review_tree(dir / "t");
        std::map<std::string, Node> before = snapshot(dir / "t");
        Dialogue d = review(dir, {"-j", "1", "pairs", "t"}, c.keys, c.env, TOKSWAP_FILES_HOOKED_BINARY);
        EXPECT_EQ(d.result.status, c.status) << c.name << "\n" << d.result.err;
        EXPECT_NE(strip_colour(d.result.err).find(c.message), std::string::npos) << c.name << "\n" << d.result.err;
        EXPECT_TRUE(d.terminal_restored) << c.name;
        std::map<std::string, Node> after = snapshot(dir / "t");
        for (const auto &[path, node] : before) {
            if (c.env.empty() || path != "c.c") {
                EXPECT_TRUE(same(after[path], node)) << c.name << ": " << path;
            }
        }
        expect_no_temporary_files(dir);
    }
}

// A file of which some hunks are taken is counted from its old lines, in
// the process that reviews: a name kept after a qualifier is told there
// too, and is neither renamed nor counted.
TEST(TokswapFilesReview, SomeHunksTakenWithANameKeptAfterAQualifier)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    std::string gap = "x\nx\nx\nx\nx\nx\nx\nx\n";
    write_file(dir / "t" / "a.go", "exec.Command(a)\nCommand{}\n" + gap + "Command{}\n");
    Dialogue d = review(dir, {"-j", "1", "--keep", "exec.Command", "-e", "Command Verb", "t"}, "yn");
    EXPECT_EQ(d.result.status, 0) << d.result.err;
    EXPECT_FALSE(d.asked_too_often);
    EXPECT_EQ(read_file(dir / "t" / "a.go"), "exec.Command(a)\nVerb{}\n" + gap + "Command{}\n");
    EXPECT_NE(d.result.err.find("1 file scanned, 1 changed, 1 identifier renamed"), std::string::npos)
        << d.result.err;
}

// The first question comes while a worker is still on a later file: the
// worker, the only one, waits in c.c until the test has seen a question.
TEST(TokswapFilesReview, TheFirstHunkShowsBeforeTheTreeIsDone)
{
    ScratchDir scratch;
    fs::path dir = scratch.path();
    write_file(dir / "pairs", NAMES);
    make_review_tree(dir / "t");
    std::vector<std::string> env = {
        "TOKSWAP_TEST_AT_PREPARED=i=0; while [ ! -e seen ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done; "
        "[ -e seen ] || touch late",
        "TOKSWAP_TEST_ON=t/c.c"};
    ChildSpec request;
    request.argv = {TOKSWAP_FILES_HOOKED_BINARY, "-i", "-j", "1", "pairs", "t"};
    request.dir = dir.string();
    request.env = env;
    size_t typed = 0;
    request.type = [&](const std::string &shown, int) {
        if (count_of(shown, REVIEW_QUESTION) <= typed)
            return std::string();
        if (typed++ == 0)
            write_file(dir / "seen", "");
        return std::string("y");
    };
    ChildResult r = run_child(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "seen"));
    EXPECT_FALSE(fs::exists(dir / "late")) << "the first question came only once the tree was done";
    EXPECT_EQ(typed, 7u);
}

} // namespace
